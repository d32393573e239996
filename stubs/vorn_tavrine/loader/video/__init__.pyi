"""Video loaders."""

from vorn_tavrine.loader.video.multi_model_video_caption_loader import (
    MultiModelVideoCaptionLoader as MultiModelVideoCaptionLoader
)
from vorn_tavrine.loader.video.video_caption_loader import (
    VideoCaptionLoader as VideoCaptionLoader
)
from vorn_tavrine.loader.video.video_transcript_loader import (
    VideoTranscriptLoader as VideoTranscriptLoader
)


__all__: list = ['MultiModelVideoCaptionLoader', 'VideoTranscriptLoader', 'VideoCaptionLoader']
