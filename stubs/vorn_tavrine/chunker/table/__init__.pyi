"""
Table chunking: table elements cut into chunks in Markdown, CSV, HTML or YAML.
"""

from vorn_tavrine.chunker.table.table_chunker import (
    TableChunker as TableChunker
)


CSV: str = 'csv'

HTML: str = 'html'

MARKDOWN: str = 'markdown'

YAML: str = 'yaml'

__all__: list = ['CSV', 'HTML', 'MARKDOWN', 'YAML', 'TableChunker']
