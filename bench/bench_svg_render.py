"""One inline-SVG render of the flat HTML loader by steps: python bench/bench_svg_render.py [repeats] [--only=N,...].

For every distinct graphic of the corpus pages that hold inline SVG (../shared/corpus/html) and of the generated
icon-set and SVG-image pages of bench_html_road.py, best of `repeats` each:

- handler: `_handle_svg` on the graphic's selector (outside a page, so it renders every time);
- ours: the same with the converter answering at once with the PNG already made (the markup's serialisation,
  white space collapse and encoding, the bounds check, the base64 text, the media record and the element);
- the conversion as the handler makes it (`_SVGSurface.convert`), step by step as CairoSVG takes it: its tree
  (of which its XML parser, defusedxml's `fromstring`), the surface (size, cairo surface and context, viewport),
  the drawing, the PNG write (libcairo's, through libpng and zlib).

Prints per page the render per graphic, each step's share of the handler and the page's lxml floor
(bench_html_road.py's); "interleaved" is the handler less ours and the conversion timed alone (the two run
slower one after the other than each in a loop of its own). The steps are checked to give the conversion's very
PNG.
"""

from __future__ import annotations

import base64
import io
import random
import sys
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_html_road import CORPUS, HEAD, floor, generated_pages  # noqa: E402
from cairosvg.parser import Tree  # noqa: E402
from defusedxml import ElementTree  # noqa: E402
from scrapy.http import HtmlResponse  # noqa: E402
from timing import best_of  # noqa: E402
from vorn_tavrine.loader.html.flat import html_flat_base_handler as handler  # noqa: E402
from vorn_tavrine.model.element_metadata import ElementMetadata  # noqa: E402


def markup_of(node) -> str:
    """The markup the handler converts: the graphic's serialisation with its white space collapsed."""
    return handler.StringUtils.clean_text(node.get())


def steps(node, head, repeats: int) -> dict[str, float] | None:
    """The times of one graphic's render and its steps; None for a graphic the conversion refuses."""
    markup = markup_of(node).encode("utf-8")
    kw = {"bytestring": markup, "url_fetcher": handler._refuse_external, "unsafe": False}
    try:
        png = handler._SVGSurface.convert(**kw)
    except Exception:  # noqa: BLE001 - the handler logs these and makes no element
        return None
    made = handler._handle_svg(node, head)
    if not made:  # past the handler's bounds
        return None
    assert base64.b64decode(made[0].metadata.media[0]["media_content"]) == png

    def surface():
        return handler._SVGSurface(Tree(**kw), io.BytesIO(), 96, None, None, None, 1, None, None, None)

    drawn = surface()
    out = io.BytesIO()
    drawn.cairo.write_to_png(out)
    assert out.getvalue() == png
    t = {"handler": best_of(repeats, lambda: handler._handle_svg(node, head))[0]}
    with mock.patch.object(handler, "svg2png", lambda bytestring: png):
        t["ours"] = best_of(repeats, lambda: handler._handle_svg(node, head))[0]
    t["conversion"] = best_of(repeats, lambda: handler._SVGSurface.convert(**kw))[0]
    t["tree"] = best_of(repeats, lambda: Tree(**kw))[0]
    t["xml"] = best_of(repeats, lambda: ElementTree.fromstring(markup, forbid_entities=True,
                                                               forbid_external=True))[0]
    with mock.patch.object(handler._SVGSurface, "draw", lambda self, node: None):
        t["surface"] = best_of(repeats, surface)[0] - t["tree"]
    t["draw"] = best_of(repeats, surface)[0] - t["tree"] - t["surface"]
    t["png"] = best_of(repeats, lambda: drawn.cairo.write_to_png(io.BytesIO()))[0]
    t["pixels"] = drawn.width * drawn.height
    return t


def main() -> None:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    repeats = int(args[0]) if args else 20
    only = next((a.split("=", 1)[1].split(",") for a in sys.argv if a.startswith("--only=")), None)
    pages = {p.name: p.read_text(encoding="utf-8") for p in sorted(CORPUS.rglob("*.html"))}
    pages = {k: v for k, v in pages.items() if "<svg" in v}
    generated = generated_pages(random.Random(7))
    pages.update({k: v for k, v in generated.items() if "SVG" in k or "icon" in k})
    if only:
        pages = {k: v for k, v in pages.items() if any(o in k for o in only)}
    head = ElementMetadata(**HEAD)
    for name, text in pages.items():
        distinct = {}
        for node in HtmlResponse(url=HEAD["source"], body=text, encoding="utf-8").css("svg"):
            distinct.setdefault(markup_of(node), node)
        done = [steps(node, head, repeats) for node in distinct.values()]
        done = [t for t in done if t is not None]
        if not done:
            continue
        total = {k: sum(t[k] for t in done) for k in done[0]}
        base = best_of(repeats, lambda: floor(text))[0]
        rest = total["conversion"] - total["tree"] - total["surface"] - total["draw"] - total["png"]
        share = {k: total[k] / total["handler"]
                 for k in ("ours", "conversion", "tree", "xml", "surface", "draw", "png")}
        print(f"{name}: {len(done)} distinct graphics, {total['pixels']:,} pixels; floor {base * 1e3:.3f} ms; "
              f"handler {total['handler'] / len(done) * 1e3:.3f} ms per graphic "
              f"({total['handler'] / base:.1f}x the floor for all)")
        print(f"    ours {share['ours']:.1%}; conversion {share['conversion']:.1%}: tree {share['tree']:.1%} "
              f"(XML parse {share['xml']:.1%}), surface {share['surface']:.1%}, drawing {share['draw']:.1%}, "
              f"PNG write {share['png']:.1%} "
              f"({total['png'] / total['pixels'] * 1e9:.0f} ns a pixel), rest {rest / total['handler']:.1%}; "
              f"interleaved {1 - share['ours'] - share['conversion']:.1%}")


if __name__ == "__main__":
    main()
