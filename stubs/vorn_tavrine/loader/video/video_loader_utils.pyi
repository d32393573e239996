"""
Media functions of the video loaders over GStreamer 1.0: the video file check and the frame capture at given times.
"""

import logging

import gi.module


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

def extract_video_frame_at_timestamp(video_source: str, timestamps: list[float], output_format: str = 'PNG') -> list[bytes]:
    """
    Captures one frame per timestamp (seconds from the start) as encoded image bytes, in input order. The output format is PNG, JPEG or JPG, in any letter case. One paused pipeline serves the call; each distinct time costs one flushing key-unit seek, in ascending order, so a frame is the one at the key unit GStreamer picks for the time. Every wait is bounded (10 s per state wait, twice when still pending; 2 s per pull).

    Raises ImportError without GstApp 1.0, ValueError for an unsupported format, a missing file, a negative timestamp or a time without a frame, RuntimeError when the pipeline cannot be built, changed or read.
    """
