from typing import Any

from vorn_tavrine.model.converter_type import (
    ConverterType as ConverterType
)
import vorn_tavrine.orv_router.base_orv_router
from vorn_tavrine.orv_router.base_orv_router import (
    BaseORVRouter as BaseORVRouter
)


CONVERTER_TYPE_KEY: str = 'converter_type'

class ConverterRouter(vorn_tavrine.orv_router.base_orv_router.BaseORVRouter):
    """
    Routes a local file to the DOC conversion by its ".doc" extension (any letter case).
    """

    def __init__(self) -> None:
        """Creates the router's logger."""

    def route(self, source: str, *args: Any, **kwargs: Any) -> dict[str, ConverterType]:
        """
        {"converter_type": ConverterType.DOC} for a path whose extension is ".doc" in any letter
        case, else UNCATEGORIZED; the file is not looked at. Further arguments are ignored.
        """
