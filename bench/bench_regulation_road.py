"""The whole regulation road over the shared corpus regulations:
python bench/bench_regulation_road.py [name-substring ...].

Per file: PyMuPDFLoader, PDFParser, the regulation tagger, the regulation
chunker and the graph data generator (no graph store), with each stage's time,
and what came out against what the PDF prints (page text read with PyMuPDF):

- number, type, regulation id as the tagger read them;
- heads: the printed article headings of the body (lines that begin with
  "Pasal N", older laws' "Pasal N." among them, and are no reference
  "Pasal 5 Ayat (3)", no catchword "Pasal N . . ."), before the
  explanation (PENJELASAN);
- chunks: article chunks (body and closing chunks with an article number);
- nodes: distinct Article nodes of the graph data;
- marks: clause markers "(N)" or "( N)" that open a printed line of the body (not the
  number of a reference broken after "ayat", nor a catchword "(2) Izin …"),
  against distinct Clause nodes;
- cites: CITES edges made, self-loops among them (an edge whose source is
  its target), and self-citations (an edge from an article version to a
  clause of that same version, as an amendment directive naming the clauses
  it changes made).

Known gaps that are the page text's, not the road's: Kepka 7/1999's text layer
glues a hidden 1-pt anchor to ten of its twelve headings ("0BPasal 4"), which
the loader leaves out but the page text keeps (heads 2, chunks 12); the scanned
PP 42/2022 garbles PENJELASAN and "(1)" as "(l)", so its explanation's headings
count as heads and its clause markers are not read; the scanned Perpres 60/2019
prints a catchword "Pasal 1" whose dots the text layer lost.

A document without a regulation id gives no graph data (agency regulations:
their type is not among the legislation types the graph covers).
"""

from __future__ import annotations

import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

from regulation_texts import CORPUS, corpus_texts  # noqa: E402

HEAD = re.compile(r"Pasal\s+(\d+[A-Z]?|[IVXLCDM]+)(?!\w)(?!\s+(?i:ayat|huruf|angka)\b)(?!\s*(?:\.\s*){2,}$)"
                  r"(?!\s*[,;\u2026])(?!\s*\.(?!$))(?!\s+[a-z])")
MARK = re.compile(r"(?m)^[ \t]*\([ \t]*\d+[a-z]?[ \t]*\)")
AYAT_BEFORE = re.compile(r"\bayat\s*$", re.I)
# A page-foot catchword: the first words of the next page and a dot leader.
MARK_CATCHWORD = re.compile(r"[ \t]*\([ \t]*\d+[a-z]?[ \t]*\)\s*\S+?[ \t]*(?:\u2026|\.[ \t]*\.)[.\u2026 \t]*(?:\n|$)")


def printed(text: str) -> tuple[int, int]:
    body = text.split("PENJELASAN")[0]
    heads = sum(1 for line in body.split("\n") if HEAD.match(line.strip()))
    marks = sum(1 for m in MARK.finditer(body) if not AYAT_BEFORE.search(body[max(0, m.start() - 40):m.start()])
                and not MARK_CATCHWORD.match(body, m.start()))
    return heads, marks


def road(path: Path) -> dict:
    from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
    from vorn_tavrine.data_generator.regulation import IDRegulationGraphDataGenerator
    from vorn_tavrine.loader.pdf import PyMuPDFLoader
    from vorn_tavrine.parser.document import PDFParser
    from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

    times = {}

    def stage(name, fn, *args, **kwargs):
        start = time.perf_counter()
        result = fn(*args, **kwargs)
        times[name] = time.perf_counter() - start
        return result

    loaded = stage("load", PyMuPDFLoader().load, str(path))
    parsed = stage("parse", PDFParser().parse, loaded)
    tagged = stage("tag", RODevizizozaVizezo().parse, parsed)
    chunks = stage("chunk", IDRegulationChunker().chunk, tagged, file_id=path.name)
    graph = stage("graph", IDRegulationGraphDataGenerator().generate, chunks)
    meta = tagged[0]["metadata"] if tagged else {}
    nodes = {n["id"]: n for c in graph for n in c["metadata"].get("nodes", [])}
    edges = [e for c in graph for e in c["metadata"].get("edges", [])]
    cites = [e for e in edges if str(e["type"]) in ("CITES", "RelationType.CITES")]
    return {
        "number": meta.get("regulation_number"), "type": str(meta.get("regulation_legislation_type")),
        "id": meta.get("regulation_id"),
        "chunks": sum(1 for c in chunks if c["metadata"]["section_type"] in ("body", "closing")
                      and c["metadata"]["article"] is not None),
        "articles": sum(1 for n in nodes.values() if str(n["type"]) in ("Article", "NodeLabel.ARTICLE")),
        "clauses": sum(1 for n in nodes.values() if str(n["type"]) in ("Clause", "NodeLabel.CLAUSE")),
        "cites": len(cites), "loops": sum(1 for e in cites if e["source"] == e["target"]),
        "self": sum(1 for e in cites if str(e["source"]).startswith("article_version:")
                    and str(e["target"]).startswith(str(e["source"]).replace("article_version:", "clause:", 1) + ":")),
        "times": times,
    }


def main(filters: list[str]) -> None:
    texts = corpus_texts()
    if not texts:
        print("shared regulation corpus not present")
        return
    print(f"{'file':48} {'number':22} {'type':8} {'heads':>5} {'chunks':>6} {'nodes':>5} {'marks':>5} "
          f"{'clauses':>7} {'cites':>5} {'loops':>5} {'self':>4}   load  parse    tag  chunk  graph (ms)")
    total = {}
    for name, text in texts.items():
        if filters and not any(f in name for f in filters):
            continue
        heads, marks = printed(text)
        r = road(CORPUS / name)
        for k, v in r["times"].items():
            total[k] = total.get(k, 0.0) + v
        t = "".join(f" {r['times'][k] * 1000:6.0f}" for k in ("load", "parse", "tag", "chunk", "graph"))
        print(f"{name[:48]:48} {str(r['number'])[:22]:22} {r['type'][:8]:8} {heads:5} {r['chunks']:6} "
              f"{r['articles']:5} {marks:5} {r['clauses']:7} {r['cites']:5} {r['loops']:5} {r['self']:4}  {t}")
    print(f"{'total stage time':135}" + "".join(f" {total.get(k, 0) * 1000:6.0f}"
                                              for k in ("load", "parse", "tag", "chunk", "graph")))


if __name__ == "__main__":
    main(sys.argv[1:])
