"""Base elements of the flat loader: text, line breaks, inputs, frames and media."""

from __future__ import annotations

import base64
import logging
import subprocess
import sys
from unittest import mock

import pytest
from capped import assert_survives, run_capped
from flat_helpers import HEAD, node, page_head
from parsel import Selector

from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh
from vorn_tavrine.loader.html.utils.removed_components import RemovedComponents
from vorn_tavrine.model import Element, ElementMetadata



@pytest.fixture
def head():
    return page_head()


LOGGER = "vorn_tavrine.loader.html.flat.html_flat_base_handler"
PNG = b"\x89PNG\r\n\x1a\n"


class FullClass(RemovedComponents):
    def get_full_class(self):
        return ["hidden thing"]


def text_node(html):
    return Selector(text=f"<html><body>{html}</body></html>").css("body")[0].css(":scope::text")[0]


def test_module_state():
    assert bh.CAIROSVG_AVAILABLE is True and callable(bh.svg2png)
    assert bh.logger.name == LOGGER
    assert [bh.get_handler(t) for t in ("img", "input", "svg", "iframe", "audio", "video", "embed", "br")] == [
        bh._handle_img, bh._handle_input, bh._handle_svg, bh._handle_iframe, bh._handle_media, bh._handle_media,
        bh._handle_embed, bh._handle_br]
    assert [bh.get_handler(t) for t in ("source", "div", "", "IMG", None)] == [None] * 5


@pytest.mark.parametrize(
    ("subject", "components", "base"),
    [
        (None, RemovedComponents(), True),
        ("plain text", RemovedComponents(), True),
        ("TEXT", None, True),
        ("<div>a</div>", RemovedComponents(), False),
        ("<script>x</script>", RemovedComponents(), True),
        ("<script>x</script>", None, False),
        ("<img src=a.png>", None, True),
        ("<input value=v>", None, True),
        ("<p class='hidden thing'>x</p>", FullClass(), True),
        ("<span>a</span>", RemovedComponents(), False),
    ],
)
def test_is_base_element(subject, components, base):
    if subject == "TEXT":
        subject = text_node("hello<b>x</b>")
    elif isinstance(subject, str) and subject.startswith("<"):
        subject = node(subject, "body > *")
    assert bh.is_base_element(subject, components) is base


def test_text_nodes(head):
    [element] = bh.handle_base_element(text_node("  two \t\n  words  <b>x</b>"), head, RemovedComponents())
    assert element.text == "two words" and element.structure == "uncategorized"
    assert "html_tags" not in element.metadata.model_dump()
    assert bh.handle_base_element(text_node(" \n\t <b>x</b>"), head, None) == []
    [blank] = bh.handle_base_element("   ", head, None)
    assert blank.text == ""
    assert bh.handle_base_element(None, head, None) == []


def test_removed_nodes_give_nothing(head):
    assert bh.handle_base_element(node("<script>var a;</script>", "script"), head, RemovedComponents()) == []
    assert bh.handle_base_element(node("<img class='hidden thing' src=x.png>", "img"), head, FullClass()) == []


def test_br_and_copies(head):
    [br] = bh.handle_base_element(node("a<br>b", "br"), head, None)
    assert br.text == "\n" and br.metadata.model_dump() == HEAD
    [a] = bh._handle_br(None, head)
    [b] = bh._handle_br(None, head)
    a.metadata.html_tags = ["x"]
    assert "html_tags" not in b.metadata.model_dump() and "html_tags" not in head.model_dump()


@pytest.mark.parametrize(
    ("html", "text"),
    [
        ("<input placeholder=' Search ' value=v>", " Search "),
        ("<input placeholder='' value='val'>", "val"),
        ("<input>", None),
        ("<input placeholder='' value=''>", None),
    ],
)
def test_input(head, html, text):
    out = bh._handle_input(node(html, "input"), head)
    if text is None:
        assert out == []
    else:
        [element] = out
        assert element.text == text and element.metadata.html_tags == ["input"]


@pytest.mark.parametrize(
    ("src", "source", "text"),
    [
        ("image.png", HEAD["source"], "(https://example.org/articles/news/image.png)"),
        ("sub/x.html", HEAD["source"], "(https://example.org/articles/news/sub/x.html)"),
        ("../x.html", HEAD["source"], "(https://example.org/articles/x.html)"),
        ("/x.html", HEAD["source"], "(https://example.org/x.html)"),
        ("https://video.example.net/e/1", HEAD["source"], "(https://video.example.net/e/1)"),
        ("//cdn.example.net/e", HEAD["source"], "(//cdn.example.net/e)"),
        ("x.html", "", "(x.html)"),
        ("", HEAD["source"], None),
        (None, HEAD["source"], None),
    ],
)
@pytest.mark.parametrize("tag", ["iframe", "embed"])
def test_frames(tag, src, source, text):
    metadata = ElementMetadata(**dict(HEAD, source=source))
    attr = "" if src is None else f" src='{src}'"
    out = bh.get_handler(tag)(node(f"<{tag}{attr}></{tag}>", tag), metadata)
    if text is None:
        assert out == []
    else:
        [element] = out
        assert element.text == text and element.metadata.html_tags == [tag]


def test_img(head):
    [element] = bh._handle_img(node("<img src='pic.png' alt=' A cat '>", "img"), head)
    [media] = element.metadata.media
    assert element.text == f"[{media['media_id']}]" and media["media_id"]
    assert media["media_content"] == "https://example.org/articles/news/pic.png"
    assert (media["media_type"], media["media_content_type"]) == ("image", "url")
    assert element.metadata.html_tags == ["img"] and element.metadata.alternate_text == " A cat "
    assert list(element.metadata.model_dump())[-3:] == ["html_tags", "media", "alternate_text"]


@pytest.mark.parametrize(
    ("html", "content", "alt"),
    [
        ("<img src='data:image/png;base64,AAAA'>", "data:image/png;base64,AAAA", ""),
        ("<img src='https://other.net/a.png' alt=''>", "https://other.net/a.png", ""),
    ],
)
def test_img_addresses(head, html, content, alt):
    [element] = bh._handle_img(node(html, "img"), head)
    assert element.metadata.media[0]["media_content"] == content and element.metadata.alternate_text == alt


def test_img_without_address_and_twice(head):
    assert bh._handle_img(node("<img alt='x'>", "img"), head) == []
    assert bh._handle_img(node("<img src='' alt='x'>", "img"), head) == []
    [a] = bh._handle_img(node("<img src=p.png>", "img"), head)
    [b] = bh._handle_img(node("<img src=p.png>", "img"), head)
    assert a.metadata.media[0]["media_id"] != b.metadata.media[0]["media_id"]
    on_file = ElementMetadata(**dict(HEAD, source="page.html"))
    [c] = bh._handle_img(node("<img src=p.png>", "img"), on_file)
    assert c.metadata.media[0]["media_content"] == "p.png"


SVG = '<svg width="12" height="8" viewBox="0 0 12 8">\n   <rect width="12" height="8" fill="red"/>\n</svg>'


def test_svg_rendered(head):
    [element] = bh._handle_svg(node(SVG, "svg"), head)
    [media] = element.metadata.media
    assert element.text == f"[{media['media_id']}]" and element.metadata.html_tags == ["svg"]
    assert base64.b64decode(media["media_content"]).startswith(PNG)
    assert (media["media_type"], media["media_content_type"]) == ("image", "base64")
    assert "alternate_text" not in element.metadata.model_dump()


@pytest.mark.parametrize(
    ("svg", "warning"),
    [
        ("<svg><rect width='1' height='1'/></svg>", "Failed to convert SVG to PNG: "),
        # the rendering is capped: a page cannot ask for a huge picture
        ("<svg width='90000' height='90000'><rect width='1' height='1'/></svg>", "Failed to convert SVG to PNG: "),
    ],
)
def test_svg_failures(head, caplog, svg, warning):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert bh._handle_svg(node(svg, "svg"), head) == []
    messages = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == LOGGER]
    assert messages[0][0] == logging.DEBUG and messages[0][1].startswith("SVG content: <svg")
    assert messages[1][0] == logging.WARNING and messages[1][1].startswith(warning)


def _reuse_svg(levels: int, fanout: int = 10) -> str:
    """One rectangle drawn fanout ** levels times through nested `use` references."""
    defs = '<rect id="a0" width="1" height="1"/>' + "".join(
        f'<g id="a{i}">' + f'<use href="#a{i - 1}"/>' * fanout + "</g>" for i in range(1, levels + 1))
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><defs>{defs}</defs><use href="#a{levels}"/></svg>'


@pytest.mark.parametrize(("svg", "reason"), [
    (_reuse_svg(9), "draws more than 200000 elements once its references are expanded"),  # 10**9 rectangles
    ('<svg width="4" height="4"><g id="a"><use href="#b"/></g><g id="b"><use href="#a"/></g></svg>',
     "draws more than 200000 elements"),  # a reference cycle
    ("BIG", "more than the 4194304 allowed"),  # 6 MB of markup, made in the child
])
def test_svg_rendering_is_bounded(svg, reason):
    result = run_capped(f"""
        import logging
        logging.basicConfig(level=logging.WARNING, format="%(message)s")
        from vorn_tavrine.loader.html import HTMLFlatLoader
        svg = {svg!r}
        if svg == "BIG":
            svg = "<svg width='4' height='4'>" + "<rect width='1' height='1'/>" * 200_001 + "</svg>"
        out = HTMLFlatLoader().load("<html><body><p>before</p>" + svg + "<p>after</p></body></html>")
        print([e["text"] for e in out])
    """, timeout=60)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split("\n")[-2] == "['before', 'after']"
    assert "Failed to convert SVG to PNG: the SVG graphic" in result.stderr and reason in result.stderr


def test_svg_within_the_bounds_still_renders(head):
    [element] = bh._handle_svg(node(_reuse_svg(3), "svg"), head)  # 1,000 rectangles
    assert element.metadata.html_tags == ["svg"]


def test_svg_never_fetches_what_it_refers_to(head, tmp_path):
    picture = tmp_path / "local.png"
    picture.write_bytes(base64.b64decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="))
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" '
           f'height="4"><image xlink:href="file://{picture}" width="4" height="4"/>'
           '<image href="http://127.0.0.1:9/remote.png" width="4" height="4"/>'
           '<image href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQ'
           'DwAEhQGAhKmMIQAAAABJRU5ErkJggg==" width="4" height="4"/></svg>')
    import cairosvg.url

    opened = []
    real = cairosvg.url.urlopen
    with mock.patch("cairosvg.url.urlopen", side_effect=lambda *a, **k: (opened.append(a), real(*a, **k))[1]), \
            mock.patch("urllib.request.urlopen", side_effect=lambda *a, **k: (opened.append(a), real(*a, **k))[1]):
        [element] = bh._handle_svg(node(svg, "svg"), head)
    assert base64.b64decode(element.metadata.media[0]["media_content"]).startswith(PNG)
    assert all(str(getattr(a[0], "full_url", a[0])).startswith("data:") for a in opened)


def test_patched_converter_is_called_with_the_markup(head):
    with mock.patch.object(bh, "svg2png", return_value=b"PNGDATA") as convert:
        [element] = bh._handle_svg(node(SVG, "svg"), head)
    [call] = convert.call_args_list
    assert call.kwargs == {"bytestring": (
        '<svg width="12" height="8" viewBox="0 0 12 8" xmlns="http://www.w3.org/2000/svg"> '
        '<rect width="12" height="8" fill="red"></rect> </svg>'
    ).encode()}
    assert element.metadata.media[0]["media_content"] == base64.b64encode(b"PNGDATA").decode()


def test_without_cairosvg_every_svg_warns():
    code = """
import builtins, logging
real = builtins.__import__
def block(name, *args, **kwargs):
    if name.startswith("cairosvg"):
        raise ImportError("no cairosvg")
    return real(name, *args, **kwargs)
builtins.__import__ = block
logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(message)s")
from vorn_tavrine.loader.html.flat import html_flat_base_handler as bh
from vorn_tavrine.loader.html import HTMLFlatLoader
print(bh.CAIROSVG_AVAILABLE, bh.svg2png)
out = HTMLFlatLoader().load("<html><body><svg width='2' height='2'></svg><p>x</p><svg></svg></body></html>")
print([e["text"] for e in out])
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env={"PYTHONPATH": ":".join(sys.path)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False None", "['x']"]
    warnings = [line for line in result.stderr.splitlines() if line.startswith("WARNING")]
    assert len(warnings) == 2
    assert warnings[0].startswith("WARNING SVG processing not available: cairosvg not installed.")
    assert "html-svg" in warnings[0]


@pytest.mark.parametrize(
    ("html", "text"),
    [
        ("<video src='v.mp4'><source src='other.mp4' type='video/mp4'></video>",
         "https://example.org/articles/news/v.mp4"),
        ("<video><source src='s.mp4' type='video/mp4'><source src='t.mp4' type='video/mp4'></video>",
         "https://example.org/articles/news/s.mp4"),
        ("<audio src=''><source src='/a.ogg' type='audio/ogg'></audio>", "https://example.org/a.ogg"),
        ("<video><source src='s.mp4'><source src='t.mp4' type='video/mp4'></video>", None),
        ("<video><track src='t.vtt' kind='captions'><source src='t.mp4' type='video/mp4'></video>", None),
        ("<video></video>", None),
    ],
)
def test_media(head, html, text):
    tag = html[1:6]
    out = bh._handle_media(node(html, tag), head)
    if text is None:
        assert out == []
    else:
        [element] = out
        assert element.text == text and element.metadata.html_tags == [tag]
        assert "media" not in element.metadata.model_dump()


def test_source_mapping():
    sel = Selector(text="<html><body><video><source src='a' type='t'></video></body></html>")
    assert bh._handle_source(sel.css("source")) == {"tag": "source", "src": "a", "type": "t"}
    assert bh._handle_source(sel.css("nothing")) == {"tag": "source"}


def test_handlers_never_share_metadata(head):
    [a] = bh._handle_img(node("<img src=p.png>", "img"), head)
    [b] = bh._handle_input(node("<input value=x>", "input"), head)
    a.metadata.html_tags.append("extra")
    assert b.metadata.html_tags == ["input"] and "html_tags" not in head.model_dump()
    assert isinstance(a, Element)
