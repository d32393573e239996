"""
The regulation graph indexer: its write, delete and read strategies are in the subpackages chunk_write, chunk_deletion and chunk_retrieval.
"""



__all__: list = []
