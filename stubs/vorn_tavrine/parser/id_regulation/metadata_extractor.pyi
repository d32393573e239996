"""
Reads the document facts of one Indonesian regulation from its plain text.
"""

import logging
import os

from vorn_tavrine.parser.id_regulation.models import (
    LegislationType as LegislationType,
    RODevizizozaVizezoMetadata as RODevizizozaVizezoMetadata
)


UNKNOWN_REGULATION_NUMBER: str = 'UNKNOWN'

MONTH_ID: dict = ...

EFFECTIVE_DATE_ESTABLISHED_INDEX: int = 4

logger: logging.Logger = ...

def extract_regulation_metadata(full_text: str, pdf_path: str | os.PathLike[str]) -> RODevizizozaVizezoMetadata:
    """
    The document facts of one regulation read from its text (element texts joined by line breaks); the path's stem is the title when the text has no heading.
    """
