"""The whole regulation road over the shared corpus regulations:
python bench/bench_regulation_road.py [--meta] [name-substring ...].

Per file: PyMuPDFLoader, PDFParser, the regulation tagger, the regulation
chunker and the graph data generator (no graph store), with each stage's time,
and what came out against what the PDF prints (page text read with PyMuPDF):

- number, type, year as the metadata extraction read them;
- heads: the printed article headings of the body (lines that begin with
  "Pasal N" or a roman "Pasal I", or are "Pasal N." alone or followed by blanks
  and a capital letter or "(1)", and are no reference "Pasal 5 Ayat (3)",
  no reference wrapped to a line start after "… dimaksud dalam", no catchword
  "Pasal N . . ."), before the explanation (PENJELASAN);
- chunks: article chunks (body and closing chunks with an article number);
- nodes: Article nodes the graph writer would write: the graph data's node
  records stamped as the graph indexer hands them to its writer, one node per
  label and id (the writer merges on both);
- marks: clause markers "(N)" (or "( N)") that open a printed line of the body (not the
  number of a reference broken after "ayat", nor a catchword "(2) Izin …"),
  against Clause nodes counted the same way;
- bases: legal bases read; signed, enacted, in force: the signing,
  promulgation and effective dates read;
- cites: CITES edges made, self-loops among them (an edge whose source is
  its target), and self-citations (an edge from an article version to a
  clause of that same version, as an amendment directive naming the clauses
  it changes made, or to its own article, as its own heading read as a
  reference made).

The last rows give the totals of the counts over the files and each stage's
time. With --meta, each file's subject and legal bases follow the table.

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
sys.path.insert(0, str(ROOT / "tests" / "indexer" / "graph" / "regulation"))

from regulation_texts import CORPUS, corpus_texts  # noqa: E402

# A heading may end in a full stop ("Pasal 1.", "Pasal 11 .", older laws) when
# nothing follows it, or its text follows on the line ("Pasal 1.  (1) Setiap ...").
HEAD = re.compile(r"Pasal\s+(\d+[A-Z]?|[IVXLCDM]+)(?!\w)(?!\s+(?i:ayat|huruf|angka)\b)(?!\s*(?:\.\s*){2,}$)"
                  r"(?!\s*[,;\u2026])(?!\s*\.(?!\s*$|[ \t]+(?:[A-Z]|\(1\))))(?!\s+[a-z])")
# A line-start "Pasal N" after a line that ends in the middle of a sentence is a
# reference wrapped to the line start ("sebagaimana dimaksud dalam" / "Pasal 12 ...").
CONTINUED = re.compile(r"(?:\b(?:dalam|pada|dengan|dan|atau|oleh|menurut|berdasarkan|dimaksud|sebagaimana|tentang|"
                       r"atas|dari|di|ke)|,)$")
MARK = re.compile(r"(?m)^[ \t]*\([ \t]*\d+[a-z]?[ \t]*\)")
AYAT_BEFORE = re.compile(r"\bayat\s*$", re.I)
# A page-foot catchword: the first words of the next page and a dot leader.
MARK_CATCHWORD = re.compile(r"[ \t]*\([ \t]*\d+[a-z]?[ \t]*\)\s*\S+?[ \t]*(?:\u2026|\.[ \t]*\.)[.\u2026 \t]*(?:\n|$)")
STAGES = ("load", "parse", "tag", "chunk", "graph")


def printed(text: str) -> tuple[int, int]:
    body = text.split("PENJELASAN")[0]
    heads, before = 0, ""
    for line in body.split("\n"):
        line = line.strip()
        if not line:
            continue
        heads += bool(HEAD.match(line)) and not CONTINUED.search(before)
        before = line
    marks = sum(1 for m in MARK.finditer(body) if not AYAT_BEFORE.search(body[max(0, m.start() - 40):m.start()])
                and not MARK_CATCHWORD.match(body, m.start()))
    return heads, marks


def written_nodes(graph: list[dict]) -> dict[str, int]:
    """Nodes per label as the graph writer would merge them: the records the graph
    indexer hands to its writer, counted once per (label, id)."""
    from graph_helpers import stamp

    nodes, _ = stamp(graph, "bench")
    merged = {(str(n.type), n.id) for n in nodes}
    counts: dict[str, int] = {}
    for label, _ in merged:
        counts[label] = counts.get(label, 0) + 1
    return counts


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
    labels = written_nodes(graph)
    edges = [e for c in graph for e in c["metadata"].get("edges", [])]
    cites = [e for e in edges if str(e["type"]) in ("CITES", "RelationType.CITES")]

    def day(key: str) -> str:
        value = meta.get(key)
        return value.isoformat() if hasattr(value, "isoformat") else str(value or "-")

    return {
        "number": meta.get("regulation_number"), "type": str(meta.get("regulation_legislation_type")),
        "year": meta.get("regulation_year"), "about": meta.get("regulation_about"),
        "bases": list(meta.get("regulation_legal_bases") or []),
        "dates": [day(k) for k in ("regulation_date", "regulation_enacted_on", "regulation_effective_date")],
        "chunks": sum(1 for c in chunks if c["metadata"]["section_type"] in ("body", "closing")
                      and c["metadata"]["article"] is not None),
        "articles": labels.get("Article", 0) + labels.get("NodeLabel.ARTICLE", 0),
        "clauses": labels.get("Clause", 0) + labels.get("NodeLabel.CLAUSE", 0),
        "cites": len(cites), "loops": sum(1 for e in cites if e["source"] == e["target"]),
        "self": sum(1 for e in cites if str(e["source"]).startswith("article_version:") and (
            str(e["target"]).startswith(str(e["source"]).replace("article_version:", "clause:", 1) + ":")
            or str(e["target"]) == "article:" + str(e["source"]).removeprefix("article_version:").rpartition(":")[0])),
        "times": times,
    }


def main(args: list[str]) -> None:
    show_meta = "--meta" in args
    filters = [a for a in args if a != "--meta"]
    texts = corpus_texts()
    if not texts:
        print("shared regulation corpus not present")
        return
    header = (f"{'file':40} {'number':20} {'type':7} {'year':>4} {'heads':>5} {'chunks':>6} {'nodes':>5} "
              f"{'marks':>5} {'clauses':>7} {'bases':>5} {'signed':>10} {'enacted':>10} {'in force':>10} "
              f"{'cites':>5} {'loops':>5} {'self':>4}")
    print(header + "".join(f" {k:>6}" for k in STAGES) + " (ms)")
    total: dict[str, float] = {}
    counts = {"files": 0, "heads": 0, "chunks": 0, "nodes": 0, "marks": 0, "clauses": 0, "bases": 0, "dates": 0}
    details = []
    for name, text in texts.items():
        if filters and not any(f in name for f in filters):
            continue
        heads, marks = printed(text)
        r = road(CORPUS / name)
        for k, v in r["times"].items():
            total[k] = total.get(k, 0.0) + v
        for k, v in (("files", 1), ("heads", heads), ("chunks", r["chunks"]), ("nodes", r["articles"]),
                     ("marks", marks), ("clauses", r["clauses"]), ("bases", len(r["bases"])),
                     ("dates", sum(d != "-" for d in r["dates"]))):
            counts[k] += v
        t = "".join(f" {r['times'][k] * 1000:6.0f}" for k in STAGES)
        signed, enacted, effective = r["dates"]
        print(f"{name[:40]:40} {str(r['number'])[:20]:20} {r['type'][:7]:7} {r['year']:4} {heads:5} "
              f"{r['chunks']:6} {r['articles']:5} {marks:5} {r['clauses']:7} {len(r['bases']):5} {signed:>10} "
              f"{enacted:>10} {effective:>10} {r['cites']:5} {r['loops']:5} {r['self']:4}{t}")
        details.append((name, r))
    print(f"{'total stage time':{len(header)}}" + "".join(f" {total.get(k, 0) * 1000:6.0f}" for k in STAGES))
    print("totals: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    if show_meta:
        for name, r in details:
            print(f"\n{name}\n  subject: {r['about']}\n  bases:   {', '.join(r['bases']) or '-'}")


if __name__ == "__main__":
    main(sys.argv[1:])
