import enum


CONVERTER_TYPE_KEY: str = 'converter_type'

class ConverterType(enum.StrEnum):
    DOC = 'doc'

    UNCATEGORIZED = 'uncategorized'
