"""Every function, method and constructor of every module describes itself:
inspect.signature shows its parameters, the types resolve to objects, and the
public ones carry real types and a docstring that help() shows."""

import importlib
import inspect
import pydoc
import typing

import pytest

import vorn_tavrine._core as core

Function = core.function
P = inspect.Parameter

MODULES = [name for name in core.module_names() if not name.startswith("vorn_tavrine._")]

# Every module's callables are held to the full description: types that
# resolve, and real types and a docstring on every public one.
DESCRIBED = set(MODULES)

HOW = ("give it nb::sig(\"def name(...) -> ...\") and a docstring (docs/WRITING_MODULES.md, "
       "'Signatures, docstrings and stubs'), then run scripts/stubs.sh")


def _is_public(name):
    return not name.startswith("_") or name in ("__init__", "__call__")


def _callables():
    """(id, callable, takes an instance or class first, public, module) for every
    toolkit function a module defines, its classes' methods and constructors included."""
    out = []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        for name, value in vars(module).items():
            if getattr(value, "__module__", None) != module_name:
                continue
            if isinstance(value, Function):
                out.append((f"{module_name}.{name}", value, False, _is_public(name), module_name))
            elif isinstance(value, type):
                for member_name, member in vars(value).items():
                    raw = member.__func__ if isinstance(member, (staticmethod, classmethod)) else member
                    raw = getattr(raw, "__wrapped__", raw) if not isinstance(raw, Function) else raw
                    if isinstance(raw, Function):
                        public = not name.startswith("_") and _is_public(member_name)
                        out.append((f"{module_name}.{name}.{member_name}", raw,
                                    not isinstance(member, staticmethod), public, module_name))
    return out


CALLABLES = _callables()
DESCRIBED_CALLABLES = [c for c in CALLABLES if c[4] in DESCRIBED]
PUBLIC = [c for c in DESCRIBED_CALLABLES if c[3]]


def test_the_walk_finds_the_modules_and_their_callables():
    assert "vorn_tavrine.loader.txt.txt_loader" in MODULES
    ids = {c[0] for c in CALLABLES}
    assert "vorn_tavrine.loader.txt.txt_loader.TXTLoader.load" in ids
    assert "vorn_tavrine.loader.pdf.pymupdf_loader.PyMuPDFLoader.load" in ids  # a decorated method
    assert "vorn_tavrine.loader.loader_utils.create_base_element_metadata" in ids


@pytest.mark.parametrize("ident, fn, method, public, module", CALLABLES, ids=[c[0] for c in CALLABLES])
def test_signature_is_readable(ident, fn, method, public, module):
    params = list(inspect.signature(fn).parameters.values())
    if method:
        assert params and params[0].kind in (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD), ident
    assert fn.__qualname__.rpartition(".")[2] == fn.__name__
    assert fn.__module__ == module


@pytest.mark.parametrize("ident, fn, method, public, module", DESCRIBED_CALLABLES,
                         ids=[c[0] for c in DESCRIBED_CALLABLES])
def test_types_resolve_in_the_module(ident, fn, method, public, module):
    unresolved = {k: v for k, v in fn.__annotations__.items() if isinstance(v, str)}
    assert not unresolved, f"{ident}: types that do not resolve in its module: {unresolved}; write them with " \
                           f"their module (typing.Any, pandas.DataFrame) or bind the name on the module"


@pytest.mark.parametrize("ident, fn, method, public, module", PUBLIC, ids=[c[0] for c in PUBLIC])
def test_public_callable_has_types_and_a_docstring(ident, fn, method, public, module):
    sig = inspect.signature(fn)
    params = list(sig.parameters.values())[1 if method else 0:]
    placeholders = (P.empty, object, object | None)
    untyped = [p.name for p in params if p.annotation in placeholders and p.kind not in (P.VAR_POSITIONAL, P.VAR_KEYWORD)]
    assert not untyped, f"{ident}: parameters without a real type {untyped}: {HOW}"
    assert sig.return_annotation not in placeholders, f"{ident}: no real return type: {HOW}"
    assert (fn.__doc__ or "").strip(), f"{ident}: no docstring: {HOW}"


# Parameters that take None (an empty input, an absent value): their signature says so.
TAKES_NONE = [
    ("vorn_tavrine.indexer.vector.vector_db_indexer", "VectorDBIndexer.update_chunk_metadata", "metadata"),
    ("vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.index", "elements"),
    ("vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.index_file_chunks", "elements"),
    ("vorn_tavrine.indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.index_chunks", "elements"),
    ("vorn_tavrine.indexer.graph.light_rag_graph_rag_indexer", "LightRAGGraphRAGIndexer.index_file_chunks", "elements"),
    ("vorn_tavrine.data_generator.chunk_relation_metadata_data_generator", "ChunkRelationMetadataDataGenerator.generate",
     "elements"),
    ("vorn_tavrine.data_generator.llm_derived_element_data_generator", "LLMDerivedElementDataGenerator.generate",
     "elements"),
    ("vorn_tavrine.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker.chunk", "elements"),
    ("vorn_tavrine.parser.id_regulation.id_regulation_parser", "RODevizizozaVizezo.parse", "loaded_elements"),
    ("vorn_tavrine.loader.html.utils.html_utils", "resolve_relative_url", "base_url"),
]


@pytest.mark.parametrize("module, path, param", TAKES_NONE, ids=[f"{m}.{p}({a})" for m, p, a in TAKES_NONE])
def test_parameters_that_take_none_say_so(module, path, param):
    obj = importlib.import_module(module)
    for part in path.split("."):
        obj = getattr(obj, part)
    annotation = inspect.signature(obj).parameters[param].annotation
    assert type(None) in typing.get_args(annotation), f"{module}.{path}: {param} is {annotation}"


OPTION_DOCS = [
    ("vorn_tavrine.loader.pdf.pymupdf_loader", "PyMuPDFLoader.load",
     ["original_source", "hyperlink_as_markdown (default True)", "sort_elements (default None)"]),
    ("vorn_tavrine.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader.load",
     ["original_source", "hyperlink_as_markdown (default True)", "sort_elements (default None)"]),
    ("vorn_tavrine.loader.pdf.pdf_page_loader", "PDFPageLoader.load", ["original_source"]),
    ("vorn_tavrine.loader.pdf.pdf_loader_utils", "merge_loaded_elements_by_coordinates",
     ["is_object_inside_box_threshold (default 1)", "merge_element_with_duplicates (default"]),
    ("vorn_tavrine.loader.pipeline_loader", "PipelineLoader.load", ["ttl (default None)"]),
    ("vorn_tavrine.parser.document.pdf_parser", "PDFParser.parse", ["header_footer_tolerance (default 0)"]),
    ("vorn_tavrine.chunker.structured_element.structured_element_chunker", "StructuredElementChunker.chunk",
     ["text_separators (default", "text_chunk_size (default", "text_chunk_overlap (default",
      "table_chunk_size (default", "table_chunk_overlap (default", "table_format (default",
      "is_parent_structure_info_included (default", "excluded_structures (default [\"header\"",
      "enrich_chunk (default", "file_id (default"]),
    ("vorn_tavrine.chunker.table.table_chunker", "TableChunker.chunk", ["is_table_need_index (default True)"]),
]


@pytest.mark.parametrize("module, path, options", OPTION_DOCS, ids=[f"{m}.{p}" for m, p, _ in OPTION_DOCS])
def test_help_lists_the_named_options_with_their_defaults(module, path, options):
    obj = importlib.import_module(module)
    for part in path.split("."):
        obj = getattr(obj, part)
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    for option in options:
        assert option in text, f"{module}.{path}: {option!r} missing from help()"


def test_help_shows_element_mapping_types_not_placeholders():
    from vorn_tavrine.loader.txt.txt_loader import TXTLoader
    from vorn_tavrine.parser.document.pdf_parser import PDFParser

    loader_help = pydoc.render_doc(TXTLoader, renderer=pydoc.plaintext)
    assert "load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, **kwargs: Any)" \
           " -> list[dict[str, typing.Any]]" in loader_help
    assert "object | None" not in loader_help
    parser_help = pydoc.render_doc(PDFParser.parse, renderer=pydoc.plaintext)
    assert "parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: Any) -> " \
           "list[dict[str, typing.Any]]" in parser_help
