"""The committed type stubs are the ones the build generates, parse as Python
and ship with the wheel."""

import ast
import builtins
import difflib
import importlib.util
import os
import pathlib
import subprocess
import sys
import tomllib

import pytest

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


def _stub_modules(files: dict[str, str]) -> set[str]:
    names = set()
    for rel in files:
        if rel.endswith(".pyi"):
            parts = ["vorn_tavrine", *rel[: -len(".pyi")].split("/")]
            names.add(".".join(parts[:-1] if parts[-1] == "__init__" else parts))
    return names


def test_every_name_a_stub_uses_is_defined_or_imported_from_a_module_that_exists():
    files = _files(STUBS)
    ours = _stub_modules(files)
    faults = []
    for rel, text in files.items():
        if not rel.endswith(".pyi"):
            continue
        tree = ast.parse(text, filename=rel)
        defined = set(dir(builtins))
        for node in ast.walk(tree):
            if isinstance(node, (ast.Import, ast.ImportFrom)):
                modules = [a.name for a in node.names] if isinstance(node, ast.Import) else [node.module]
                for module in modules:
                    exists = module in ours if module.split(".")[0] == "vorn_tavrine" else \
                        importlib.util.find_spec(module.split(".")[0]) is not None
                    if not exists:
                        faults.append(f"{rel}:{node.lineno}: imports {module}, which is no module")
                defined |= {(a.asname or a.name).split(".")[0] for a in node.names}
            elif isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
                defined.add(node.name)
            elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
                defined.add(node.id)
        for node in ast.walk(tree):
            if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id not in defined:
                faults.append(f"{rel}:{node.lineno}: {node.id} is neither defined nor imported")
    assert not faults, f"{REGENERATE} after fixing the generator or the signature:\n" + "\n".join(faults[:40])


def test_the_wheel_installs_the_stubs_beside_the_extension():
    config = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    assert "stubs/vorn_tavrine" in config["tool"]["scikit-build"]["wheel"]["packages"]


@pytest.mark.parametrize("signature, values, expected", [
    # A default naming a class attribute, an enumeration member or a module
    # constant reads `...`; plain literals stay.
    ("def __init__(self, s: T = C.default_s, n: int = 5) -> None", None,
     "def __init__(self, s: T = ..., n: int = 5) -> None"),
    ("def f(mode: M | str = M.A, *, level: int = logging.WARNING, x: float = -1.5, y: str = 'é') -> None", None,
     "def f(mode: M | str = ..., *, level: int = ..., x: float = -1.5, y: str = 'é') -> None"),
    ("def f(a: object = \\0, b: object | None = \\1, c: list = \\2) -> list", (True, None, [1]),
     "def f(a: object = True, b: object | None = None, c: list = ...) -> list"),
    ("def f(a: str = \\=0) -> None", ("DEFAULT",), "def f(a: str = ...) -> None"),
    ("def f(a: str = \\=0) -> None", ("'text'",), "def f(a: str = 'text') -> None"),
])
def test_stub_defaults_are_plain_literals_or_ellipsis(signature, values, expected):
    sys.path.insert(0, str(ROOT / "scripts"))
    try:
        from make_stubs import plain_defaults
    finally:
        sys.path.remove(str(ROOT / "scripts"))
    assert plain_defaults(signature, values) == expected
