"""The structure parser for Indonesian regulations."""

from typing import Any

import vorn_tavrine.parser.base_parser
from vorn_tavrine.parser.base_parser import BaseParser as BaseParser
from vorn_tavrine.parser.id_regulation.document_tagger import (
    retag_without_declaration as retag_without_declaration,
    tag_decision_elements as tag_decision_elements,
    tag_elements as tag_elements,
    tag_instruction_elements as tag_instruction_elements,
    tag_official_memorandum_elements as tag_official_memorandum_elements
)
from vorn_tavrine.parser.id_regulation.metadata_extractor import (
    extract_regulation_metadata as extract_regulation_metadata
)
from vorn_tavrine.parser.id_regulation.parser_utils import (
    count_structural_anchors as count_structural_anchors,
    is_page_boilerplate as is_page_boilerplate,
    presplit_at_article_boundaries as presplit_at_article_boundaries
)
from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


class RODevizizozaVizezo(vorn_tavrine.parser.base_parser.BaseParser):
    """
    Tags every element of an Indonesian regulation with its structural role and position and with the document's metadata.
    """

    def parse(self, loaded_elements: list[dict[str, Any]] | None, **_kwargs: Any) -> list[dict[str, Any]]:
        """
        The elements of one regulation, presplit at article headers, each with 24 structural and 15 document keys in its metadata; named options are accepted and ignored.
        """
