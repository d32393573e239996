"""Video loaders."""



__all__: list = []
