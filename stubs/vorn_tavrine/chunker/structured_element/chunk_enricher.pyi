from vorn_tavrine.model.element import Element as Element


AUDIO: str = 'audio'

PDF: str = 'pdf'

VIDEO: str = 'video'

enrich_chunk: _EnricherFunction = ...

enrich_pdf_chunk: _EnricherFunction = ...

enrich_audio_chunk: _EnricherFunction = ...
