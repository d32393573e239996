"""
Data generators: the contract, and the generators that link chunks, add caller metadata, derive elements and rewrite text with a language model.
"""

from vorn_tavrine.data_generator.base_data_generator import (
    BaseDataGenerator as BaseDataGenerator
)
from vorn_tavrine.data_generator.chunk_relation_metadata_data_generator import (
    ChunkRelationMetadataDataGenerator as ChunkRelationMetadataDataGenerator
)
from vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator import (
    ImageCaptionDataGenerator as ImageCaptionDataGenerator
)
from vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    MultiModelImageCaptionDataGenerator as MultiModelImageCaptionDataGenerator
)
from vorn_tavrine.data_generator.llm_derived_element_data_generator import (
    LLMDerivedElementDataGenerator as LLMDerivedElementDataGenerator
)
from vorn_tavrine.data_generator.metadata_enrichment_data_generator import (
    MetadataEnrichmentDataGenerator as MetadataEnrichmentDataGenerator
)
from vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    PIITextAnonymizationDataGenerator as PIITextAnonymizationDataGenerator
)
from vorn_tavrine.data_generator.regulation.id_regulation_graph_data_generator import (
    IDRegulationGraphDataGenerator as IDRegulationGraphDataGenerator
)
from vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator as LLMTextRewriteDataGenerator
)


__all__: list = ['BaseDataGenerator', 'ChunkRelationMetadataDataGenerator', 'IDRegulationGraphDataGenerator', 'ImageCaptionDataGenerator', 'LLMDerivedElementDataGenerator', 'LLMTextRewriteDataGenerator', 'MetadataEnrichmentDataGenerator', 'MultiModelImageCaptionDataGenerator', 'PIITextAnonymizationDataGenerator']

def __getattr__(name: str) -> type:
    """Loads a generator whose module needs an optional extra."""
