"""
Indonesian-regulation parsing: structure vocabulary, document models and metadata extraction.

The structure tagger is the parser ``RODevizizozaVizezo`` of
``vorn_tavrine.parser.id_regulation.id_regulation_parser``; the walks it runs, one per document
family, are in ``document_tagger``, the classification of one element in ``element_classifier``,
the walk state in ``states`` and the shared helpers in ``parser_utils`` (modules of this package).
"""

from vorn_tavrine.utils.id_regulation_constants import (
    RegulationStructure as RegulationStructure
)


__all__: list = ['RegulationStructure']
