"""Writes the type stubs of every module of the built extension.

    python scripts/make_stubs.py OUT_DIR

imports every module and package that the extension registers (in sorted
order, so the output does not depend on what was imported before), runs
nanobind's stub generator over each and writes OUT_DIR/<package path>.pyi
(packages as <package>/__init__.pyi) plus the PEP 561 marker py.typed.
Stale .pyi files in OUT_DIR are removed. scripts/stubs.sh runs this into
stubs/vorn_tavrine after an incremental build.

The generator knows nanobind's own functions; this file teaches it the
toolkit's function type (a nanobind function with Python's names), abstract
methods, pydantic models (fields, not the model machinery) and string
enumerations.
"""

from __future__ import annotations

import ast
import builtins
import importlib
import pathlib
import sys
import types
import typing

from nanobind.stubgen import StubGen

import vorn_tavrine
import vorn_tavrine._core as _core

Function = _core.function

# Class attributes that the class machinery (abc, pydantic, enum) makes and
# that a stub does not declare.
_MACHINERY = {
    "__abstractmethods__",
    "__signature__",
    "__class_vars__",
    "__private_attributes__",
    "__slots__",
    "__weakref__",
    "__dict__",
    "model_config",
    "model_fields",
    "model_computed_fields",
}


def _is_pydantic_model(cls) -> bool:
    return isinstance(cls, type) and hasattr(cls, "__pydantic_fields__")


class Generator(StubGen):
    def is_function(self, tp):
        return tp is Function or super().is_function(tp)

    def put(self, value, name=None, parent=None):
        if isinstance(parent, type):
            if name in _MACHINERY or (name or "").startswith("__pydantic"):
                return
            # Slot wrappers an enumeration or exception class inherits from
            # its builtin base (str.__str__, ...) are not ours to declare.
            if isinstance(value, (types.WrapperDescriptorType, types.MethodDescriptorType)):
                return
            # A decorated method (a file-extension guard over `load`): the
            # function it wraps, under the member's name.
            wrapped = getattr(value, "__wrapped__", None)
            decorated = not isinstance(value, (type, Function, staticmethod, classmethod, property))
            private = name.startswith("_") and not name.startswith("__")
            if isinstance(wrapped, Function) and decorated and not private:
                self.put_function(wrapped, name, parent)
                return
        elif isinstance(value, types.ModuleType) and name is not None:
            # Submodules appear on a package once imported; the stub tree
            # declares them by its files.
            if value.__name__.startswith(self.module.__name__ + "."):
                return
        super().put(value, name, parent)

    def apply_pattern(self, query, value):
        # At the top of a pydantic model of this module (after its
        # docstring): the model's own fields as annotated class attributes;
        # pydantic's stubs declare the rest of BaseModel.
        cls = self.stack[-1] if self.stack else None
        if query.endswith(".__prefix__") and _is_pydantic_model(cls) and cls.__module__ == self.module.__name__:
            own = cls.__dict__.get("__annotations__", {})
            for field_name, info in cls.__pydantic_fields__.items():
                if field_name in own:
                    annotation = self.type_str(info.annotation) if info.annotation is not None else "None"
                    self.write_ln(f"{field_name}: {annotation}" + ("" if info.is_required() else " = ..."))
            if own:
                self.write("\n")
        return super().apply_pattern(query, value)

    def put_function(self, fn, name=None, parent=None):
        inner = fn.__func__ if isinstance(fn, (staticmethod, classmethod)) else fn
        if not isinstance(inner, Function):
            return super().put_function(fn, name, parent)
        if name and inner.__module__ != self.module.__name__:
            # A function this module imports from another one.
            self.put_value(inner, name)
            return
        if name and name != inner.__name__:
            self.write_ln(f"{name} = {inner.__name__}\n")
            return
        if isinstance(fn, staticmethod):
            self.write_ln("@staticmethod")
        elif isinstance(fn, classmethod):
            self.write_ln("@classmethod")
        if getattr(inner, "__isabstractmethod__", False):
            self.write_ln(f"@{self.bind('abc', 'abstractmethod')}")
        # The nanobind signature; a method reads as one (not as a plain
        # function, which the generator would mark static).
        self.put_nb_func(_Signed(inner), name, is_classmethod=isinstance(fn, classmethod))


class _Signed:
    """The signature record of a toolkit function, as the generator reads it."""

    def __init__(self, fn):
        self.__nb_signature__ = fn.__nb_signature__


def with_typing_imports(text: str) -> str:
    """Adds `from typing import ...` for typing names a signature used bare."""
    tree = ast.parse(text)
    defined = set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            defined |= {(a.asname or a.name).split(".")[0] for a in node.names}
        elif isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            defined.add(node.name)
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            defined.add(node.id)
    used = {n.id for n in ast.walk(tree) if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load)}
    missing = sorted((used - defined) & set(typing.__all__))
    if not missing:
        return text
    lines = text.splitlines(True)
    first = tree.body[0] if tree.body else None
    at = first.end_lineno if isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) else 0
    lines.insert(at, ("\n" if at else "") + f"from typing import {', '.join(missing)}\n" + ("" if at else "\n"))
    return "".join(lines)


def module_names() -> list[str]:
    return ["vorn_tavrine"] + [n for n in _core.module_names() if not n.startswith("vorn_tavrine._")]


def generate() -> dict[str, str]:
    """Stub text by relative path, for every public module of the build."""
    names = module_names()
    modules = [importlib.import_module(n) for n in names]
    out = {}
    for name, module in zip(names, modules):
        parts = name.split(".")[1:]
        is_package = hasattr(module, "__path__")
        rel = pathlib.PurePosixPath(*parts, "__init__.pyi") if is_package else pathlib.PurePosixPath(
            *parts[:-1], parts[-1] + ".pyi")
        gen = Generator(module, include_docstrings=True, include_private=False, quiet=True)
        gen.put(module)
        out[str(rel)] = with_typing_imports(gen.get())
    out["py.typed"] = ""
    return out


def write(out_dir: pathlib.Path, stubs: dict[str, str]) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    for old in out_dir.rglob("*.pyi"):
        if str(old.relative_to(out_dir).as_posix()) not in stubs:
            old.unlink()
    for rel, text in stubs.items():
        path = out_dir / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    for folder in sorted(out_dir.rglob("*"), reverse=True):
        if folder.is_dir() and not any(folder.iterdir()):
            folder.rmdir()


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    write(pathlib.Path(argv[1]), generate())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
