"""
Media functions of the video loaders over GStreamer 1.0: the video file check and the frame capture at given times.
"""

import logging

import gi.module
import numpy

from vorn_tavrine.loader.exception.video_conversion_error import (
    VideoConversionError as VideoConversionError
)


logger: logging.Logger = ...

Gst: gi.module.IntrospectionModule = ...

DEFAULT_SAMPLE_RATE: int = 16000

AUDIO_NORMALIZATION_FACTOR: float = 0.95

PCM_16_MAX_VALUE: int = 32767

INT16_TO_FLOAT_DIVISOR: float = 32768.0

GSTREAMER_MAX_BUFFERS: int = 1000

def is_supported_video_file(file_path: str) -> bool:
    """
    Whether the file's content, sniffed by libmagic, is one of the supported video MIME types (`is_supported_video_file.SUPPORTED_VIDEO_MIME_TYPES`). The name and extension play no part; any failure (a missing path, a directory, a libmagic error) gives False.
    """

def convert_video_to_audio_bytes(video_path: str, target_sample_rate: int | None = 16000, normalize_audio: bool = True, audio_format: str = 'WAV', audio_subtype: str | None = None) -> bytes:
    """
    The video's audio track as the bytes of one audio file: decoded to mono 16-bit samples, resampled to `target_sample_rate` (None keeps the track's rate), peak-normalised to 0.95 unless `normalize_audio` is false, and encoded by soundfile in `audio_format` (any letter case) with `audio_subtype` (an exact soundfile name; None takes the format's default). With every default: a 16 kHz mono 16-bit PCM WAV file.

    Raises FileNotFoundError when nothing exists at the path, ValueError when there is no audio and for an unsupported format or subtype, VideoConversionError when GStreamer fails or the encoding does.
    """

def audio_to_bytes(audio_data: numpy.ndarray, sample_rate: int, audio_format: str = 'WAV', subtype: str | None = None) -> bytes:
    """
    The bytes of an audio file holding the mono samples at `sample_rate` Hz, written by soundfile in memory. `audio_format` is a soundfile format name in any letter case; `subtype` an exact soundfile subtype name, None for the format's default. ValueError for a format or subtype soundfile does not list, or a pair the format does not allow.
    """

def extract_video_frame_at_timestamp(video_source: str, timestamps: list[float], output_format: str = 'PNG') -> list[bytes]:
    """
    Captures one frame per timestamp (seconds from the start) as encoded image bytes, in input order. The output format is PNG, JPEG or JPG, in any letter case. One paused pipeline serves the call; each distinct time costs one flushing key-unit seek, in ascending order, so a frame is the one at the key unit GStreamer picks for the time. Every wait is bounded (10 s per state wait, twice when still pending; 2 s per pull).

    Raises ImportError without GstApp 1.0, ValueError for an unsupported format, a missing file, a negative timestamp or a time without a frame, RuntimeError when the pipeline cannot be built, changed or read.
    """
