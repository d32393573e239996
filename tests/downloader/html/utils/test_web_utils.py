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


# ------------------------------------------------ is_valid_url, file names --

from urllib.parse import urlsplit  # noqa: E402

from vorn_tavrine.downloader.html import utils  # noqa: E402
from vorn_tavrine.downloader.html.utils import generate_filename_from_url, is_valid_url  # noqa: E402


def test_package_exports():
    assert utils.__all__ == ["is_valid_url", "clean_url", "generate_filename_from_url"]


@pytest.mark.parametrize(("url", "valid"), [
    ("https://host", True), ("HTTP://HOST", True), ("ftp://host/file", True), ("host/path", False),
    ("//host/path", False), ("mailto:someone", False), ("http:host", False), ("file:///tmp/a", False),
    ("http://[::1", False), ("http://::1]/", False), ("http://[zz]/", False), ("  \thttps://h\nost/", True),
    ("", False), ("https://h o s t", True), ("http://\uff03@x/", False),
])
def test_is_valid_url(url, valid):
    assert is_valid_url(url) is valid


def test_generated_names():
    stem = generate_filename_from_url("https://host/")
    assert re.fullmatch(r"https_host__[0-9a-f]{8}", stem) and len(stem) == 20
    long_url = "a" * 200
    stem = generate_filename_from_url(long_url)
    assert len(stem) == 128 and stem[:120] == "a" * 119 + "_"
    assert re.fullmatch(r"_[0-9a-f]{8}", generate_filename_from_url(""))
    for limit in (-5, 0, 9, 10):
        assert re.fullmatch(r"x_[0-9a-f]{8}", generate_filename_from_url("xyz", limit))
    wide = generate_filename_from_url("ä" * 300, 20)
    assert wide[:11] == "ä" * 11 and len(wide) == 20  # code points, not bytes
    first, second = generate_filename_from_url("https://h/a"), generate_filename_from_url("https://h/a")
    assert first != second and first[:-8] == second[:-8]


@pytest.mark.parametrize("url, base", [
    ("https://ex.com/" + "\U0001F600" * 100, "https_ex.com_" + "\U0001F600" * 57),  # 4-byte characters
    ("é" * 119, "é" * 119),  # 238 bytes: within the room
    ("a" + "€" * 200, "a" + "€" * 80),  # 3-byte characters, cut on a character boundary
])
def test_generated_names_fit_a_file_name_in_bytes(url, base, tmp_path):
    stem = generate_filename_from_url(url)
    assert stem[:-9] == base and re.fullmatch(r"_[0-9a-f]{8}", stem[-9:])
    assert len((stem + ".json").encode()) <= 255
    (tmp_path / (stem + ".json")).write_text("{}")  # the file system takes the name
