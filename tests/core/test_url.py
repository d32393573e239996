"""URLs reduced to what may be shown: scheme, host and path, no credential, no query."""

from __future__ import annotations

import pytest

import vorn_tavrine  # noqa: F401  (registers the private module)
from vorn_tavrine import _core


@pytest.mark.parametrize(
    ("url", "shown"),
    [
        ("https://files.example/a/b.pdf", "https://files.example/a/b.pdf"),
        ("https://u:pw@files.example:8443/a/b.pdf?sig=SECRET#p2", "https://files.example:8443/a/b.pdf?..."),
        ("http://token@h.example/x?", "http://h.example/x"),
        ("http://h.example/x#frag", "http://h.example/x"),
        ("http://h.example?q=1", "http://h.example?..."),
        ("http://a@b@h.example/p", "http://h.example/p"),
        ("http://u:p@[::1]:8080/p?k=v", "http://[::1]:8080/p?..."),
        ("HTTP+Unix://sock/p?k", "HTTP+Unix://sock/p?..."),
        ("u:pw@files.example/a?token=SECRET", "files.example/a?..."),
        ("files.example/a?token=SECRET", "files.example/a?..."),
        ("//u:p@cdn.example/x?y=1", "//cdn.example/x?..."),
        ("/f?sig=SECRET", "/f?..."),
        ("/plain/path", "/plain/path"),
        ("", ""),
        ("https://h.example/caf\u00e9?x=\u00e9", "https://h.example/caf\u00e9?..."),
    ],
)
def test_one_url(url, shown):
    assert _core._redact_url(url) == shown


@pytest.mark.parametrize(
    ("text", "shown"),
    [
        # the HTTP clients' own messages
        (
            "HTTPConnectionPool(host='127.0.0.1', port=9): Max retries exceeded with url: /f?sig=SECRET "
            "(Caused by NewConnectionError('<urllib3.connection.HTTPConnection object at 0x7f>: refused'))",
            "HTTPConnectionPool(host='127.0.0.1', port=9): Max retries exceeded with url: /f?... "
            "(Caused by NewConnectionError('<urllib3.connection.HTTPConnection object at 0x7f>: refused'))",
        ),
        (
            "404 Client Error: Not Found for url: http://u:pw@127.0.0.1:80/f?sig=SECRET&x=1",
            "404 Client Error: Not Found for url: http://127.0.0.1:80/f?...",
        ),
        ("Client error '401' for url 'https://h.example/a?key=K'", "Client error '401' for url 'https://h.example/a?...'"),
        # several URLs, prefixes and brackets around them
        (
            "from url=http://a.example/?next=http://b.example/?t=1 to <https://c.example/p#x>, done",
            "from url=http://a.example/?... to <https://c.example/p>, done",
        ),
        ("(user:secret@db.example:5432/base) and [tok@git.example/org/repo]", "(db.example:5432/base) and [git.example/org/repo]"),
        ("endpoint u:pw@api.example?x=1 failed", "endpoint api.example?... failed"),
        ("see localhost:8080?token=T and url:/p?q=1", "see localhost:8080?... and url:/p?..."),
        # left as they are: no URL, nothing secret, an e-mail address
        ("write to ops@example.com about /tmp/a#1 and a/b?", "write to ops@example.com about /tmp/a#1 and a/b?"),
        ("what?now and ://odd", "what?now and ://odd"),
        ("caf\u00e9 \u00fcber://h/\u00e9?x", "caf\u00e9 \u00fcber://h/\u00e9?..."),
    ],
)
def test_urls_in_text(text, shown):
    assert _core._redact_urls(text) == shown
