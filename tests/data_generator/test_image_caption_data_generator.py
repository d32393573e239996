"""The image caption generator with a scripted converter."""

from __future__ import annotations

import logging
import subprocess
import sys
import textwrap

import pytest

from generator_helpers import element, messages
from vorn_multimodal.constants import CaptionConstants, ImageToTextConstants
from vorn_multimodal.modality_converter.schema import TextResult
from vorn_multimodal.testing import ScriptedImageToCaption
from vorn_tavrine.data_generator.base_data_generator import BaseDataGenerator
from vorn_tavrine.data_generator.image_data_generator import (
    ImageCaptionDataGenerator,
    MultiModelImageCaptionDataGenerator,
)

MODULE = "vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator"
NOT_GIVEN = ImageToTextConstants.NOT_GIVEN


def image(source="img-a", media_id="a", **metadata):
    media = [{"media_id": media_id, "media_type": "image", "media_content_type": "base64", "media_content": source}]
    return element("", "image", media=media, **metadata)


def page(number, text, image_source="page-image"):
    media = [] if image_source is None else [
        {"media_id": f"p{number}", "media_type": "image", "media_content_type": "base64", "media_content": image_source}
    ]
    return element(text, "page", page_number=number, media=media)


def test_class_shape_and_package():
    import vorn_tavrine.data_generator as package
    import vorn_tavrine.data_generator.image_data_generator as sub

    assert sub.__all__ == ["ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"]
    assert ImageCaptionDataGenerator.__bases__ == (BaseDataGenerator,)
    converter = ScriptedImageToCaption()
    generator = ImageCaptionDataGenerator(converter)
    assert vars(generator) == {"image_to_caption": converter}
    assert ImageCaptionDataGenerator.DEFAULT_ELEMENT_PROCESSING_LIMIT == 100
    assert package.ImageCaptionDataGenerator is ImageCaptionDataGenerator
    assert package.MultiModelImageCaptionDataGenerator is MultiModelImageCaptionDataGenerator


def test_lazy_exports_import_their_own_module_on_first_access():
    code = textwrap.dedent(
        """
        import sys
        import vorn_tavrine.data_generator as package
        mod = "vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator"
        assert mod not in sys.modules
        cls = package.ImageCaptionDataGenerator
        assert "ImageCaptionDataGenerator" in vars(package) and mod not in sys.modules
        assert package.MultiModelImageCaptionDataGenerator.__module__ == mod and mod in sys.modules
        """
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_captions_images_in_place_whatever_the_finishing_order():
    converter = ScriptedImageToCaption(
        by_source={"img-1": "first caption\nsecond", "img-3": "third"}, delays={"img-1": 0.05, "img-3": 0.0}
    )
    source = [
        element("zero"),
        image("img-1", "m1", source_type="docx"),
        {"text": "two", "metadata": dict(element()["metadata"])},
        image("img-3", "m3"),
        element("four", "table"),
    ]
    result = ImageCaptionDataGenerator(converter).generate(source, model_id="ignored", system_prompt="x")
    assert [e["text"] for e in result] == [
        "zero",
        "first caption\nsecond\n\n[m1](Caption: first caption)",
        "two",
        "third\n\n[m3](Caption: third)",
        "four",
    ]
    assert result[2]["structure"] == "uncategorized"
    assert result[1]["metadata"]["media"][0]["captions"] == ["first caption", "second"]
    assert result[1]["metadata"]["source_type"] == "docx"
    assert converter.finished == ["img-3", "img-1"]
    assert [(c.source, c.media_id) for c in converter.calls] == [("img-1", "m1"), ("img-3", "m3")]


def test_no_image_gives_rebuilt_elements_and_no_call():
    converter = ScriptedImageToCaption()
    source = [element("a", source_type="image"), {"text": "b", "metadata": dict(element()["metadata"])}]
    result = ImageCaptionDataGenerator(converter).generate(source)
    assert result == [source[0], {"text": "b", "structure": "uncategorized", "metadata": source[1]["metadata"]}]
    assert result[0] is not source[0] and converter.calls == []
    assert ImageCaptionDataGenerator(converter).generate([]) == []


def test_caption_options_and_page_context():
    converter = ScriptedImageToCaption()
    source = [
        page(1, "Header\n\nPage one body\n\nmore", "full-1"),
        page(1, "Header\n\nLater page one", "full-1b"),
        page(2, "No blank line here", None),
        image("i1", page_number=1),
        image("i2", page_number=1, image_description="own", image_one_liner="one", domain_knowledge="dk",
              number_of_captions=2),
        image("i3", page_number=2),
        image("i4", page_number=9),
        image("i5"),
    ]
    ImageCaptionDataGenerator(converter).generate(source, use_image_text_as_context=True)
    options = {call.source: call.kwargs for call in converter.calls}
    assert list(options["i1"]) == [
        CaptionConstants.IMAGE_ONE_LINER,
        CaptionConstants.IMAGE_DESCRIPTION,
        CaptionConstants.DOMAIN_KNOWLEDGE,
        CaptionConstants.NUMBER_OF_CAPTIONS,
        CaptionConstants.ATTACHMENTS_CONTEXT,
    ]
    assert list(options["i1"].values()) == [NOT_GIVEN, "Later page one", NOT_GIVEN,
                                            CaptionConstants.DEFAULT_NUMBER_OF_CAPTIONS, ["full-1b"]]
    assert list(options["i2"].values()) == ["one", "own", "dk", 2, ["full-1b"]]
    # A page without a blank line or without media gives no text and no image for its page.
    assert list(options["i3"].values())[1:] == [NOT_GIVEN, NOT_GIVEN, 5, []]
    assert options["i4"][CaptionConstants.IMAGE_DESCRIPTION] == NOT_GIVEN
    assert options["i5"][CaptionConstants.ATTACHMENTS_CONTEXT] == []
    converter.calls.clear()
    ImageCaptionDataGenerator(converter).generate(source)
    assert converter.calls[0].kwargs[CaptionConstants.IMAGE_DESCRIPTION] == NOT_GIVEN


def test_page_without_media_or_blank_line_does_not_fail_without_images():
    source = [element("just a page", "page", page_number=1), element("p", "page", page_number=2, media=[])]
    assert len(ImageCaptionDataGenerator(ScriptedImageToCaption()).generate(source)) == 2


@pytest.mark.parametrize("limit", [None, 0, -5, 1, 3])
def test_processing_limit_bounds_calls_in_flight(limit):
    converter = ScriptedImageToCaption(delay=0.02)
    source = [image(f"img-{i}", f"m{i}") for i in range(8)]
    options = {} if limit is None else {"element_processing_limit": limit}
    result = ImageCaptionDataGenerator(converter).generate(source, **options)
    assert [e["metadata"]["media"][0]["media_id"] for e in result] == [f"m{i}" for i in range(8)]
    expected = 8 if limit is None or limit <= 0 else limit
    assert converter.max_in_flight == expected


def test_subclass_limit_is_read_from_the_instance():
    class Two(ImageCaptionDataGenerator):
        DEFAULT_ELEMENT_PROCESSING_LIMIT = 2

    converter = ScriptedImageToCaption(delay=0.02)
    Two(converter).generate([image(f"i{n}") for n in range(5)], element_processing_limit=None)
    assert converter.max_in_flight == 2


def test_empty_caption_keeps_the_element_and_format_func_and_result_metadata():
    converter = ScriptedImageToCaption(
        by_source={"empty": "", "rich": TextResult(result="cap\n", metadata={"source_type": "vlm", "model": "m"})}
    )
    source = [image("empty", "e"), image("rich", "r", extra="kept")]
    seen = []

    def fmt(text, el):
        seen.append(el.metadata.media[0]["captions"])
        return f"<{text}>"

    result = ImageCaptionDataGenerator(converter).generate(source, image_format_func=fmt)
    assert result[0] == source[0]
    assert result[1]["text"] == "<cap\n>" and seen == [["cap", ""]]
    assert result[1]["metadata"]["source_type"] == "vlm" and result[1]["metadata"]["model"] == "m"
    assert result[1]["metadata"]["extra"] == "kept"


def test_format_caption_text():
    generator = ImageCaptionDataGenerator(ScriptedImageToCaption())
    from vorn_tavrine.model.element import Element

    el = Element.from_dict(image())
    assert generator._format_caption_text("", el) == "\n\n[a](Caption: )"
    assert generator._format_caption_text("x\ny", el) == "x\ny\n\n[a](Caption: x)"


@pytest.mark.parametrize(
    "broken",
    [
        element("", "image"),  # no media at all
        element("", "image", media=[]),
        element("", "image", media=None),
        image(""),
        element("", "image", media=[{"media_type": "image"}]),
        element("", "image", media=[{"media_content": "img-x"}]),  # no media_id for the default text
    ],
    ids=["no-media", "empty-media", "null-media", "empty-source", "no-source", "no-id"],
)
def test_image_without_usable_media_is_passed_on_and_the_others_captioned(caplog, broken):
    caplog.set_level(logging.WARNING)
    converter = ScriptedImageToCaption()
    result = ImageCaptionDataGenerator(converter).generate([image("img-1", "m1"), broken, image("img-2", "m2")])
    assert result[1] == broken
    assert result[0]["text"].endswith("[m1](Caption: a caption)") and result[2]["text"].endswith("(Caption: a caption)")
    assert len(messages(caplog, MODULE, logging.WARNING)) == 1


def test_image_without_id_is_captioned_with_a_format_func():
    converter = ScriptedImageToCaption()
    source = [element("", "image", media=[{"media_content": "img-x"}])]
    result = ImageCaptionDataGenerator(converter).generate(source, image_format_func=lambda text, el: text)
    assert result[0]["text"] == "a caption" and converter.calls[0].media_id is None


def test_converter_error_ends_the_call():
    converter = ScriptedImageToCaption(by_source={"bad": ConnectionError("model down")})
    with pytest.raises(ConnectionError, match="model down"):
        ImageCaptionDataGenerator(converter).generate([image("good"), image("bad")])


def test_result_metadata_must_keep_valid_required_fields():
    converter = ScriptedImageToCaption(TextResult(result="c", metadata={"source": None}))
    with pytest.raises(Exception) as info:
        ImageCaptionDataGenerator(converter).generate([image()])
    assert "source" in str(info.value)
