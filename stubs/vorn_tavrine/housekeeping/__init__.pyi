"""
Housekeeping of stored files: the interface that host services implement.
"""

from vorn_tavrine.housekeeping.base_housekeeping import (
    BaseHouseKeeping as BaseHouseKeeping
)


__all__: list = ['BaseHouseKeeping']
