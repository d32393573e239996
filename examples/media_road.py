"""End-to-end example: the bundled sample video (examples/sample.webm, three
seconds of a white ball moving on black, with a 440 Hz tone) through the media loaders.

The captioning and speech-to-text models are hosted services that this
machine cannot reach, so scripted ones stand in for them: a captioner that
names two segments with their keyframe times, and a transcriber that answers
with one segment. Everything else is real: GStreamer captures the keyframes
and takes the audio track out, and the image loader reads a captured frame
back as an image element.
"""
import base64
import sys
import tempfile
from pathlib import Path

from vorn_multimodal import testing
from vorn_multimodal.constants import ModalityConverterApproach

from vorn_tavrine.chunker.structured_element import StructuredElementChunker
from vorn_tavrine.loader.image import ImageLoader
from vorn_tavrine.loader.video import VideoCaptionLoader, VideoTranscriptLoader
from vorn_tavrine.loader.video.video_loader_utils import convert_video_to_audio_bytes

SAMPLE = Path(__file__).resolve().parent / "sample.webm"


def main() -> int:
    captioner = testing.ScriptedVideoToCaption.of(
        "A white ball moves across a black background.",
        [
            {"start_time": 0.0, "end_time": 1.5, "segment_caption": ["The ball enters from the left."],
             "keyframes": [{"time_offset": 0.0}, {"time_offset": 1.0}]},
            {"start_time": 1.5, "end_time": 3.0, "segment_caption": ["The ball leaves on the right."],
             "keyframes": [{"time_offset": 2.0}]},
        ],
    )
    segments = VideoCaptionLoader(captioner).load(str(SAMPLE), segment_level_elements=True)
    print(f"Captioned {SAMPLE.name}: {len(segments)} segment elements")
    for element in segments:
        media = element["metadata"]["media"]
        print(f"  {element['structure']:<6} {element['text']!r} with {len(media)} keyframe image(s)")

    with tempfile.TemporaryDirectory() as tmp:
        frame = Path(tmp) / "keyframe.png"
        frame.write_bytes(base64.b64decode(segments[0]["metadata"]["media"][0]["media_content"]))
        image = ImageLoader().load(str(frame))[0]
        print(f"Keyframe read back as an image element: {image['text']} ({frame.stat().st_size} bytes of PNG)")

    wav = convert_video_to_audio_bytes(str(SAMPLE))
    print(f"Audio track: {len(wav)} bytes of 16 kHz mono WAV")

    transcriber = testing.ScriptedAudioToText(testing.transcript(("A steady tone plays.", 0.0, 3.0, "en")))
    with testing.registered("example", transcriber):
        loader = VideoTranscriptLoader([{"approach_type": ModalityConverterApproach.SCRIPTED,
                                         "kwargs": {"name": "example"}}])
        transcript = loader.load(str(SAMPLE))
    for element in transcript:
        meta = element["metadata"]
        print(f"  transcript {meta['start_time']}-{meta['end_time']} s [{meta['lang_id']}]: {element['text']}")

    chunks = StructuredElementChunker().chunk(segments + transcript, file_id="sample-video")
    print(f"Chunked into {len(chunks)} chunks")
    return 0 if segments and transcript and chunks else 1


if __name__ == "__main__":
    sys.exit(main())
