"""What the travel test builds and runs, importable by its fresh interpreter:
settings for the components that need constructor arguments (local, nothing
reached while building), small local inputs, and one cheap run per component
that needs no server. The scripted models are registered on import, on both sides."""

from __future__ import annotations

import contextlib
import json
import os
from pathlib import Path

import numpy as np
from vorn_datastore.data_store.neo4j.graph import Neo4jGraphCapability
from vorn_datastore.graph_data_store.light_rag_data_store import LightRAGDataStore
from vorn_inference.testing import ScriptedLMInvoker
from vorn_multimodal.testing import ScriptedVideoToCaption, registered

MODEL = "scripted/travel"
ScriptedLMInvoker(default="a rewritten text").register("travel")
VIDEO_MODEL = "scripted/travel"
_registrations = contextlib.ExitStack()
_registrations.enter_context(registered("travel", ScriptedVideoToCaption.of("A caption.", [
    {"segment_caption": ["a scene"]}])))

META = {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024-01-02T03:04:05"}
ELEMENTS = [{"text": "Pasal 1", "structure": "title", "metadata": META},
            {"text": "A short text.", "structure": "paragraph", "metadata": META}]
CHUNK = {"text": "Alice works at Acme in Jakarta.", "structure": "paragraph",
         "metadata": dict(META, chunk_id="c1", file_id="f1")}


def html_elements(html: str, *args, **kwargs) -> list[dict]:
    """A stand-in reader for the base HTML loader: one paragraph per page."""
    return [{"text": html, "structure": "paragraph", "metadata": dict(META, source_type="html")}]


def analyzer_factory(language: str, model: str, threshold: float):
    """Never called in this test: the anonymiser travels as its settings."""
    raise AssertionError("no analyser is built here")


class LocalGraph(Neo4jGraphCapability):
    """A graph that answers every statement with no rows (the Neo4j driver itself does not pickle)."""

    def __init__(self) -> None:
        self.database = None

    async def query(self, query, parameters=None):
        return []

    async def retrieve(self, query, parameters=None, *args, **kwargs):
        return []


class _Bytes:
    """A tokenizer of UTF-8 bytes (the engine's own default would fetch its vocabulary)."""

    def encode(self, text):
        return list(text.encode())

    def decode(self, tokens):
        return bytes(tokens).decode(errors="ignore")


async def _light_rag_model(prompt, system_prompt=None, history_messages=(), **kwargs):
    return "<|COMPLETE|>"


async def _light_rag_embedding(texts):
    return np.array([[len(t) % 7 + 1.0, sum(map(ord, t)) % 13 + 1.0, 1.0] for t in texts])


class TravellingLightRAGStore(LightRAGDataStore):
    """A LightRAG store that pickles as its working folder and workspace: its engine (which does not pickle) is
    built again on the other side, over the same local storages. A workspace of its own keeps it off the engines
    of other tests in this process, whose shared pipeline state is bound to the event loop they started on."""

    def __init__(self, working_dir: str, workspace: str) -> None:
        from lightrag.utils import EmbeddingFunc, Tokenizer

        self.working_dir, self.workspace = working_dir, workspace
        super().__init__(working_dir, _light_rag_model,
                         EmbeddingFunc(embedding_dim=3, max_token_size=8192, func=_light_rag_embedding),
                         tokenizer=Tokenizer("bytes", _Bytes()), workspace=workspace)

    def __reduce__(self):
        return type(self), (self.working_dir, self.workspace)


def write_inputs(folder: str) -> dict[str, str]:
    """Small local files of the loaders' types."""
    import fitz

    root = Path(folder)
    files = {"txt": root / "a.txt", "csv": root / "a.csv", "html": root / "a.html", "pdf": root / "a.pdf",
             "json": root / "a.json", "webm": root / "a.webm"}
    files["txt"].write_text("First line.\n\nSecond paragraph.\n")
    files["csv"].write_text("a,b\n1,2\n3,4\n")
    files["html"].write_text("<html><body><h1>Title</h1><p>One paragraph.</p></body></html>")
    files["json"].write_text(json.dumps([{"text": "An element.", "structure": "paragraph", "metadata": META}]))
    files["webm"].write_bytes(b"")  # the scripted captioner never reads it
    document = fitz.open()
    document.new_page().insert_text((72, 72), "Pasal 1\nA line of a PDF page.")
    document.save(files["pdf"])
    return {kind: str(path) for kind, path in files.items()}


def builds(folder: str) -> dict[str, object]:
    """Components built with simple local arguments (what they keep on disk goes in `folder`): qualified class
    name to a builder."""
    from llama_index.core.embeddings import MockEmbedding
    from llama_index.core.llms import MockLLM
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexSimpleGraphRAGDataStore
    from vorn_multimodal.modality_converter.schema import TextResult
    from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
        HybridPreset,
    )
    from vorn_multimodal.testing import ScriptedImageToCaption

    from vorn_tavrine.loader.pdf.kesto_vision_ocr_raw_loader import KESTOVisionOCRRawLoader

    def neo4j():
        return LocalGraph()

    def kesto():
        return KESTOVisionOCRRawLoader("user", "password", "key", endpoint="http://127.0.0.1:1/ocr")

    p = "vorn_tavrine."
    return {
        p + "converter.unoserver_doc_to_docx_converter.UnoserverDocToDocxConverter":
            lambda c: c("127.0.0.1", 2003, conversion_timeout=5.0),
        p + "data_generator.image_data_generator.image_caption_data_generator.ImageCaptionDataGenerator":
            lambda c: c(ScriptedImageToCaption()),
        p + "data_generator.pii_data_generator.pii_text_anonymization_data_generator.PIITextAnonymizationDataGenerator":
            lambda c: c(analyzer_factory, ["PERSON"], "en"),
        p + "data_generator.regulation.compliance.id_regulation_compliance_data_generator."
            "IDRegulationComplianceDataGenerator": lambda c: c(MODEL, "key"),
        p + "downloader.html.firecrawl_downloader.HTMLFirecrawlDownloader":
            lambda c: c("key", "http://127.0.0.1:1"),
        p + "downloader.sorvia_downloader.SorviaDownloader":
            lambda c: c("http://127.0.0.1:1", "token", {"max_retries": 1}),
        p + "downloader.trellan_downloader.TrellanDownloader":
            lambda c: c("http://127.0.0.1:1/download", {"max_retries": 1}, "key"),
        p + "downloader.trellan_scrape_downloader.TrellanScrapeDownloader":
            lambda c: c("http://127.0.0.1:1/scrape", "http://127.0.0.1:1/general", None, "key"),
        p + "indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter.Neo4jChunkSubgraphDeleter":
            lambda c: c(neo4j()),
        p + "indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader.Neo4jChunkReader":
            lambda c: c(neo4j()),
        p + "indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer.GenericChunkSubgraphWriter":
            lambda c: c(neo4j()),
        p + "indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer.Neo4jChunkSubgraphWriter":
            lambda c: c(neo4j(), use_namespaced_id=False),
        p + "indexer.graph.regulation.graph_indexer.GraphIndexer": lambda c: c(neo4j(), "travel"),
        p + "indexer.graph.light_rag_graph_rag_indexer.LightRAGGraphRAGIndexer":
            lambda c: c(TravellingLightRAGStore(os.path.join(folder, "light_rag"), Path(folder).name)),
        p + "indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer":
            lambda c: c(LlamaIndexSimpleGraphRAGDataStore(MockLLM(), MockEmbedding(embed_dim=8)), num_workers=1),
        p + "loader.html.html_base_loader.HTMLBaseLoader": lambda c: c(html_elements),
        p + "loader.pdf.adobe_pdf_extract_loader.AdobePDFExtractLoader": lambda c: c("client", "secret"),
        p + "loader.pdf.azure_ai_document_intelligence_raw_loader.AzureAIDocumentIntelligenceRawLoader":
            lambda c: c("http://127.0.0.1:1", "key"),
        p + "loader.pdf.kesto_vision_ocr_layout_loader.KESTOVisionOCRLayoutLoader": lambda c: c(kesto()),
        p + "loader.pdf.kesto_vision_ocr_loader.KESTOVisionOCRLoader": lambda c: c(kesto()),
        p + "loader.video.multi_model_video_caption_loader.MultiModelVideoCaptionLoader":
            lambda c: c({VIDEO_MODEL: "key"}, HybridPreset.E2E_LM_ONLY, {"model_id": VIDEO_MODEL, "fps": 1}),
        p + "loader.video.video_caption_loader.VideoCaptionLoader":
            lambda c: c(ScriptedVideoToCaption(TextResult(result="a caption")), segment_level_elements=True),
        p + "virus_scanner.clamav_virus_scanner.ClamAVVirusScanner":
            lambda c: c("127.0.0.1", 3310, timeout=5, scan_mode="instream"),
        p + "loader.pipeline_loader.PipelineLoader": _pipeline_loader_with_cache,
        # Settings other than the defaults, so that they are seen to travel.
        p + "validator.file_size_validator.FileSizeValidator": lambda c: c(max_file_size=10, stop_on_failure=False),
        p + "validator.character_count_validator.CharacterCountValidator": lambda c: c(max_character_length=5),
        p + "validator.page_count_validator.PageCountValidator": lambda c: c(max_pages=1),
        p + "chunker.table.table_chunker.TableChunker": lambda c: c(chunk_size=100),
        p + "data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator."
            "LLMTextRewriteDataGenerator": lambda c: c(default_model_id=MODEL),
        p + "data_generator.llm_derived_element_data_generator.LLMDerivedElementDataGenerator":
            lambda c: c(enabled=True, derivation_kind="summary", system_prompt="Summarise.",
                        user_prompt="Text: {text}", model_id=MODEL),
    }


def run(component, files: dict[str, str]):
    """One cheap local run of the component, where there is one; its result as plain data (None: not run)."""
    name = type(component).__name__
    if name in RUNS:
        result = RUNS[name](component, files)
        return json.loads(json.dumps(result, default=repr, sort_keys=True))
    return None


def _loaded(loader, path):
    return [e if isinstance(e, dict) else e.model_dump() for e in loader.load(path)]


def _texts(elements):
    return [e["text"] if isinstance(e, dict) else e.text for e in elements]


def _validate(validator, path):
    from vorn_tavrine.validator.model import ValidatorInput

    with ValidatorInput.from_path(path) as record:
        result = validator.validate(record)
    results = result if isinstance(result, list) else [result]
    return [r.is_valid for r in results]


def _pipeline_loader(loader, files):
    assert loader.cache_data_store is not None
    return _texts(loader.load(files["txt"]))


def _pipeline_loader_with_cache(cls):
    """With a cache store, whose lock stays behind, and a text loader."""
    from vorn_datastore.cache.hybrid_cache.memory import InMemoryHybridCache
    from vorn_tavrine.loader.txt.txt_loader import TXTLoader

    loader = cls(cache_data_store=InMemoryHybridCache())
    loader.add_loader(TXTLoader())
    return loader


RUNS = {
    "TXTLoader": lambda c, f: _texts(c.load(f["txt"])),
    "PandasLoader": lambda c, f: _texts(c.load(f["csv"])),
    "HTMLFlatLoader": lambda c, f: _texts(c.load(f["html"])),
    "HTMLNestedLoader": lambda c, f: len(c.load(f["html"])),
    "HTMLBaseLoader": lambda c, f: _texts(c.load(f["html"])),
    "JSONElementsLoader": lambda c, f: _texts(c.load(f["json"])),
    "PyMuPDFLoader": lambda c, f: _texts(c.load(f["pdf"])),
    "PyMuPDFSpanLoader": lambda c, f: _texts(c.load(f["pdf"])),
    "PDFMinerLoader": lambda c, f: _texts(c.load(f["pdf"])),
    "PDFPlumberLoader": lambda c, f: _texts(c.load(f["pdf"])),
    "TXTParser": lambda c, f: _texts(c.parse(_loaded(__import__(
        "vorn_tavrine.loader.txt.txt_loader", fromlist=["TXTLoader"]).TXTLoader(), f["txt"]))),
    "PDFParser": lambda c, f: _texts(c.parse(_loaded(__import__(
        "vorn_tavrine.loader.pdf", fromlist=["PyMuPDFLoader"]).PyMuPDFLoader(), f["pdf"]))),
    "HTMLFlatParser": lambda c, f: _texts(c.parse(_loaded(__import__(
        "vorn_tavrine.loader.html.flat.html_flat_loader", fromlist=["HTMLFlatLoader"]).HTMLFlatLoader(), f["html"]))),
    "StructuredElementChunker": lambda c, f: [ch["metadata"]["chunk_id"] for ch in c.chunk(ELEMENTS)],
    "IDRegulationChunker": lambda c, f: len(c.chunk(ELEMENTS)),
    "MetadataEnrichmentDataGenerator": lambda c, f: _texts(c.generate(ELEMENTS)),
    "LoaderRouter": lambda c, f: c.route(f["pdf"]),
    "ParserRouter": lambda c, f: c.route(f["pdf"]),
    "ConverterRouter": lambda c, f: c.route("report.doc"),
    "DownloaderRouter": lambda c, f: c.route("https://example.org/a.pdf"),
    "FileSizeValidator": lambda c, f: _validate(c, f["txt"]),
    "CharacterCountValidator": lambda c, f: _validate(c, f["txt"]),
    "PageCountValidator": lambda c, f: _validate(c, f["pdf"]),
    "LLMTextRewriteDataGenerator": lambda c, f: _texts(c.generate(ELEMENTS)),
    "LLMDerivedElementDataGenerator": lambda c, f: _texts(c.generate(ELEMENTS)),
    "PipelineLoader": _pipeline_loader,
    "MultiModelVideoCaptionLoader": lambda c, f: _texts(c.load(f["webm"])),
    "LightRAGGraphRAGIndexer": lambda c, f: c.index_file_chunks([CHUNK], "f1"),
    "LlamaIndexGraphRAGIndexer": lambda c, f: c.index_file_chunks([CHUNK], "f1"),
}


def env_with_tests() -> dict[str, str]:
    """The environment of the fresh interpreter: this folder importable there too."""
    env = os.environ.copy()
    here = str(Path(__file__).resolve().parent)
    env["PYTHONPATH"] = here + os.pathsep + env.get("PYTHONPATH", "")
    return env
