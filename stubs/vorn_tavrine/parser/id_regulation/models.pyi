"""
The regulation document record, its legislation-type codes and the rebuild from element metadata.
"""

from dataclasses import dataclass
import datetime
import enum
from typing import Any, Mapping, Union


class LegislationType(enum.StrEnum):
    UNKNOWN = 'UNKNOWN'

    SE = 'SE'

    POJK = 'POJK'

    PBI = 'PBI'

    PERMEN = 'Permen'

    PERBPJS = 'PerBPJS'

    PERDIRJEN = 'Perdirjen'

    PERPPU = 'Perppu'

    PP = 'PP'

    PERPRES = 'Perpres'

    KEP = 'Kep'

    INPRES = 'Inpres'

    UUD = 'UUD'

    UU = 'UU'

UNKNOWN_REGULATION_NUMBER: str = 'UNKNOWN'

@dataclass
class RODevizizozaVizezoMetadata:
    """
    The document facts of one regulation, as extracted from its text and stamped into its elements.
    """

    title: str = ''
    regulation_number: str = 'UNKNOWN'
    year: int = 0
    is_amendment: bool = False
    legislation_type: LegislationType = ...
    legislation_sub_type: Union[str, None] = None
    about: str = ''
    date: Union[datetime.date, None] = None
    enacted_on: Union[datetime.date, None] = None
    effective_date: Union[datetime.date, None] = None
    amends_regulations: list[str] = ...
    revokes_regulations: list[str] = ...
    legal_bases: list[str] = ...
    regulation_id: Union[str, None] = None
    version_tag: Union[str, None] = None

    @classmethod
    def from_element_metadata(cls, meta: Mapping[str, Any]) -> RODevizizozaVizezoMetadata:
        """
        Rebuilds the record from an element's metadata, porting retired codes, identifiers and keys; absent keys give the defaults.
        """

def port_legacy_legislation_type(legislation_type: LegislationType | str, legislation_sub_type: str | None) -> tuple[LegislationType | str, str | None]:
    """
    The (type, sub-type) pair with a retired ministerial code turned into Permen and its ministry.
    """

def port_legacy_regulation_id(regulation_id: str | None) -> str | None:
    """
    The identifier with a retired ministerial prefix replaced by the current one.
    """
