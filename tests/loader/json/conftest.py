from __future__ import annotations

import json

import pytest


@pytest.fixture
def write_json(tmp_path):
    """Writes a value (or raw text / bytes) to a file and returns its path."""

    def _write(value, name="data.json"):
        path = tmp_path / name
        if isinstance(value, bytes):
            path.write_bytes(value)
        elif isinstance(value, str):
            path.write_text(value, encoding="utf-8")
        else:
            path.write_text(json.dumps(value, ensure_ascii=False), encoding="utf-8")
        return str(path)

    return _write

