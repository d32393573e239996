"""The crawler: its spiders live in the package `spiders`."""
