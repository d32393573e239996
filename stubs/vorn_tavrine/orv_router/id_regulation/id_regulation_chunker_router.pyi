from typing import Any

from vorn_tavrine.model.chunker_type import (
    ChunkerType as ChunkerType
)
from vorn_tavrine.model.element import Element as Element
import vorn_tavrine.orv_router.base_orv_router
from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)


CHUNKER_TYPE_KEY: str = 'chunker_type'

class IDRegulationChunkerRouter(vorn_tavrine.orv_router.base_orv_router.BaseORVRouter):
    """
    Routes parsed elements to the regulation chunker when the first one carries a `regulation_id`.
    """

    def __init__(self) -> None:
        """Creates the router's logger."""

    def route(self, source: str | list[dict[str, Any]], *args: Any, **kwargs: Any) -> dict[str, ChunkerType]:
        """
        {"chunker_type": ChunkerType.ID_REGULATION_CHUNKER} when the first of the element mappings
        `source` (or of those stored in the element-list file whose path it is) has a set
        `regulation_id`, else UNCATEGORIZED (with a warning and the traceback for a source that cannot
        be read or converted). Further arguments are ignored.
        """
