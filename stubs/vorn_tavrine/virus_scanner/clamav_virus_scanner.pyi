import enum
from typing import Any

import vorn_tavrine.virus_scanner.base_virus_scanner
from vorn_tavrine.virus_scanner.base_virus_scanner import (
    BaseVirusScanner as BaseVirusScanner
)
from vorn_tavrine.virus_scanner.exceptions import (
    MaliciousSourceError as MaliciousSourceError
)


class ClamAVMode(enum.StrEnum):
    INSTREAM = 'instream'

    SCAN = 'scan'

class ClamAVVirusScanner(vorn_tavrine.virus_scanner.base_virus_scanner.BaseVirusScanner):
    """
    Scans files with a ClamAV daemon through the clamd client. A file goes on only when the daemon
    answered OK for it; an infection, an ERROR or empty answer and any failure to scan raise
    `MaliciousSourceError`.
    """

    def __init__(self, host: str, port: int, timeout: int | None = None, scan_mode: ClamAVMode | str = ...) -> None:
        """
        Builds the clamd client (nothing is sent yet). Raises ModuleNotFoundError (`extra` "clamav") without
        clamd and ValueError for a `scan_mode` that is not a `ClamAVMode` value.
        """

    def scan(self, source: str, **kwargs: Any) -> None:
        """
        Returns when the daemon answered OK for the file; raises `MaliciousSourceError` "Malicious source
        detected: <signature>" for an infection and "Virus scan could not be completed for <source>:
        <reason>" when the scan did not complete. Named options are ignored.
        """
