"""Package containing Graph Indexer modules."""



__all__: list = []
