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
methods, pydantic models (fields, not the model machinery), dataclasses and
named tuples (their fields, not what the decorator or factory makes), string
enumerations and callable objects that carry a signature.

Every stub type-checks on its own: a default value that is not a plain
literal reads `...` (a signature's default may name an attribute that is not
importable, such as a class attribute), and every name the stub uses is
defined in it or imported, resolved through the module's own namespace (the
names its signatures were written with) or `typing`. A name that resolves to
nothing stops the run.
"""

from __future__ import annotations

import ast
import builtins
import dataclasses
import importlib
import inspect
import math
import pathlib
import re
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
    "_abc_impl",
}


# What the dataclass decorator and the named-tuple factory add to a class:
# the stub declares the fields and lets the checker derive the rest.
_DATACLASS_MADE = {
    "__dataclass_params__", "__dataclass_fields__", "__match_args__", "__init__", "__repr__", "__eq__",
    "__hash__", "__lt__", "__le__", "__gt__", "__ge__", "__setattr__", "__delattr__", "__getstate__",
    "__setstate__",
}
_DATACLASS_DEFAULTS = {"init": True, "repr": True, "eq": True, "order": False, "unsafe_hash": False, "frozen": False}

# Methods whose signature deliberately narrows the one they override (no
# per-call options, or a callback that yields nothing): the stub says so, and
# the type checker's override rule is waived for that line only.
NARROWED_OVERRIDES = {
    "vorn_tavrine.data_generator.regulation.compliance.id_regulation_compliance_data_generator"
    ".IDRegulationComplianceDataGenerator.generate",
    "vorn_tavrine.downloader.html.scraper.scraper.spiders.zyte_scrape_spider.ZyteScrapeSpider.parse",
    "vorn_tavrine.downloader.html.scraper.scraper.spiders.crawl_pdf_spider.CrawlPDFSpider.parse_web",
}


def _is_pydantic_model(cls) -> bool:
    return isinstance(cls, type) and hasattr(cls, "__pydantic_fields__")


def _is_named_tuple(cls) -> bool:
    return isinstance(cls, type) and issubclass(cls, tuple) and isinstance(cls.__dict__.get("_fields"), tuple)


def _set_by_library_base(cls, name, value) -> bool:
    """Whether a class attribute only gives a value to one that a library base
    class declares (a spider's `custom_settings`): the base's stub declares
    it, with the type a redeclaration from the value would narrow."""
    if callable(value) or isinstance(value, (property, staticmethod, classmethod, types.MemberDescriptorType)):
        return False
    return any(name in base.__dict__ for base in cls.__mro__[1:]
               if base.__module__.split(".")[0] not in ("vorn_tavrine", "builtins"))


def _is_signed_callable(value) -> bool:
    """A callable object of the package (not a function or class) that carries its own signature."""
    return (not isinstance(value, type) and callable(value) and "__signature__" in getattr(value, "__dict__", {})
            and isinstance(getattr(value, "__name__", None), str)
            and type(value).__module__.split(".")[0] == "vorn_tavrine")


def _literal(value) -> str | None:
    """The source text of a default value that a stub keeps as written, or None."""
    # Exact types: an enumeration member is a str or int too.
    if value is None or type(value) in (bool, int, str, bytes) or (type(value) is float and math.isfinite(value)):
        text = repr(value)
        return text if len(text) <= 50 else None
    return None


def _is_literal_node(node: ast.expr) -> bool:
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)):
        node = node.operand
        return isinstance(node, ast.Constant) and isinstance(node.value, (int, float, complex)) \
            and not isinstance(node.value, bool)
    return isinstance(node, ast.Constant) and (node.value is ... or _literal(node.value) is not None)


_PLACEHOLDER = re.compile(r"\\(=?)(\d+)")


def plain_defaults(signature: str, values) -> str:
    """A nanobind signature with every default that is not a plain literal written `...`.

    nanobind marks defaults it renders itself as `\\N` (the N-th value) or
    `\\=N` (the N-th text); a signature given in full holds them as text."""
    def placeholder(match):
        value = values[int(match.group(2))]
        if match.group(1) and isinstance(value, str):
            return value
        return _literal(value) or "..."

    text = _PLACEHOLDER.sub(placeholder, signature) if values else signature
    source = text + ": ..."
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return text  # not Python syntax (an array annotation): nanobind's own rendering

    fn = next(n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef)))
    defaults = [d for d in [*fn.args.defaults, *fn.args.kw_defaults] if d is not None and not _is_literal_node(d)]
    lines = source.encode().split(b"\n")
    # Replaced from the last to the first, so earlier offsets stay valid
    # (offsets count UTF-8 bytes).
    for node in sorted(defaults, key=lambda n: (n.lineno, n.col_offset), reverse=True):
        first, last = node.lineno - 1, node.end_lineno - 1
        head, tail = lines[first][:node.col_offset], lines[last][node.end_col_offset:]
        lines[first:last + 1] = [head + b"..." + tail]
    return b"\n".join(lines).decode()[: -len(": ...")]


class Generator(StubGen):
    def is_function(self, tp):
        # A bound method (a name some modules take from a library's default
        # context) is a function of where it comes from.
        return tp is Function or issubclass(tp, types.MethodType) or super().is_function(tp)

    def put(self, value, name=None, parent=None):
        if isinstance(parent, type):
            if name in _MACHINERY or (name or "").startswith("__pydantic"):
                return
            if self.include_private and name.startswith("_") and not name.startswith("__"):
                return  # a private class declared for the names it gives: its public face only
            if dataclasses.is_dataclass(parent) and (name in _DATACLASS_MADE or name in parent.__dataclass_fields__):
                return
            if _is_named_tuple(parent):
                return  # the fields were written at the top of the class
            if _set_by_library_base(parent, name, value):
                return
            # Slot wrappers an enumeration or exception class inherits from
            # its builtin base (str.__str__, ...) are not ours to declare.
            if isinstance(value, (types.WrapperDescriptorType, types.MethodDescriptorType)):
                return
            # A decorated method (a file-extension guard over `load`): the
            # function it wraps, under the member's name.
            wrapped = getattr(value, "__wrapped__", None)
            decorated = not isinstance(value, (type, staticmethod, classmethod, property))
            private = name.startswith("_") and not name.startswith("__")
            if isinstance(wrapped, Function) and decorated and not private:
                self.put_function(wrapped, name, parent)
                return
        elif isinstance(value, types.ModuleType) and name is not None:
            # Submodules appear on a package once imported; the stub tree
            # declares them by its files.
            if value.__name__.startswith(self.module.__name__ + "."):
                return
        if name is not None and _is_signed_callable(value):
            if value.__module__ != self.module.__name__:
                self.bind(value.__module__, value.__name__, name, export=True)
            elif not name.startswith("_"):
                self.put_function(value, name, parent)
            return
        super().put(value, name, parent)

    def param_str(self, p):
        if p.default is not inspect.Parameter.empty and _literal(p.default) is None:
            p = p.replace(default=...)
        return super().param_str(p)

    def put_type(self, tp, name):
        own = isinstance(tp, type) and tp.__module__ == self.module.__name__ and name in (None, tp.__name__)
        if own and dataclasses.is_dataclass(tp):
            params = tp.__dataclass_params__
            options = [f"{key}={getattr(params, key)!r}" for key, default in _DATACLASS_DEFAULTS.items()
                       if getattr(params, key) != default]
            decorator = self.bind("dataclasses", "dataclass")
            self.write_ln(f"@{decorator}" + (f"({', '.join(options)})" if options else ""))
        if own and _is_named_tuple(tp):
            self.put_named_tuple(tp)
            return
        start = self._output.tell()
        super().put_type(tp, name)
        if own and inspect.isabstract(tp) and not any(
                getattr(v, "__isabstractmethod__", False) for v in tp.__dict__.values()):
            # Abstract only through what it inherits: a stub says so by its
            # metaclass, or the checker takes it for a concrete class.
            self.declare_abstract(start)

    def declare_abstract(self, start: int) -> None:
        text = self._output.getvalue()
        end = text.index("\n", start)
        header = text[start:end]
        metaclass = self.bind("abc", "ABCMeta")
        if header.endswith("):"):
            header = header[:-2] + f", metaclass={metaclass}):"
        else:
            header = header[:-1] + f"(metaclass={metaclass}):"
        self._output.seek(start)
        self._output.truncate()
        self._output.write(header + text[end:])

    def put_named_tuple(self, tp) -> None:
        self.write_ln(f"class {tp.__name__}({self.bind('typing', 'NamedTuple')}):")
        self.depth += 1
        if tp.__doc__ and self.include_docstrings and not tp.__doc__.startswith(f"{tp.__name__}("):
            self.put_docstr(tp.__doc__)
            self.write("\n")
        annotations = tp.__dict__.get("__annotations__", {})
        for field_name in tp._fields:
            annotation = self.type_str(annotations[field_name]) if field_name in annotations else \
                self.bind("typing", "Any")
            default = " = ..." if field_name in tp._field_defaults else ""
            self.write_ln(f"{field_name}: {annotation}{default}")
        self.write("\n")
        self.depth -= 1

    def apply_pattern(self, query, value):
        # At the top of a dataclass or pydantic model of this module (after
        # its docstring): its own fields as annotated class attributes; the
        # checker derives what the decorator makes, and pydantic's stubs
        # declare the rest of BaseModel.
        cls = self.stack[-1] if self.stack else None
        if query.endswith(".__prefix__") and dataclasses.is_dataclass(cls) and isinstance(cls, type) \
                and cls.__module__ == self.module.__name__:
            for field in dataclasses.fields(cls):
                annotation = self.type_str(field.type)
                if field.default is not dataclasses.MISSING:
                    default = " = " + (_literal(field.default) or "...")
                elif field.default_factory is not dataclasses.MISSING:
                    default = " = ..."
                else:
                    default = ""
                self.write_ln(f"{field.name}: {annotation}{default}")
            self.write("\n")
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
        start = self._output.tell()
        if isinstance(inner, Function):
            self.put_toolkit_function(fn, inner, name)
        else:
            super().put_function(fn, name, parent)
            if inspect.iscoroutinefunction(inner):
                self.edit_def_line(start, lambda line: line.replace("def ", "async def ", 1))
        if f"{getattr(inner, '__module__', '')}.{getattr(inner, '__qualname__', '')}" in NARROWED_OVERRIDES:
            self.edit_def_line(start, lambda line: line + "  # type: ignore[override]")

    def put_toolkit_function(self, fn, inner, name) -> None:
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

    def edit_def_line(self, start: int, edit) -> None:
        """Rewrites the first `def` line written since `start` (none: nothing)."""
        text = self._output.getvalue()
        at = start
        while at < len(text) and not text[at:].lstrip(" ").startswith(("def ", "async def ")):
            at = text.find("\n", at) + 1 or len(text)
        if at >= len(text):
            return
        end = text.index("\n", at)
        self._output.seek(at)
        self._output.truncate()
        self._output.write(edit(text[at:end]) + text[end:])

    def declare_exports(self) -> None:
        """Re-exports what `__all__` names but the module namespace lacks until
        asked: subpackages, and classes a package loads on first access."""
        exported = self.module.__dict__.get("__all__", ())
        for name in exported:
            if name in self.module.__dict__ and not isinstance(self.module.__dict__[name], types.ModuleType):
                continue
            value = getattr(self.module, name)
            if isinstance(value, types.ModuleType):
                self.bind(value.__name__, name=name, export=True)
            else:
                self.bind(value.__module__, value.__name__, name, export=True)

    def resolve_names(self) -> None:
        """Imports (or, for private classes of the module, declares) every name the stub uses but lacks."""
        declared = set()
        while True:
            imported = set(self.bindings) | {ref.split(".")[0] for ref in self.module_refs}
            missing = sorted(undefined_names(self.output) - imported - declared)
            if not missing:
                return
            unknown = []
            for name in missing:
                declared.add(name)
                value = self.module.__dict__.get(name, _ABSENT)
                if value is _ABSENT:
                    # A name the module binds on first use is read through it.
                    value = getattr(self.module, name, _ABSENT)
                if value is _ABSENT:
                    if name in typing.__all__:
                        self.bind("typing", name)
                    else:
                        unknown.append(name)
                elif isinstance(value, types.ModuleType):
                    self.bind(value.__name__, name=name)
                elif isinstance(value, type) and value.__module__ == self.module.__name__:
                    # A private class that public members name (a shared
                    # base): declared too.
                    self.write("\n")
                    include_private, self.include_private = self.include_private, True
                    try:
                        self.put(value, name, self.module)
                    finally:
                        self.include_private = include_private
                elif getattr(value, "__qualname__", None) == name and isinstance(getattr(value, "__module__", 0), str):
                    # A class or function from elsewhere: imported from
                    # where it is defined.
                    if self.bind(value.__module__, name) != name:
                        unknown.append(name)
                else:
                    unknown.append(name)
            if unknown:
                raise SystemExit(f"{self.module.__name__}: the stub names {', '.join(unknown)}, which the module "
                                 "does not define or import (fix the signature that names it)")


_ABSENT = object()


class _Signed:
    """The signature record of a toolkit function, as the generator reads it:
    defaults that are not plain literals written `...`."""

    def __init__(self, fn):
        self.__nb_signature__ = tuple((plain_defaults(sig, values), doc, None)
                                      for sig, doc, values in fn.__nb_signature__)


def undefined_names(text: str) -> set[str]:
    """The names a stub body reads that it neither defines nor imports, builtins aside."""
    tree = ast.parse(text)
    defined = set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            defined |= {(a.asname or a.name).split(".")[0] for a in node.names}
        elif isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            defined.add(node.name)
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            defined.add(node.id)
    # Parameter names are no module names; annotations are read in the module.
    used = {n.id for n in ast.walk(tree) if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load)}
    return used - defined


def module_names() -> list[str]:
    return ["vorn_tavrine"] + [n for n in _core.module_names() if not n.startswith("vorn_tavrine._")]


def generate() -> dict[str, str]:
    """Stub text by relative path, for every public module of the build."""
    names = module_names()
    modules = [importlib.import_module(n) for n in names]
    # A package binds its names on first use (dir() lists them before they
    # are read); read here, they stand in its namespace before `__all__`, as
    # the names of a module the stub re-exports.
    for module in modules:
        ns = module.__dict__
        exported = ns.get("__all__") or ()
        keys = list(ns)
        at = keys.index("__all__") if exported else 0
        listed = set(dir(module))
        late = [n for n in exported if n in listed and (n not in ns or keys.index(n) > at)]
        if not late:
            continue
        for name in late:
            getattr(module, name)
        values = {name: ns.pop(name) for name in late}
        after = {k: ns.pop(k) for k in list(ns)[at:]}
        ns.update(values)
        ns.update(after)
    out = {}
    for name, module in zip(names, modules):
        parts = name.split(".")[1:]
        is_package = hasattr(module, "__path__")
        rel = pathlib.PurePosixPath(*parts, "__init__.pyi") if is_package else pathlib.PurePosixPath(
            *parts[:-1], parts[-1] + ".pyi")
        gen = Generator(module, include_docstrings=True, include_private=False, quiet=True)
        gen.put(module)
        gen.declare_exports()
        gen.resolve_names()
        out[str(rel)] = gen.get()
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
