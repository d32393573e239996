"""Audio transcript loader."""

from vorn_tavrine.loader.audio.audio_loader import (
    AudioLoader as AudioLoader
)


__all__: list = ['AudioLoader']
