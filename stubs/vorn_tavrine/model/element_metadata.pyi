import pydantic.main


PDF: str = 'pdf'

DOCX: str = 'docx'

XLSX: str = 'xlsx'

PPTX: str = 'pptx'

CSV: str = 'csv'

TXT: str = 'txt'

HTML: str = 'html'

AUDIO: str = 'audio'

IMAGE: str = 'image'

VIDEO: str = 'video'

GOOGLE_DOCS: str = 'google_docs'

TRELLAN: str = 'trellan'

SORVIA: str = 'sorvia'

class ElementMetadata(pydantic.main.BaseModel):
    """
    Element metadata: the source, its type and the load time, plus any further keys.
    """

    source: str
    source_type: str
    loaded_datetime: str
