"""Virus scanning of incoming files."""

from vorn_tavrine.virus_scanner.base_virus_scanner import (
    BaseVirusScanner as BaseVirusScanner
)
from vorn_tavrine.virus_scanner.clamav_virus_scanner import (
    ClamAVMode as ClamAVMode,
    ClamAVVirusScanner as ClamAVVirusScanner
)
from vorn_tavrine.virus_scanner.exceptions import (
    MaliciousSourceError as MaliciousSourceError
)


__all__: list = ['BaseVirusScanner', 'ClamAVMode', 'ClamAVVirusScanner', 'MaliciousSourceError']
