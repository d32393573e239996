"""Web page access of the Sorvia service."""
