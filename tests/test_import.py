"""Import behaviour: the top package is empty and light, and every module path
imports on its own in a fresh interpreter, its package first."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest
from capped import run_fresh


def test_top_package_imports_nothing_else():
    out = run_fresh("""
        import sys
        before = set(sys.modules)
        import vorn_tavrine
        new = sorted(set(sys.modules) - before)
        print(" ".join(new))
        print(" ".join(n for n in dir(vorn_tavrine) if not n.startswith("__")))
    """)
    new, public = out.splitlines()[0].split(), out.splitlines()[1:]
    assert [n for n in new if n.startswith("vorn_tavrine")] == ["vorn_tavrine", "vorn_tavrine._core"]
    for heavy in ("pydantic", "pandas", "PIL", "vorn_core", "vorn_datastore", "numpy", "json"):
        assert not any(n == heavy or n.startswith(heavy + ".") for n in new), heavy
    assert public in ([], [""])  # no names of its own, no handler interfaces


def test_top_package_exposes_no_handler_interface():
    out = run_fresh("""
        import vorn_tavrine
        names = ("BaseHouseKeeping", "BaseRequestHandler", "BaseResponseHandler", "Element")
        print([n for n in names if hasattr(vorn_tavrine, n)])
        print(getattr(vorn_tavrine, "__all__", None))
        from vorn_tavrine.housekeeping import BaseHouseKeeping
        print(hasattr(vorn_tavrine, "BaseHouseKeeping"))
    """)
    assert out.split("\n")[:3] == ["[]", "None", "False"]


@pytest.mark.parametrize(
    ("statement", "package", "check"),
    [
        ("import vorn_tavrine.model.element as mod", "vorn_tavrine.model", "mod.Element"),
        ("from vorn_tavrine.model import Element as mod", "vorn_tavrine.model", "mod"),
        ("import importlib; mod = importlib.import_module('vorn_tavrine.utils.file_utils')", "vorn_tavrine.utils",
         "mod.save_to_json"),
        ("from vorn_tavrine.utils.image_utils import PNG_SIGNATURE as mod", "vorn_tavrine.utils", "mod"),
        ("from vorn_tavrine.utils import html_constants as mod", "vorn_tavrine.utils", "mod.Structure"),
        ("from vorn_tavrine.response_handler.base_response_handler import BaseResponseHandler as mod",
         "vorn_tavrine.response_handler", "mod"),
        ("import vorn_tavrine.request_handler as mod", "vorn_tavrine.request_handler", "mod.BaseRequestHandler"),
        ("from vorn_tavrine.housekeeping import BaseHouseKeeping as mod", "vorn_tavrine.housekeeping", "mod"),
    ],
)
def test_module_paths_import_on_their_own_package_first(statement, package, check):
    out = run_fresh(f"""
        import sys
        order = []
        class Spy:
            def find_spec(self, name, path=None, target=None):
                if name.startswith("vorn_tavrine."):
                    order.append(name)
                return None
        import vorn_tavrine
        sys.meta_path.insert(0, Spy())
        {statement}
        assert {check} is not None
        print(order[0])
        print("{package}" in sys.modules)
    """)
    assert out.split() == [package, "True"]


def test_model_package_exports_and_module_imports():
    """The package's names are its modules' names, each module imported when a name of it is first read."""
    out = run_fresh("""
        import sys
        import vorn_tavrine.model as model
        print(model.__all__)
        print(sorted(n for n in sys.modules if n.startswith("vorn_tavrine.model.")))
        print([n for n in model.__all__ if n not in dir(model)])
        from vorn_tavrine.model import *
        print(sorted(n for n in sys.modules if n.startswith("vorn_tavrine.model.")))
        print("vorn_core.schema" in sys.modules, Element is sys.modules["vorn_tavrine.model.element"].Element)
    """)
    all_line, before_line, dir_line, modules_line, core_line = out.splitlines()
    assert all_line == str(["ChunkerType", "ConverterType", "DownloaderType", "Element", "ElementMetadata",
                            "LoaderType", "ParserType"])
    assert (before_line, dir_line) == ("[]", "[]")
    assert modules_line == str([f"vorn_tavrine.model.{n}" for n in (
        "chunker_type", "converter_type", "downloader_type", "element", "element_metadata", "loader_type",
        "parser_type")])
    assert core_line == "True True"


def test_utils_package_exports_nothing():
    out = run_fresh("""
        import vorn_tavrine.utils as utils
        print(bool(utils.__doc__), [n for n in vars(utils) if not n.startswith("__")], hasattr(utils, "__all__"))
        ns = {}
        exec("from vorn_tavrine.utils import *", ns)
        print([n for n in ns if not n.startswith("__")])
    """)
    assert out.splitlines() == ["True [] False", "[]"]


def _registered_modules() -> list[str]:
    import vorn_tavrine._core as core

    return list(core.module_names())


def test_every_registered_module_imports_on_its_own():
    """Each module and package the registry lists, imported first thing in a fresh interpreter, then
    reloaded."""
    from concurrent.futures import ThreadPoolExecutor

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    code = textwrap.dedent("""
        import importlib, sys
        name = sys.argv[1]
        mod = importlib.import_module(name)
        parents = [name.rsplit(".", k)[0] for k in range(1, name.count(".") + 1)]
        missing = [p for p in parents if p not in sys.modules]
        assert not missing, missing
        assert mod.__name__ == name and sys.modules[name] is mod
        # A reloader (a notebook's autoreload, a development server) gets the module back as built.
        names = sorted(vars(mod))
        assert importlib.reload(mod) is mod and sys.modules[name] is mod
        assert sorted(vars(mod)) == names
    """)

    def run(name: str) -> tuple[str, int, str]:
        result = subprocess.run([sys.executable, "-c", code, name], capture_output=True, text=True, env=env,
                                check=False, timeout=300)
        return name, result.returncode, result.stderr[-1500:]

    names = _registered_modules()
    assert len(names) > 100 and "vorn_tavrine.loader.html.flat.html_flat_loader" in names
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        failures = [(name, err) for name, rc, err in pool.map(run, names) if rc != 0]
    assert not failures, "\n\n".join(f"{name}:\n{err}" for name, err in failures)
