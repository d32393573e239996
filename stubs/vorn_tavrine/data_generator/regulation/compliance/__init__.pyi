"""
Regulation compliance extraction: concepts and obligations of article chunks.
"""

from vorn_tavrine.data_generator.regulation.compliance.id_regulation_compliance_data_generator import (
    IDRegulationComplianceDataGenerator as IDRegulationComplianceDataGenerator
)
from vorn_tavrine.data_generator.regulation.compliance.models import (
    ConceptExtractionOutput as ConceptExtractionOutput,
    ObligationExtractionOutput as ObligationExtractionOutput
)


__all__: list = ['ConceptExtractionOutput', 'IDRegulationComplianceDataGenerator', 'ObligationExtractionOutput']
