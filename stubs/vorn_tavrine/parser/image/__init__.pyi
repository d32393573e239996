"""
Post-parsers of image media: MIME normalisation, plain and small image filtering, PNG repair.
"""

from vorn_tavrine.parser.image.image_mime_normalization_parser import (
    ImageMIMENormalizationParser as ImageMIMENormalizationParser
)
from vorn_tavrine.parser.image.image_plain_small_filter_parser import (
    ImagePlainSmallFilterParser as ImagePlainSmallFilterParser
)
from vorn_tavrine.parser.image.image_png_repair_parser import (
    ImagePngRepairParser as ImagePngRepairParser
)


__all__: list = ['ImageMIMENormalizationParser', 'ImagePlainSmallFilterParser', 'ImagePngRepairParser']
