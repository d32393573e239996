"""The two scraping errors and their package."""

from __future__ import annotations

import pytest

import vorn_tavrine.downloader.html.exception as package
from vorn_tavrine.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from vorn_tavrine.downloader.html.exception.item_scrape_failed_exception import (
    ItemScrapeFailedException as FromModule,
)


def test_package_exports_exactly_the_two_errors():
    assert package.__all__ == ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
    assert FromModule is ItemScrapeFailedException


@pytest.mark.parametrize(("cls", "default"), [
    (ItemScrapeFailedException, "Item failed to be scraped."),
    (ZyteApiKeyNotProvidedException, "Zyte API Key not provided."),
])
@pytest.mark.parametrize("given", [None, "https://a/ could not be fetched", ""])
def test_message_is_the_field_and_the_text(cls, default, given):
    error = cls() if given is None else cls(given)
    expected = default if given is None else given
    assert cls.__bases__ == (Exception,)
    assert error.message == expected and str(error) == expected and error.args == (expected,)
    assert cls(message="m").message == "m"
    with pytest.raises(cls, match="^" + expected.replace(".", r"\.") + "$"):
        raise error
