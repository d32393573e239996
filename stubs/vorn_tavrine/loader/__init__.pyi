"""
Loaders: the loader contract and the loader pipeline with its result cache.
"""

from vorn_tavrine.loader.base_loader import BaseLoader as BaseLoader
from vorn_tavrine.loader.pipeline_loader import (
    PipelineLoader as PipelineLoader
)


__all__: list = ['BaseLoader', 'PipelineLoader']
