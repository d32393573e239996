"""The committed type stubs are the ones the build generates, parse as Python
and ship with the wheel."""

import ast
import difflib
import os
import pathlib
import subprocess
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUBS = ROOT / "stubs" / "vorn_tavrine"
REGENERATE = "run scripts/stubs.sh and commit the result"


def _significant(text: str) -> str:
    # Blank lines and the typing imports (derived from the names the rest
    # uses) do not make a stub stale.
    return "".join(line for line in text.splitlines(True)
                   if line.strip() and not line.startswith("from typing import "))


def _files(folder: pathlib.Path) -> dict[str, str]:
    return {
        p.relative_to(folder).as_posix(): p.read_text(encoding="utf-8")
        for p in sorted(folder.rglob("*"))
        if p.is_file() and (p.suffix == ".pyi" or p.name == "py.typed")
    }


def test_committed_stubs_are_the_ones_the_build_generates(tmp_path):
    env = dict(os.environ, PYTHONHASHSEED="0", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / "make_stubs.py"), str(tmp_path)],
        env=env, capture_output=True, text=True, timeout=240,
    )
    assert run.returncode == 0, run.stderr
    generated, committed = _files(tmp_path), _files(STUBS)
    missing = sorted(set(generated) - set(committed))
    stale = sorted(set(committed) - set(generated))
    changed = sorted(k for k in set(generated) & set(committed)
                     if _significant(generated[k]) != _significant(committed[k]))
    if missing or stale or changed:
        first = changed[0] if changed else None
        diff = "".join(difflib.unified_diff(
            committed[first].splitlines(True), generated[first].splitlines(True),
            f"stubs/vorn_tavrine/{first} (committed)", f"{first} (build)", n=1,
        ))[:3000] if first else ""
        raise AssertionError(
            f"The type stubs in stubs/vorn_tavrine differ from the build: {REGENERATE}.\n"
            f"  missing: {missing}\n  no longer built: {stale}\n  changed: {changed}\n{diff}"
        )


def test_every_stub_parses_and_the_package_is_marked_typed():
    files = _files(STUBS)
    assert "py.typed" in files and "__init__.pyi" in files
    for rel, text in files.items():
        if rel.endswith(".pyi"):
            ast.parse(text, filename=rel)


def test_the_wheel_installs_the_stubs_beside_the_extension():
    config = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    assert "stubs/vorn_tavrine" in config["tool"]["scikit-build"]["wheel"]["packages"]
