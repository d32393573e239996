"""
Image caption data generators: with a host-built converter, and with a model chosen per call.
"""

from vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator import (
    ImageCaptionDataGenerator as ImageCaptionDataGenerator
)
from vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    MultiModelImageCaptionDataGenerator as MultiModelImageCaptionDataGenerator
)


__all__: list = ['ImageCaptionDataGenerator', 'MultiModelImageCaptionDataGenerator']
