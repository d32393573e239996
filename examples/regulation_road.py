"""End-to-end example: a bundled Indonesian regulation from file to chunks.

Loads examples/regulation.pdf (a government regulation with chapters, parts,
articles, numbered clauses and an explanation) with the PDF loader, gives the
elements their structure with the PDF parser, tags the regulation's roles with
the regulation tagger and cuts it with the regulation chunker: one chunk per
article with its clauses and citations, then the explanation.
"""
import sys
import textwrap
from pathlib import Path

from vorn_tavrine.chunker.id_regulation import IDRegulationChunker
from vorn_tavrine.loader.pdf import PyMuPDFLoader
from vorn_tavrine.parser.document import PDFParser
from vorn_tavrine.parser.id_regulation.id_regulation_parser import RODevizizozaVizezo

SAMPLE = Path(__file__).resolve().parent / "regulation.pdf"


def main() -> int:
    loaded = PyMuPDFLoader().load(str(SAMPLE))
    parsed = PDFParser().parse(loaded)
    tagged = RODevizizozaVizezo().parse(parsed)
    chunks = IDRegulationChunker().chunk(tagged)
    first = chunks[0]["metadata"]
    print(f"{SAMPLE.name}: {len(loaded)} loaded, {len(parsed)} parsed, {len(tagged)} tagged elements, "
          f"{len(chunks)} chunks")
    number, year = first["regulation_number"], first["regulation_year"]
    if year and str(year) not in number:  # a number usually holds its year already ("43/2006")
        number = f"{number}/{year}"
    print(f"Regulation {number}: {textwrap.shorten(first['regulation_title'] or first['about'], 90)}")
    articles = [c for c in chunks if c["metadata"]["section_type"] in ("body", "closing")]
    for chunk in articles:
        meta = chunk["metadata"]
        where = " ".join(f"{k} {meta[k]}" for k in ("chapter", "part") if meta[k])
        print(f"\nPasal {meta['article']}  [{where or 'no chapter'}; page {meta['page']}]  chunk {meta['chunk_index']}")
        if not meta["clauses"]:
            print("  " + textwrap.shorten(chunk["text"].split(f"Pasal {meta['article']}", 1)[-1], 100))
        for clause in meta["clauses"]:
            print(f"  ({clause['clause']}) " + textwrap.shorten(clause["text"], 96))
        for citation in meta["citations"]:
            source = f"in ({citation['source_clause']})" if citation["source_clause"] else "before the clauses"
            target = f"Pasal {citation['article']}" if citation["article"] else "this article"
            clause = f" ayat ({citation['clause']})" if citation["clause"] else ""
            print(f"    cites {target}{clause} {source}: {citation['raw']!r}")
    others = [c["metadata"]["section_type"] for c in chunks if c not in articles]
    print(f"\n{len(articles)} article chunks; other chunks: "
          + ", ".join(f"{t} x{others.count(t)}" for t in dict.fromkeys(others)))
    return 0 if articles else 1


if __name__ == "__main__":
    sys.exit(main())
