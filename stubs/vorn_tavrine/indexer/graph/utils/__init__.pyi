"""Utilities of the graph indexers."""



__all__: list = []
