"""Optional extras: the table of extras agrees with pyproject.toml, a missing
library of an extra raises an import error naming the extra (at a module's
import, on first use of a name bound on first use, and out of a call), and
names bound on first use behave as names bound at import."""

from __future__ import annotations

import importlib.metadata
import re
import sys
import tomllib
from pathlib import Path

import capped
import pytest

import vorn_tavrine._core as core

ROOT = Path(__file__).resolve().parents[2]
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]


def run_fresh(code: str) -> str:
    return capped.run_fresh(code, timeout=300)


def requirement_names(requirements: list[str]) -> set[str]:
    names = set()
    for requirement in requirements:
        name = re.match(r"[A-Za-z0-9_.-]+", requirement).group(0)
        names.add(re.sub(r"[-_.]+", "-", name).lower())
    return names


def test_every_extra_of_the_table_is_declared_and_brings_its_libraries():
    declared = PYPROJECT["optional-dependencies"]
    table = core.optional_extras()
    assert set(table) == set(declared) - {"all", "test"}
    assert requirement_names(declared["all"]) == {"vorn-tavrine"}
    assert set(re.search(r"\[(.*)\]", declared["all"][0]).group(1).split(",")) == set(table)
    providers = importlib.metadata.packages_distributions()
    for extra, libraries in table.items():
        wanted = requirement_names(declared[extra])
        for library in libraries:
            found = {re.sub(r"[-_.]+", "-", d).lower() for d in providers.get(library.split(".")[0], [])}
            assert found & wanted, f"{extra}: no requirement of the extra provides {library} ({sorted(found)})"


def test_the_base_install_brings_no_library_of_an_extra():
    base = requirement_names(PYPROJECT["dependencies"])
    providers = importlib.metadata.packages_distributions()
    for extra, libraries in core.optional_extras().items():
        for library in libraries:
            if "." in library:
                continue
            found = {re.sub(r"[-_.]+", "-", d).lower() for d in providers.get(library, [])}
            assert not found & base, f"{library} ({extra}) is a base dependency"


def test_every_family_names_an_extra_that_exists():
    extras = core.optional_extras()
    families = {name: core.module_extra(name) for name in core.module_names()}
    assert families["vorn_tavrine.loader.pdf.tabula_loader"] == "pdf-tables"
    assert families["vorn_tavrine.loader.pdf.pymupdf_loader"] is None
    assert families["vorn_tavrine.downloader.html.playwright_downloader"] == "browser"
    assert {e for e in families.values() if e is not None} <= set(extras)


@pytest.mark.parametrize(("library", "module", "extra"), [
    ("httpx", "", "search"),  # no module: the first extra that brings it
    ("httpx", "vorn_tavrine.indexer.vector.vector_db_indexer", "stores"),  # the family's extra
    ("httpx", "vorn_tavrine.downloader.sorvia_downloader", "crawl"),
    ("magic", "vorn_tavrine.orv_router.loader_router", "media"),  # the routers' extra, as the README says
    ("magic", "vorn_tavrine.loader.pdf.pymupdf_loader", "image"),  # base road: the first extra
    ("google.genai", "", "graph"),
    ("pandas", "vorn_tavrine.indexer.vector.vector_db_indexer", None),  # a base library
    ("google", "", None),
])
def test_extra_for_a_library(library, module, extra):
    assert core.extra_for(library, module) == extra


# Each case: the library made unimportable, the statement that needs it, the
# extra and the module the error names.
MISSING = [
    # at the import of a module that needs it then (a package's name imports its module when first read)
    ("elasticsearch", "from vorn_tavrine.indexer.fulltext import FulltextDBIndexer", "search",
     "vorn_tavrine.indexer.fulltext.fulltext_db_indexer"),
    # a module further out names its own family's extra when that brings the library
    ("magic", "from vorn_tavrine.orv_router import LoaderRouter", "media", "vorn_tavrine.orv_router.loader_router"),
    ("gi", "from vorn_tavrine.orv_router import LoaderRouter", "media", "vorn_tavrine.orv_router.loader_router"),
    ("magic", "from vorn_tavrine.loader.image import ImageLoader", "image", "vorn_tavrine.loader.image.image_loader"),
    # on first use of a name bound on first use; the module itself imports
    ("tabula", "import vorn_tavrine.loader.pdf as p, vorn_tavrine.loader.pdf.tabula_loader as m; m.read_pdf",
     "pdf-tables", "vorn_tavrine.loader.pdf.tabula_loader"),
    ("lightrag", "import vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer as m; m.always_get_an_event_loop",
     "graph", "vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer"),
    # out of a call: the platform store imports its client when it is built
    ("chromadb", "from vorn_tavrine.indexer.vector import VectorDBIndexer\n"
     "VectorDBIndexer()._get_or_create_datastore_instance({'model_id': 'local/hash-8'}, 'chroma', "
     "{'collection_name': 'aaa', 'persist_directory': __import__('tempfile').mkdtemp()})",
     "stores", "vorn_tavrine.indexer.vector.utils.vector_db_utils"),
]


@pytest.mark.parametrize(("library", "statement", "extra", "module"), MISSING, ids=[c[0] for c in MISSING])
def test_a_missing_library_names_its_extra(library, statement, extra, module):
    out = run_fresh(f"""
        import sys
        sys.modules[{library!r}] = None
        try:
            {statement.replace(chr(10), chr(10) + " " * 12)}
        except ImportError as error:
            print(type(error).__name__, error.name.split(".")[0], error.extra)
            print(str(error))
            print(type(error.__cause__).__name__, error.__cause__.name.split(".")[0])
        else:
            print("no error")
    """)
    kind, message, cause = out.splitlines()
    assert kind == f"ModuleNotFoundError {library} {extra}"
    assert message == (f'{module} needs {library}, which is not installed; it comes with the optional extra '
                       f'"{extra}": pip install "vorn-tavrine[{extra}]"')
    assert cause == f"ModuleNotFoundError {library}"


# Components whose text for a missing library is their own: the same
# ModuleNotFoundError, `extra` naming the extra the text names, the failed
# import as its cause.
FIXED_TEXT = [
    ("clamd", "from vorn_tavrine.virus_scanner import ClamAVVirusScanner\nClamAVVirusScanner('127.0.0.1', 3310)",
     "clamav", "ClamAV virus scanning requires clamd. Install the extra vorn-tavrine[clamav]."),
    ("unoserver", "from vorn_tavrine.converter import UnoserverDocToDocxConverter\n"
     "UnoserverDocToDocxConverter('127.0.0.1', 2003)",
     "unoserver", "DOC conversion requires unoserver. Install the extra vorn-tavrine[unoserver]."),
    ("pymediainfo", "from vorn_tavrine.validator import MediaDurationValidator\n"
     "MediaDurationValidator()._get_duration_seconds(object())",
     "audio", "Duration validation requires pymediainfo. Install the extra vorn-tavrine[audio] or "
     "vorn-tavrine[video]."),
    ("neo4j", "from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability\n"
     "Neo4jGraphCapability('bolt://127.0.0.1:7687')",
     "graph", 'vorn_datastore.data_store.neo4j.graph needs neo4j, which is not installed; it comes with the optional '
     'extra "graph": pip install "vorn-tavrine[graph]"'),
]


@pytest.mark.parametrize(("library", "statement", "extra", "message"), FIXED_TEXT, ids=[c[0] for c in FIXED_TEXT])
def test_a_missing_library_with_a_text_of_its_own_names_its_extra(library, statement, extra, message):
    out = run_fresh(f"""
        import sys
        sys.modules[{library!r}] = None
        try:
            {statement.replace(chr(10), chr(10) + " " * 12)}
        except ImportError as error:
            print(type(error).__name__, error.extra)
            print(str(error))
            print(type(error.__cause__).__name__, error.__cause__.name.split(".")[0])
        else:
            print("no error")
    """)
    kind, text, cause = out.splitlines()
    assert (kind, text, cause) == (f"ModuleNotFoundError {extra}", message, f"ModuleNotFoundError {library}")
    assert f"vorn-tavrine[{extra}]" in text


# A library that is installed but does not import (a shared object it loads,
# or a module it imports in turn, is missing) is no missing extra: its own
# error reaches the host as it is.
BROKEN = [
    'ImportError("libfoo.so: cannot open shared object file: No such file or directory")',
    'ModuleNotFoundError("No module named \'libfoo\'", name="libfoo")',
]


@pytest.mark.parametrize("raised", BROKEN, ids=["shared-object", "its-own-import"])
@pytest.mark.parametrize(("library", "statement"), [c[:2] for c in FIXED_TEXT[:3]], ids=[c[0] for c in FIXED_TEXT[:3]])
def test_a_library_installed_but_broken_keeps_its_own_import_error(library, statement, raised):
    out = run_fresh(f"""
        import importlib.abc, sys

        class Broken(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path=None, target=None):
                if name == {library!r}:
                    raise {raised}

        sys.meta_path.insert(0, Broken())
        try:
            {statement.replace(chr(10), chr(10) + " " * 12)}
        except ImportError as error:
            print(type(error).__name__, getattr(error, "extra", None), error.name)
            print(str(error))
        else:
            print("no error")
    """)
    expected = eval(raised)
    assert out.splitlines() == [f"{type(expected).__name__} None {expected.name}", str(expected)]


def test_the_nested_html_loader_keeps_its_error_with_the_missing_extra_as_cause():
    out = run_fresh("""
        import sys
        sys.modules["scrapy"] = None
        from vorn_tavrine.loader.html import HTMLNestedLoader
        try:
            HTMLNestedLoader().load("<html><body><p>x</p></body></html>")
        except Exception as error:
            cause = error.__cause__
            print(type(error).__name__, isinstance(error, ImportError))
            print(type(cause).__name__, cause.extra, cause.name.split(".")[0])
            print(str(error).startswith("Failed to get info from response: "), "vorn-tavrine[crawl]" in str(error))
    """)
    assert out.splitlines() == ["HtmlLoadException False", "ModuleNotFoundError crawl scrapy", "True True"]


def test_the_readme_names_the_extras_the_errors_name():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    for extra in ("clamav", "unoserver", "audio", "graph", "crawl"):
        assert f"`{extra}`" in readme
    assert "`media` (all" in readme and "vorn_tavrine.orv_router" in readme.split("`media` (all")[1][:200]
    assert core.module_extra("vorn_tavrine.orv_router") == "media"


def test_a_name_bound_on_first_use_behaves_as_one_bound_at_import():
    out = run_fresh("""
        import sys
        from unittest import mock
        import vorn_tavrine.loader.pdf.tabula_loader as m
        print("tabula" in sys.modules, "read_pdf" in vars(m))
        with mock.patch("vorn_tavrine.loader.pdf.tabula_loader.read_pdf") as fake:
            print(m.read_pdf is fake)
        import tabula
        print(m.read_pdf is tabula.read_pdf, "read_pdf" in vars(m))
        with mock.patch.object(m, "read_pdf", "patched"):
            print(m.read_pdf)
        print(m.read_pdf is tabula.read_pdf)
        try:
            m.no_such_name
        except AttributeError as error:
            print(error)
        print(hasattr(m, "no_such_name"), m.__name__)
    """)
    assert out.splitlines() == [
        "False False", "True", "True True", "patched", "True",
        "module 'vorn_tavrine.loader.pdf.tabula_loader' has no attribute 'no_such_name'",
        "False vorn_tavrine.loader.pdf.tabula_loader"]


def test_signatures_resolve_names_bound_on_first_use():
    import inspect

    from vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
    from vorn_datastore.graph_data_store.light_rag_data_store import BaseLightRAGDataStore

    from vorn_tavrine.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexGraphRAGDataStore

    assert inspect.signature(LightRAGGraphRAGIndexer.__init__).parameters["graph_store"].annotation \
        is BaseLightRAGDataStore
    assert inspect.signature(LlamaIndexGraphRAGIndexer.__init__).parameters["graph_store"].annotation \
        is LlamaIndexGraphRAGDataStore


def test_a_module_with_names_bound_on_first_use_looks_names_up_as_python_does():
    from vorn_tavrine.loader.html.flat import html_flat_merger as m

    lazy = type(m)
    assert lazy is not type(sys)
    with pytest.raises(AttributeError, match="has no attribute 'no_such_name'"):
        m.no_such_name
    assert getattr(m, "no_such_name", 3) == 3
    # The module's own `__getattr__` answers first, then the type's, and a type
    # whose `__getattr__` is replaced answers with the replacement.
    m.__getattr__ = lambda name: f"module {name}"
    try:
        assert m.no_such_name == "module no_such_name"
    finally:
        del m.__getattr__
    original = lazy.__getattr__
    lazy.__getattr__ = lambda self, name: f"type {name}"
    try:
        assert m.no_such_name == "type no_such_name"
    finally:
        lazy.__getattr__ = original
    with pytest.raises(AttributeError):
        m.no_such_name
    assert m.Selector is __import__("parsel").Selector
