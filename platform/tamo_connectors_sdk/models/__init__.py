"""Records of the connectors client."""
