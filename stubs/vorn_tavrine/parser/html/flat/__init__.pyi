"""Parser of the flat HTML loader's elements."""



__all__: list = []
