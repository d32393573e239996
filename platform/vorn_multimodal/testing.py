"""Scripted converters for tests and benchmarks.

``ScriptedAudioToText`` answers every ``convert`` with scripted transcript
segments (per source, or one answer for all) or raises a scripted error, and
records the sources it was given. Registered under a name, it is what
``build_modality_converter`` returns for ``approach_type="scripted"`` with
``name=...``; every build is recorded.

``ScriptedVideoToCaption`` answers with a scripted ``TextResult`` (or error).
Used directly it is a host-built captioner; registered under a name it is what
``HybridVideoToCaption`` captions with for the model id ``"scripted/{name}"``,
recording the preset, the configurations and ``denormalize_time`` it saw.

``ScriptedImageToCaption`` captions images from a script (per source, or one
answer for all) after a fixed delay, records every call with its keyword
arguments and counts the calls in flight, so that a concurrency bound can be
measured.
"""

from __future__ import annotations

import asyncio
import contextlib
import threading
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

from vorn_multimodal.modality_converter.audio_to_text.audio_to_text import BaseAudioToText
from vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption import BaseImageToCaption
from vorn_multimodal.modality_converter.schema import AudioTranscript, Segment, TextResult
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption import BaseVideoToCaption

__all__ = [
    "CaptionCall",
    "ImageCaptionCall",
    "ScriptedAudioToText",
    "ScriptedImageToCaption",
    "ScriptedVideoToCaption",
    "build_scripted_audio_to_text",
    "registered",
    "scripted_video_to_caption",
    "transcript",
]

_lock = threading.Lock()
_audio: dict[str, ScriptedAudioToText] = {}
_video: dict[str, ScriptedVideoToCaption] = {}


def transcript(*pieces: tuple[str, float, float] | tuple[str, float, float, str | None]) -> list[AudioTranscript]:
    """Segments from (text, start, end[, lang]) tuples; the language defaults to "en"."""
    out = []
    for piece in pieces:
        text, start, end, *rest = piece
        out.append(AudioTranscript(text=text, start_time=start, end_time=end, lang_id=rest[0] if rest else "en"))
    return out


Answer = Sequence[AudioTranscript] | BaseException | type[BaseException]


def _raise_or(answer: Any) -> Any:
    if isinstance(answer, BaseException) or (isinstance(answer, type) and issubclass(answer, BaseException)):
        raise answer
    return answer


class ScriptedAudioToText(BaseAudioToText):
    """Answers ``convert`` from a script: ``by_source`` (source -> answer) first,
    then ``answer``. An answer is a list of segments or an error to raise."""

    def __init__(
        self,
        answer: Answer = (),
        by_source: Mapping[str, Answer] | None = None,
        delay: float = 0.0,
    ) -> None:
        self.answer = answer
        self.by_source = dict(by_source or {})
        self.delay = delay
        self.sources: list[str] = []
        self.builds: list[dict[str, Any]] = []

    async def convert(self, source: str, **kwargs: Any) -> list[AudioTranscript]:
        self.sources.append(source)
        if self.delay:
            await asyncio.sleep(self.delay)
        answer = self.by_source.get(source, self.answer)
        return list(_raise_or(answer))


@dataclass
class CaptionCall:
    source: str
    preset_name: Any = None
    video_captioner_kwargs: dict[str, Any] = field(default_factory=dict)
    transcriber_kwargs: dict[str, Any] = field(default_factory=dict)
    denormalize_time: bool | None = None


class ScriptedVideoToCaption(BaseVideoToCaption):
    """Answers ``convert`` with ``result`` (a ``TextResult``, or an error to raise).

    ``ScriptedVideoToCaption.of(summary, segments)`` builds the result from a
    summary and segments given as ``Segment`` records or mappings.
    """

    def __init__(self, result: TextResult | BaseException | type[BaseException]) -> None:
        self.result = result
        self.calls: list[CaptionCall] = []

    @classmethod
    def of(cls, summary: str, segments: Sequence[Segment | Mapping[str, Any]]) -> ScriptedVideoToCaption:
        segs = [s if isinstance(s, Segment) else Segment.model_validate(s) for s in segments]
        return cls(TextResult(result=summary, metadata={"segments": segs}))

    async def convert(self, source: str, **kwargs: Any) -> TextResult:
        self.calls.append(CaptionCall(source=source))
        return _raise_or(self.result)

    async def caption(self, converter: Any, source: str) -> TextResult:
        self.calls.append(
            CaptionCall(
                source=source,
                preset_name=converter.preset_name,
                video_captioner_kwargs=converter.video_captioner_kwargs,
                transcriber_kwargs=converter.transcriber_kwargs,
                denormalize_time=converter.denormalize_time,
            )
        )
        return _raise_or(self.result)


@contextlib.contextmanager
def registered(name: str, converter: ScriptedAudioToText | ScriptedVideoToCaption) -> Iterator[Any]:
    """Register ``converter`` under ``name`` for the duration of the block."""
    table: dict[str, Any] = _audio if isinstance(converter, ScriptedAudioToText) else _video
    with _lock:
        if name in table:
            raise ValueError(f"a scripted converter named {name!r} is already registered")
        table[name] = converter
    try:
        yield converter
    finally:
        with _lock:
            table.pop(name, None)


def build_scripted_audio_to_text(preset: str | None = None, name: str | None = None, **kwargs: Any) -> ScriptedAudioToText:
    with _lock:
        converter = _audio.get(name) if name is not None else None
    if converter is None:
        raise ValueError(f"No scripted speech-to-text converter named {name!r}")
    converter.builds.append({"preset": preset, **kwargs})
    return converter


def scripted_video_to_caption(name: str) -> ScriptedVideoToCaption:
    with _lock:
        converter = _video.get(name)
    if converter is None:
        raise ValueError(f"No scripted video captioner named {name!r}")
    return converter


@dataclass
class ImageCaptionCall:
    source: str
    media_id: str | None
    kwargs: dict[str, Any]


CaptionAnswer = str | TextResult | BaseException | type[BaseException]


class ScriptedImageToCaption(BaseImageToCaption):
    """Answers ``convert`` from a script: ``by_source`` (source -> answer)
    first, then ``answer``. An answer is caption text, a ``TextResult`` or an
    error to raise; ``delay`` seconds pass before it comes back (``delays``
    per source take its place)."""

    def __init__(
        self,
        answer: CaptionAnswer = "a caption",
        by_source: Mapping[str, CaptionAnswer] | None = None,
        delay: float = 0.0,
        delays: Mapping[str, float] | None = None,
    ) -> None:
        self.answer = answer
        self.by_source = dict(by_source or {})
        self.delay = delay
        self.delays = dict(delays or {})
        self.calls: list[ImageCaptionCall] = []
        self.in_flight = 0
        self.max_in_flight = 0
        self.finished: list[str] = []

    async def convert(self, source: str, media_id: str | None = None, **kwargs: Any) -> TextResult:
        self.calls.append(ImageCaptionCall(source=source, media_id=media_id, kwargs=dict(kwargs)))
        self.in_flight += 1
        self.max_in_flight = max(self.max_in_flight, self.in_flight)
        try:
            delay = self.delays.get(source, self.delay)
            if delay:
                await asyncio.sleep(delay)
            answer = _raise_or(self.by_source.get(source, self.answer))
        finally:
            self.in_flight -= 1
        self.finished.append(source)
        return answer if isinstance(answer, TextResult) else TextResult(result=answer)
