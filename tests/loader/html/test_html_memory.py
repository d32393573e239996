"""Both HTML loaders load a page of many short paragraphs within a memory budget per paragraph."""

from __future__ import annotations

import pytest
from capped import GIB, assert_survives, run_capped

PARAGRAPHS = 200_000

# The child warms the loader up on a small page, then lowers its own
# address-space cap to what it has mapped so far plus the budget, so the
# budget is measured from the interpreter's own footprint. Holding every
# element object of the page until the walk ends (the flat loader converts
# the body's elements as they become final), or every selector of a wide tag
# to the end of the walk, goes well over these budgets.
_CHILD = """
import resource
from vorn_tavrine.loader.html.flat.html_flat_loader import HTMLFlatLoader
from vorn_tavrine.loader.html.nested.html_nested_loader import HTMLNestedLoader

loader = {"flat": HTMLFlatLoader, "nested": HTMLNestedLoader}[KIND]()
page = "<html><body>" + "".join(f"<p>p{i}</p>" for i in range(COUNT)) + "</body></html>"
loader.load("<html><body><p>warm</p><p>up</p></body></html>")
mapped = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize")) * 1024
cap = mapped + BUDGET * COUNT
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
out = loader.load(page)
last = out[-1]["text"] if KIND == "flat" else out[-1]["content"][0]["content"]
print(len(out), last)
"""


@pytest.mark.parametrize(("kind", "budget"), [("flat", 1200), ("nested", 1200)])
def test_many_short_paragraphs_load_within_the_budget(kind, budget):
    code = _CHILD.replace("KIND", repr(kind)).replace("COUNT", str(PARAGRAPHS)).replace("BUDGET", str(budget))
    result = run_capped(code, timeout=240, memory=4 * GIB)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == [str(PARAGRAPHS), f"p{PARAGRAPHS - 1}"]


# The nested loader on a 48 MB page of two million short paragraphs: its tree
# nodes and the page's parse tree, no selector per child held meanwhile.
def test_two_million_paragraphs_load_nested_within_the_budget():
    count = 2_000_000
    code = _CHILD.replace('f"<p>p{i}</p>"', 'f"<p>paragraph {i:07d}</p>"').replace("KIND", repr("nested")).replace(
        "COUNT", str(count)).replace("BUDGET", "1000")
    result = run_capped(code, timeout=600, memory=4 * GIB)
    assert_survives(result)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == [str(count), "paragraph", f"{count - 1:07d}"]


# A node's tag is one shared str per tag name, not a new str per node: on a
# page of millions of short paragraphs a str per text node alone is over
# 100 MB.
@pytest.mark.parametrize(
    ("page", "path"),
    [
        ("<p>one</p><p>two</p>", ("content", 0, "tag")),
        ("<div>one</div><div>two</div>", ("tag",)),
        ("<section><br></section><section><br></section>", ("content", 0, "tag")),
        ("<span><img src='a.png'></span><span><img src='b.png'></span>", ("content", 0, "tag")),
    ],
)
def test_nodes_of_one_kind_share_their_tag(page, path):
    from vorn_tavrine.loader.html.nested.html_nested_loader import HTMLNestedLoader

    first, second = HTMLNestedLoader().load(f"<html><body>{page}</body></html>")

    def tag(node):
        for key in path:
            node = node[key]
        return node

    assert tag(first) == tag(second)
    assert tag(first) is tag(second)


# The response and the selector it caches refer to each other; the walk
# holds off collections, so a response still held when the walk starts keeps
# the page's bytes and text (two copies of the page) to its end.
def test_the_walk_starts_with_the_response_let_go(monkeypatch):
    import gc

    from scrapy.http import HtmlResponse
    from scrapy.utils.trackref import live_refs

    from vorn_tavrine.loader.html.nested import html_nested_loader as module

    walk = module.get_element_content
    alive = []

    def counting_walk(body, removed_components):
        alive.append(len(live_refs[HtmlResponse]))
        return walk(body, removed_components)

    monkeypatch.setattr(module, "get_element_content", counting_walk)
    gc.collect()
    out = module.HTMLNestedLoader().load("<html><body><p>one</p><p>two</p></body></html>")
    assert alive == [0]
    assert [node["content"][0]["content"] for node in out] == ["one", "two"]
