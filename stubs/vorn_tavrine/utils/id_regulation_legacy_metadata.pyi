"""
Reads of regulation metadata keys that a later format replaced, with a deprecation report.
"""

import logging
from typing import Any, Mapping


logger: logging.Logger = ...

def read_amends_regulations(metadata: Mapping[str, Any], current_key: str, legacy_key: str) -> list[str]:
    """
    The amended-regulation identifiers under the current key, else under the retired single-valued key (reported as deprecated); a new list, empty when neither holds a value.
    """
