"""Parser of the nested HTML loader's node tree."""



__all__: list = []
