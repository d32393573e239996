"""clean_url: the file-name stem of a URL."""

from __future__ import annotations

import re

import pytest

from vorn_tavrine.downloader.html.utils import clean_url
from vorn_tavrine.downloader.html.utils.web_utils import clean_url as from_module


def reference(url: str) -> str:
    return re.sub(r"_{2,}", "_", re.sub(r'[<>:"/\\|?*]', "_", url))


@pytest.mark.parametrize(("url", "stem"), [
    ("https://host/path/page?q=1", "https_host_path_page_q=1"),
    ("https://host/", "https_host_"),
    ("a__b", "a_b"),
    ("", ""),
    ('<a>"b"|c\\d*e', "_a_b_c_d_e"),
    ("http://h/%20x y#frag@=&", "http_h_%20x y#frag@=&"),
    ("http://h/über/ページ?x", "http_h_über_ページ_x"),
    ("___", "_"),
])
def test_clean_url(url, stem):
    assert clean_url(url) == stem == reference(url)
    assert from_module is clean_url


def test_clean_url_keeps_lone_surrogates():
    assert clean_url("a/\udcff?b") == "a_\udcff_b"
