"""Converters between modalities and their records."""
