"""The data-generator contract and the package with its lazy exports."""

from __future__ import annotations

import importlib

import pytest
from capped import run_fresh

import vorn_tavrine.data_generator as package
from vorn_tavrine.data_generator import BaseDataGenerator

EAGER = {
    "BaseDataGenerator": "vorn_tavrine.data_generator.base_data_generator",
    "ChunkRelationMetadataDataGenerator": "vorn_tavrine.data_generator.chunk_relation_metadata_data_generator",
    "LLMDerivedElementDataGenerator": "vorn_tavrine.data_generator.llm_derived_element_data_generator",
    "LLMTextRewriteDataGenerator":
        "vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator",
    "MetadataEnrichmentDataGenerator": "vorn_tavrine.data_generator.metadata_enrichment_data_generator",
    "IDRegulationGraphDataGenerator": "vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator",
}


def test_contract_is_abstract():
    with pytest.raises(TypeError):
        BaseDataGenerator()

    class Incomplete(BaseDataGenerator):
        pass

    with pytest.raises(TypeError):
        Incomplete()

    class Passing(BaseDataGenerator):
        def generate(self, elements, **kwargs):
            return super().generate(elements, **kwargs)

    assert Passing().generate([], option=1) is None
    assert BaseDataGenerator.__mro__[1].__name__ == "ABC"


def test_package_exports_and_class_homes():
    assert package.__all__ == sorted([*EAGER, *package._OPTIONAL_IMPORTS])
    for name, module in EAGER.items():
        cls = getattr(package, name)
        assert cls is importlib.import_module(module).__dict__[name]
        assert cls.__module__ == module
        if name != "BaseDataGenerator":
            assert cls.__bases__ == (BaseDataGenerator,)
    sub = importlib.import_module("vorn_tavrine.data_generator.text_rewrite_data_generator")
    assert sub.__all__ == ["LLMTextRewriteDataGenerator"]
    assert list(package._OPTIONAL_IMPORTS) == [
        "ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator", "PIITextAnonymizationDataGenerator"]
    assert [extra for _, extra in package._OPTIONAL_IMPORTS.values()] == ["image", "image", "pii"]


@pytest.mark.parametrize(("name", "extra", "blocked"), [("ImageCaptionDataGenerator", "image", "vorn_multimodal"),
                                                        ("MultiModelImageCaptionDataGenerator", "image", "vorn_multimodal"),
                                                        ("PIITextAnonymizationDataGenerator", "pii", "langdetect")])
def test_lazy_class_without_its_extra_names_class_and_extra(name, extra, blocked):
    # A fresh interpreter in which the extra's outside package cannot be imported.
    out = run_fresh(f"""
        import sys
        sys.modules[{blocked!r}] = None
        import vorn_tavrine.data_generator as package
        for _ in range(2):  # a failed access stores nothing and is tried again
            try:
                getattr(package, {name!r})
            except ImportError as error:
                print(str(error))
                print(isinstance(error.__cause__, ImportError), {name!r} in vars(package))
    """)
    lines = out.splitlines()
    assert len(lines) == 4 and lines[0] == lines[2] and lines[1] == lines[3] == "True False"
    message = lines[0]
    assert f"'{name}'" in message and f"'{extra}'" in message and f"vorn-tavrine[{extra}]" in message


def test_lazy_class_is_bound_after_its_first_access(monkeypatch):
    import types

    calls = []
    fake = types.ModuleType("fake_caption_module")

    class FakeGenerator(BaseDataGenerator):
        def generate(self, elements, **kwargs):
            return elements

    fake.ImageCaptionDataGenerator = FakeGenerator
    real_import = importlib.import_module

    def importing(name, *args):
        calls.append(name)
        if name == package._OPTIONAL_IMPORTS["ImageCaptionDataGenerator"][0]:
            return fake
        return real_import(name, *args)

    monkeypatch.setattr(importlib, "import_module", importing)
    # Whatever the package holds now comes back afterwards.
    monkeypatch.setitem(vars(package), "ImageCaptionDataGenerator", None)
    monkeypatch.delitem(vars(package), "ImageCaptionDataGenerator")
    assert package.ImageCaptionDataGenerator is FakeGenerator
    assert vars(package)["ImageCaptionDataGenerator"] is FakeGenerator
    assert package.ImageCaptionDataGenerator is FakeGenerator
    assert calls == [package._OPTIONAL_IMPORTS["ImageCaptionDataGenerator"][0]]


def test_lazy_hook_lets_other_errors_through(monkeypatch):
    def broken(name, *args):
        raise RuntimeError("module body failed")

    # An earlier access may have stored the class on the package already; take it off the
    # module's dictionary itself, since asking the module would run the hook.
    monkeypatch.delitem(vars(package), "PIITextAnonymizationDataGenerator", raising=False)
    monkeypatch.setattr(importlib, "import_module", broken)
    with pytest.raises(RuntimeError, match="module body failed"):
        package.PIITextAnonymizationDataGenerator


def test_unknown_name_is_the_usual_attribute_error():
    with pytest.raises(AttributeError) as info:
        package.NoSuchGenerator
    assert str(info.value) == "module 'vorn_tavrine.data_generator' has no attribute 'NoSuchGenerator'"
    assert not hasattr(package, "AlsoMissing")


def test_package_import_loads_no_extra_and_wildcard_resolves_lazy_names():
    out = run_fresh(f"""
        import sys
        import vorn_tavrine.data_generator as package
        # The package imports none of its modules: each name is imported when first read.
        print(sorted(n for n in vars(package) if n.endswith("Generator")))
        print(sorted(n for n in dir(package) if n.endswith("Generator")) == sorted(package.__all__))
        print(sorted(n for n in sys.modules if n.startswith("vorn_tavrine.data_generator.")))
        for name in {sorted(EAGER)!r}:
            getattr(package, name)
        print([m for m in ("vorn_multimodal", "vorn_privacy", "langdetect") if m in sys.modules])
        print("vorn_tavrine.data_generator.text_rewrite_data_generator" in sys.modules, "vorn_inference" in sys.modules)
        namespace = {{}}
        exec("from vorn_tavrine.data_generator import *", namespace)
        print(sorted(n for n in namespace if n.endswith("Generator")) == sorted(package.__all__))
    """)
    lines = out.splitlines()
    assert lines[:3] == ["[]", "True", "[]"]
    # The eager names read: still no extra.
    assert lines[3:5] == ["[]", "True True"]
    # A wildcard import asks for every exported name, the lazy ones too.
    assert lines[5] == "True"


def test_generator_module_imports_its_package_first():
    out = run_fresh("""
        import sys
        from vorn_tavrine.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator
        print("vorn_tavrine.data_generator" in sys.modules)
    """)
    assert out.split() == ["True"]
