class VideoConversionError(Exception):
    """Raised when the audio of a video cannot be extracted."""

    def __init__(self, video_path: str, cause: str) -> None:
        """
        Sets `message` to "Video to audio conversion failed for '<video_path>': <cause>".
        """
