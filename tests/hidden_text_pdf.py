"""A PDF whose text layer holds hidden runs, as word processors leave them:
one-point glyphs of no width (a bookmark's "0B") glued before a line."""

from __future__ import annotations

from pathlib import Path

import pymupdf


def _literal(text: str) -> str:
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def hidden_run_pdf(path: Path, lines: list[tuple[str, str]], fontsize: float = 11.0) -> str:
    """One page of `lines`, each (hidden run, printed text) on a line of its
    own; the hidden run ("" for none) is drawn at 1 pt in a font whose glyphs
    have no width, just before the printed text."""
    doc = pymupdf.open()
    page = doc.new_page(width=595, height=842)
    page.insert_text((72, 72), "x", fontsize=fontsize, fontname="helv")  # adds the font resource
    font = doc.get_new_xref()
    doc.update_object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
                            "/Widths [%s] >>" % " ".join(["0"] * 95))
    resources = int(doc.xref_get_key(page.xref, "Resources")[1].split()[0])
    doc.xref_set_key(resources, "Font/ZW", f"{font} 0 R")
    ops, y = [], 842 - 72.0
    for hidden, text in lines:
        hide = f"/ZW 1 Tf {_literal(hidden)} Tj " if hidden else ""
        ops.append(f"BT 1 0 0 1 72 {y:g} Tm {hide}/helv {fontsize:g} Tf {_literal(text)} Tj ET")
        y -= fontsize * 2
    for xref in page.get_contents()[1:]:
        doc.update_stream(xref, b"")
    doc.update_stream(page.get_contents()[0], "\n".join(ops).encode("latin-1"))
    doc.save(str(path))
    doc.close()
    return str(path)
