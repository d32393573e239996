"""Stand-ins for pdfminer.six layout objects, with exactly the boxes and texts a
test gives them, and a patch that makes the pdfminer loaders read them."""

from __future__ import annotations

import contextlib
from unittest import mock


class Container:
    """A text container (a box of lines, or a line of characters)."""

    def __init__(self, children, x0=0.0, x1=10.0, y0=0.0, y1=10.0, text=None):
        self.children = list(children)
        self.x0, self.x1, self.y0, self.y1 = x0, x1, y0, y1
        self._text = text

    def __iter__(self):
        return iter(self.children)

    def get_text(self):
        if self._text is not None:
            return self._text
        return "".join(child.get_text() for child in self.children)


class Char:
    def __init__(self, text, size=10.0, fontname="F", x0=0.0, x1=5.0, y0=0.0, y1=10.0):
        self.text, self.size, self.fontname = text, size, fontname
        self.x0, self.x1, self.y0, self.y1 = x0, x1, y0, y1

    def get_text(self):
        return self.text


class Anno:
    """A space or line end that the layout inserted: text without a character object."""

    def __init__(self, text):
        self.text = text

    def get_text(self):
        return self.text


class Figure:
    def __init__(self, x0=0.0, y1=100.0):
        self.x0, self.y1 = x0, y1

    def __iter__(self):
        return iter(())


class Page:
    def __init__(self, objects, bbox=(0.0, 0.0, 612.0, 792.0)):
        self.objects, self.bbox = list(objects), bbox

    def __iter__(self):
        return iter(self.objects)


def line(text, size=10.0, fontname="F", x0=0.0, y0=0.0, width=5.0, height=10.0):
    """A text line of one character per code point of `text`; blanks become inserted spaces."""
    children = []
    x = x0
    for ch in text:
        if ch == " ":
            children.append(Anno(" "))
            continue
        children.append(Char(ch, size, fontname, x, x + width, y0, y0 + height))
        x += width
    children.append(Anno("\n"))
    return Container(children, x0, x, y0, y0 + height)


def box(*lines, **bounds):
    return Container(lines, **bounds)


@contextlib.contextmanager
def pages(module, *fake_pages):
    """Makes the loader module read `fake_pages` instead of a file."""
    with mock.patch.object(module, "extract_pages", lambda source: iter(fake_pages)), \
            mock.patch.object(module, "LTTextContainer", Container), mock.patch.object(module, "LTChar", Char):
        yield
