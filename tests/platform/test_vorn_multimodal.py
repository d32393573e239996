"""The multimodal stand-in: converter building, scripted converters, helpers."""

import asyncio
import base64
import io
import wave

import pytest
from vorn_multimodal import testing
from vorn_multimodal.builder.modality_converter_builder import build_modality_converter
from vorn_multimodal.constants import Modality, ModalityConverterApproach, ModalityConverterTask
from vorn_multimodal.modality_converter.audio_to_text.audio_to_text import BaseAudioToText
from vorn_multimodal.modality_converter.schema import Segment, TextResult, VideoCaptionMetadata
from vorn_multimodal.modality_converter.video_to_text.video_to_caption import BaseVideoToCaption
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
    HybridPreset,
    HybridVideoToCaption,
)
from vorn_multimodal.utils.audio_to_text_utils import get_audio_from_file_path
from vorn_multimodal.utils.image_utils import get_image_binary


def build(approach, **kwargs):
    return build_modality_converter(
        source_modality=Modality.AUDIO,
        target_modality=Modality.TEXT,
        task_type=ModalityConverterTask.TRANSCRIPT,
        approach_type=approach,
        **kwargs,
    )


def test_approach_members_equal_and_hash_like_their_values():
    assert ModalityConverterApproach.WHISPER == "whisper"
    assert {"whisper": 1}[ModalityConverterApproach.WHISPER] == 1


@pytest.mark.parametrize(
    "approach, kwargs, source, error",
    [
        ("youtube", {}, "https://www.youtube.com/watch?v=abc", ConnectionError),
        ("youtube", {}, "talk.wav", ValueError),
        ("whisper", {"api_key": "sk-x"}, "talk.wav", ConnectionError),
        ("whisper", {}, "talk.wav", ValueError),
    ],
)
def test_hosted_converters_fail_without_network(approach, kwargs, source, error):
    converter = build(approach, **kwargs)
    assert isinstance(converter, BaseAudioToText)
    with pytest.raises(error):
        asyncio.run(converter.convert(source))
    assert "sk-x" not in repr(converter)


def test_builder_refuses_unknown_approach_and_duplicate_fixed_argument():
    with pytest.raises(ValueError, match="Unknown approach"):
        build("carrier-pigeon")
    with pytest.raises(TypeError):
        build("whisper", **{"preset": None, "approach_type": "x"})


def test_scripted_audio_to_text_answers_per_source_and_records_builds():
    scripted = testing.ScriptedAudioToText(
        testing.transcript(("hello", 0, 1.5)), by_source={"bad.wav": RuntimeError("boom")}
    )
    with testing.registered("t", scripted):
        converter = build("scripted", name="t", api_key="k")
        assert converter is scripted
        assert asyncio.run(converter.convert("a.wav"))[0].text == "hello"
        with pytest.raises(RuntimeError, match="boom"):
            asyncio.run(converter.convert("bad.wav"))
    assert scripted.sources == ["a.wav", "bad.wav"]
    assert scripted.builds == [{"preset": None, "api_key": "k"}]
    with pytest.raises(ValueError, match="No scripted"):
        build("scripted", name="t")


def test_hybrid_captioner_uses_the_model_of_its_preset():
    scripted = testing.ScriptedVideoToCaption.of(
        "a walk", [{"segment_caption": ["trees"], "keyframes": [{"time_offset": 1.0}]}]
    )
    with testing.registered("cap", scripted):
        lm_only = HybridVideoToCaption.from_preset(
            preset_name=HybridPreset.E2E_LM_ONLY,
            video_captioner_kwargs={"lm_invoker_kwargs": {"model_id": "scripted/cap"}},
            transcriber_kwargs={},
        )
        lm_only.denormalize_time = True
        result = asyncio.run(lm_only.convert("walk.webm"))
        audio = HybridVideoToCaption.from_preset(
            preset_name=HybridPreset.E2E_AUDIO_DRIVEN,
            video_captioner_kwargs={},
            transcriber_kwargs={"model_id": "scripted/cap"},
        )
        asyncio.run(audio.convert("walk.webm"))
    assert isinstance(lm_only, BaseVideoToCaption)
    assert isinstance(result, TextResult) and result.result == "a walk"
    meta = VideoCaptionMetadata(video_summary=result.result, segments=result.metadata["segments"])
    assert isinstance(meta.segments[0], Segment) and meta.segments[0].keyframes[0].time_offset == 1.0
    assert [c.denormalize_time for c in scripted.calls] == [True, False]
    hosted = HybridVideoToCaption.from_preset(
        preset_name=HybridPreset.E2E_LM_ONLY,
        video_captioner_kwargs={"lm_invoker_kwargs": {"model_id": "openai/gpt-x", "credentials": "sk-secret"}},
        transcriber_kwargs={},
    )
    with pytest.raises(ConnectionError) as info:
        asyncio.run(hosted.convert("walk.webm"))
    assert "sk-secret" not in str(info.value) and "sk-secret" not in repr(hosted)


def test_audio_probe(tmp_path):
    wav = tmp_path / "tone.bin"
    with wave.open(str(wav), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x00\x10" * 800)
    text = tmp_path / "notes.wav"
    text.write_text("not audio at all\n")
    assert get_audio_from_file_path(str(wav)) == wav.read_bytes()
    assert not get_audio_from_file_path(str(text))
    assert not get_audio_from_file_path(str(tmp_path / "missing.wav"))
    assert not get_audio_from_file_path(str(tmp_path))


def test_image_binary_from_base64_and_data_url():
    from PIL import Image

    buf = io.BytesIO()
    Image.new("RGB", (3, 2), "red").save(buf, format="PNG")
    raw = buf.getvalue()
    text = base64.b64encode(raw).decode()
    assert asyncio.run(get_image_binary(text)) == (raw, None)
    assert asyncio.run(get_image_binary("data:image/png;base64," + text)) == (raw, "image/png")
    with pytest.raises(ValueError):
        asyncio.run(get_image_binary("not base64 !"))


@pytest.mark.parametrize(
    ("name", "content"),
    [
        ("clip.mp4", b"\x00\x00\x00\x20ftypisom\x00\x00\x02\x00isomiso2avc1mp41" + b"\x00" * 64),
        ("pixel.png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"),
        ("notes.txt", b"plain text\n"),
        ("empty.wav", b""),
        ("blob.wav", bytes((i * 97 + 13) % 256 for i in range(4096))),
    ],
)
def test_audio_probe_says_no_without_raising(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    assert not get_audio_from_file_path(str(path))


def test_audio_probe_on_special_files(tmp_path):
    import os

    os.mkfifo(tmp_path / "pipe.wav")
    assert not get_audio_from_file_path(str(tmp_path / "pipe.wav"))  # not opened, so no wait for a writer
    assert not get_audio_from_file_path("/dev/null")
def test_lm_based_image_to_caption_fills_the_prompt_and_attaches_the_images():
    import asyncio

    from vorn_inference import PromptBuilder
    from vorn_inference.testing import ScriptedLMInvoker
    from vorn_multimodal.constants import CaptionConstants, ImageToTextConstants
    from vorn_multimodal.modality_converter.image_to_text.image_to_caption import LMBasedImageToCaption, prompts

    png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="
    invoker = ScriptedLMInvoker(default="one\ntwo")
    builder = PromptBuilder(system_template=prompts.DEFAULT_SYSTEM_PROMPT, user_template=prompts.DEFAULT_USER_PROMPT)
    converter = LMBasedImageToCaption.from_lm_components(prompt_builder=builder, lm_invoker=invoker)
    options = {
        CaptionConstants.IMAGE_ONE_LINER: "a chart",
        CaptionConstants.IMAGE_DESCRIPTION: ImageToTextConstants.NOT_GIVEN,
        CaptionConstants.DOMAIN_KNOWLEDGE: "finance",
        CaptionConstants.NUMBER_OF_CAPTIONS: 2,
        CaptionConstants.ATTACHMENTS_CONTEXT: [png],
    }
    result = asyncio.run(converter.convert(png, media_id="m", **options))
    assert result.result == "one\ntwo" and result.metadata == {"caption_model_id": "scripted/test"}
    (call,) = invoker.calls
    assert "a chart" in call.user and "finance" in call.user and "Write 2 caption(s)." in call.user
    assert len(call.extra_contents) == 2
    with pytest.raises(ValueError):
        asyncio.run(converter.convert("", media_id="m"))
