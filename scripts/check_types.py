"""Type-checks the committed stubs and the README's Python examples with mypy.

    python scripts/check_types.py

The README's ```python blocks are written, in order, into one module in a
temporary folder (a reader runs them as one session: a later block uses what
an earlier one made), each line at its line number in README.md, and checked
together with stubs/vorn_tavrine, so the examples see the stubs of this
checkout, not an installed copy. The settings are in scripts/mypy.ini.
scripts/test.sh runs this; it fails on any error.
"""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def readme_examples(readme: pathlib.Path) -> str:
    """The README's Python blocks as one module; every other line of the README is left blank."""
    text = readme.read_text(encoding="utf-8")
    code = []
    for match in BLOCK.finditer(text):
        code.append("\n" * (text.count("\n", 0, match.start(1)) - sum(c.count("\n") for c in code)))
        code.append(match.group(1))
    return "".join(code)


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        examples = pathlib.Path(folder) / "README_examples.py"
        examples.write_text(readme_examples(ROOT / "README.md"), encoding="utf-8")
        cache = ROOT / "build" / "mypy_cache"
        command = [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "scripts" / "mypy.ini"),
                   "--cache-dir", str(cache), str(ROOT / "stubs" / "vorn_tavrine"), str(examples)]
        env = {key: value for key, value in os.environ.items() if key not in ("MYPYPATH", "PYTHONPATH")}
        return subprocess.run(command, cwd=ROOT, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
