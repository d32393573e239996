"""Element builders and log readers shared by the data-generator tests."""

from __future__ import annotations

BASE_METADATA = {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-02 03:04:05"}


def element(text="text", structure="paragraph", **metadata):
    return {"text": text, "structure": structure, "metadata": {**BASE_METADATA, **metadata}}


def chain(*texts, base="doc", structures=None, **extra):
    """Element mappings linked as one chain: ids {base}-1.., orders 1.0.."""
    n = len(texts)
    out = []
    for i, text in enumerate(texts, start=1):
        out.append(element(
            text,
            structures[i - 1] if structures else "paragraph",
            file_id="F",
            chunk_id=f"{base}-{i}",
            previous_chunk=f"{base}-{i - 1}" if i > 1 else None,
            next_chunk=f"{base}-{i + 1}" if i < n else None,
            order=float(i),
            **extra,
        ))
    return out


def messages(caplog, logger_name, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == logger_name and (level is None or r.levelno == level)]
