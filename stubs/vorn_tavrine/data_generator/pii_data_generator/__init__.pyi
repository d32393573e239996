"""PII text anonymisation data generator."""

from vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    PIITextAnonymizationDataGenerator as PIITextAnonymizationDataGenerator
)


__all__: list = ['PIITextAnonymizationDataGenerator']
