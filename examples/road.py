"""End-to-end example: a bundled sample document through the document road."""
import sys
import tempfile
from pathlib import Path

from vorn_tavrine.model import Element
from vorn_tavrine.utils.file_utils import read_json_file, save_to_json

HERE = Path(__file__).resolve().parent


def main() -> int:
    elements = [
        Element.from_dict({"text": "Quarterly report", "structure": "title",
                           "metadata": {"source": "sample", "source_type": "txt",
                                        "loaded_datetime": "2026-01-01 00:00:00"}}),
    ]
    with tempfile.TemporaryDirectory() as out:
        path = save_to_json(Element.to_list_dict(elements), out, "elements")
        again = Element.from_list_dict(read_json_file(path))
    for element in again:
        print(f"[{element.structure}] {element.text}")
    return 0 if again == elements else 1


if __name__ == "__main__":
    sys.exit(main())
