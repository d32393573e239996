"""Stand-in for the multimodal platform package: speech-to-text and
video-to-caption converters, their records and two media helpers.

* :mod:`vorn_multimodal.constants` - ``Modality``, ``ModalityConverterTask``,
  ``ModalityConverterApproach``
* :mod:`vorn_multimodal.builder.modality_converter_builder` -
  ``build_modality_converter``
* :mod:`vorn_multimodal.modality_converter.schema` - ``AudioTranscript``,
  ``TextResult``, ``Keyframe``, ``Segment``, ``VideoCaptionMetadata``
* :mod:`vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption`
  - ``HybridPreset``, ``HybridVideoToCaption``
* :mod:`vorn_multimodal.utils.audio_to_text_utils` - ``get_audio_from_file_path``
* :mod:`vorn_multimodal.utils.image_utils` - ``get_image_binary``
* :mod:`vorn_multimodal.testing` - scripted converters for tests

Hosted services (transcription and captioning models) cannot be reached here:
their converters are known by name and fail with ``ConnectionError``.
"""
