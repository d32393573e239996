import vorn_tavrine.model.element
from vorn_tavrine.model.element import Element as Element


AUDIO: str = 'audio'

PDF: str = 'pdf'

VIDEO: str = 'video'

def enrich_chunk(chunk: vorn_tavrine.model.element.Element, elements: list[vorn_tavrine.model.element.Element]) -> vorn_tavrine.model.element.Element:
    """
    Copies the source elements' media into the chunk (each record once, in order of first appearance), then hands PDF chunks to enrich_pdf_chunk and audio and video chunks to enrich_audio_chunk.
    """

def enrich_pdf_chunk(chunk: vorn_tavrine.model.element.Element, elements: list[vorn_tavrine.model.element.Element]) -> vorn_tavrine.model.element.Element:
    """
    Adds `position`: the coordinates and page number of every source element that has both.
    """

def enrich_audio_chunk(chunk: vorn_tavrine.model.element.Element, elements: list[vorn_tavrine.model.element.Element]) -> vorn_tavrine.model.element.Element:
    """
    Collapses blank lines of the chunk text and adds `transcripts`: text, start and end time and language of every source segment that has its start and end time.
    """
