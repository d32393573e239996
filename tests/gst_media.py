"""Short videos and sounds made with GStreamer itself, for the video tests.

Each file is made once per folder by `gst-launch-1.0` (test sources, a real
encoder and container) and reused while it exists. `make(folder, name)` gives
the path of one of the files described in `MEDIA`.
"""

from __future__ import annotations

import shlex
import shutil
import subprocess
from pathlib import Path

VIDEO_CAPS = "video/x-raw,width=160,height=120,framerate=10/1"

# name -> launch description; {out} is the output path. The videos are 5 s
# long (50 frames at 10 frames per second); "ball" moves, so frames at
# different times differ, and every frame of the VP8 ones is a keyframe.
MEDIA = {
    # VP8 video with Vorbis sound at 48 kHz, stereo.
    "av.webm": (
        f"videotestsrc num-buffers=50 pattern=ball ! {VIDEO_CAPS} ! vp8enc keyframe-max-dist=1 ! "
        "webmmux name=mux ! filesink location={out} "
        "audiotestsrc num-buffers=48 samplesperbuffer=5000 freq=440 ! audio/x-raw,rate=48000,channels=2 ! "
        "audioconvert ! vorbisenc ! mux."
    ),
    # VP8 video with lossless 16-bit mono PCM sound at 48 kHz (5 s: 240,000 samples).
    "pcm.mkv": (
        f"videotestsrc num-buffers=50 pattern=ball ! {VIDEO_CAPS} ! vp8enc keyframe-max-dist=1 ! "
        "matroskamux name=mux ! filesink location={out} "
        "audiotestsrc num-buffers=48 samplesperbuffer=5000 freq=440 volume=0.5 ! "
        "audio/x-raw,format=S16LE,rate=48000,channels=1 ! mux."
    ),
    # VP8 video alone.
    "v.webm": f"videotestsrc num-buffers=50 pattern=ball ! {VIDEO_CAPS} ! vp8enc keyframe-max-dist=1 ! webmmux ! "
              "filesink location={out}",
    # MPEG-4 part 2 video in MP4.
    "v.mp4": f"videotestsrc num-buffers=50 pattern=ball ! {VIDEO_CAPS} ! avenc_mpeg4 ! mp4mux ! "
             "filesink location={out}",
    # Theora video with Vorbis sound in Ogg.
    "av.ogv": (
        f"videotestsrc num-buffers=50 pattern=ball ! {VIDEO_CAPS} ! theoraenc ! oggmux name=mux ! "
        "filesink location={out} audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! mux."
    ),
    # Vorbis sound alone in Ogg (no video stream).
    "a.ogg": "audiotestsrc num-buffers=48 samplesperbuffer=1000 ! audio/x-raw,rate=48000,channels=1 ! "
             "audioconvert ! vorbisenc ! oggmux ! filesink location={out}",
}

# name -> (source name, bytes kept): the start of a file, cut off.
TRUNCATED = {
    "truncated.webm": ("av.webm", 3000),
    "truncated.mp4": ("v.mp4", 3000),
}


def make(folder: Path, name: str) -> Path:
    """The path of the media file `name` in `folder`, made on first use."""
    path = Path(folder) / name
    if path.exists():
        return path
    if name in TRUNCATED:
        source, size = TRUNCATED[name]
        data = make(folder, source).read_bytes()[:size]
        path.write_bytes(data)
        return path
    launch = shutil.which("gst-launch-1.0")
    if launch is None:
        raise RuntimeError("gst-launch-1.0 is not installed")
    partial = path.with_name(path.name + ".part")
    description = MEDIA[name].format(out=shlex.quote(str(partial)))
    subprocess.run([launch, "-q", *shlex.split(description)], check=True, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    partial.rename(path)
    return path
