"""Indonesian-regulation chunking: chunk records."""



__all__: list = []
