class VideoConversionError(Exception):
    """Raised when the audio of a video cannot be extracted."""

    def __init__(self, video_path: object, cause: object) -> None: ...
