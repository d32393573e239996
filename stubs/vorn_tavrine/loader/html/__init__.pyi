"""HTML loaders."""



__all__: list = []
