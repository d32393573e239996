"""Builders of converters."""
