"""
JSON loaders: stored element lists and the Trellan and Sorvia service files.
"""

from vorn_tavrine.loader.json.json_elements_loader import (
    JSONElementsLoader as JSONElementsLoader
)
from vorn_tavrine.loader.json.sorvia_json_loader import (
    SorviaJSONLoader as SorviaJSONLoader
)
from vorn_tavrine.loader.json.trellan_json_loader import (
    TrellanJSONLoader as TrellanJSONLoader
)
from vorn_tavrine.loader.json.trellan_scrape_json_loader import (
    TrellanScrapeJSONLoader as TrellanScrapeJSONLoader
)


__all__: list = ['JSONElementsLoader', 'TrellanJSONLoader', 'TrellanScrapeJSONLoader', 'SorviaJSONLoader']
