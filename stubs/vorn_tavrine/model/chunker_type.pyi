import enum


CHUNKER_TYPE_KEY: str = 'chunker_type'

class ChunkerType(enum.StrEnum):
    ID_REGULATION_CHUNKER = 'id_regulation_chunker'

    STRUCTURED_ELEMENT_CHUNKER = 'structured_element_chunker'

    UNCATEGORIZED = 'uncategorized'
