class PipelineLoader:
    """
    Runs loaders in order over one source, optionally caching the final element list.
    """

    def __init__(self, cache_data_store: object | None = None) -> None: ...

    def add_loader(self, loader: object | None) -> None: ...

    def load(self, source: object | None, **kwargs) -> object: ...
