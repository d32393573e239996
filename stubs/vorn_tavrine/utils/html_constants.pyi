HEADING: tuple = ...

AUDIO: str = 'audio'

VIDEO: str = 'video'

FOOTER: str = 'footer'

HEADER: str = 'header'

TITLE: str = 'title'

TABLE: str = 'table'

IMAGE: str = 'image'

FORMATTING_TAGS: dict = ...

SPACING: str = '    '

class MetaDataKeys:
    """Keys of web-page metadata."""

    CHARSET: str = 'charset'

    PROPERTY: str = 'property'

    CONTENT: str = 'content'

    NAME: str = 'name'

    HTTP_EQUIV: str = 'http_equiv'

    URL: str = 'url'

    TITLE: str = 'title'

    METADATA: str = 'metadata'

    SOURCE: str = 'source'

    SOURCE_TYPE: str = 'source_type'

    LOADED_DATETIME: str = 'loaded_datetime'

class ContentDataKeys:
    """Keys of the content entries that the HTML element handlers produce."""

    TAG: str = 'tag'

    CONTENT: str = 'content'

    SOURCE: str = 'source'

    TYPE: str = 'type'

    SRC: str = 'src'

    PLACEHOLDER: str = 'placeholder'

    TABLE: str = 'table'

    HREF: str = 'href'

    ALT: str = 'alt'

    CLASS: str = 'class'

    VALUE: str = 'value'

class ItemDataKeys:
    """Keys of the item data that the HTML loaders and parsers exchange."""

    ELEMENTS: str = 'elements'

    TEXT: str = 'text'

    STRUCTURE: str = 'structure'

    ELEMENT_ID: str = 'element_id'

    INDEX: str = 'index'

    LINK: str = 'link'

    FORMATS: str = 'formats'

    COMBINE_PREV: str = 'combine_prev'

    LIST_TYPE: str = 'list_type'

    IS_LIST_FIRST_ITEM: str = 'is_list_first_item'

    METADATA: str = 'metadata'

    URL: str = 'url'

    GROUP_ID: str = 'group_id'

    PARENT_ID: str = 'parent_id'

    LINE_BREAK: str = 'line_break'

    HTML_TAGS: str = 'html_tags'

    ROW_ITEM: str = 'row_item'

    COLSPAN: str = 'colspan'

    ROWSPAN: str = 'rowspan'

class HTMLTags:
    """HTML tag names."""

    IMG: str = 'img'

    INPUT: str = 'input'

    SVG: str = 'svg'

    SOURCE: str = 'source'

    TABLE: str = 'table'

    A: str = 'a'

    VIDEO: str = 'video'

    AUDIO: str = 'audio'

    IFRAME: str = 'iframe'

    EMBED: str = 'embed'

    TEXT: str = 'text'

    UL: str = 'ul'

    OL: str = 'ol'

    LI: str = 'li'

    P: str = 'p'

    BR: str = 'br'

    H: list = [None, 'h1', 'h2', 'h3', 'h4', 'h5', 'h6']

    HEADER: str = 'header'

    TITLE: str = 'title'

    FOOTER: str = 'footer'

    MEDIA_TAGS: tuple = ...

    TR: str = 'tr'

    TD: str = 'td'

    TH: str = 'th'

    TBODY: str = 'tbody'

    TFOOT: str = 'tfoot'

    THEAD: str = 'thead'

    IMAGE_TAGS: tuple = ('img', 'svg')

class ErrorMessage:
    """Fixed error texts."""

    ERROR_FAILED_SAVE_JSON: str = 'Failed to save to JSON'

    ERROR_FAILED_SAVE_CSV: str = 'Failed to save to CSV'

    ERROR_FAILED_EXTRACT_DATA: str = 'Failed to extract data'

    ERROR_MISSING_KEY: str = 'Missing key in dictionary'

    ERROR_FAILED_TO_PROCESS_ITEM: str = 'Failed to process item'

    ERROR_FAILED_TO_OPEN_SPIDER: str = 'Failed to open spider'

    ERROR_UNKNOWN_SOURCE: str = 'unknown source'

class TableConstants:
    """
    Keys of the table mapping that the HTML table utilities build, and the row kinds.
    """

    TABLE_META_KEY: str = 'table_meta'

    TABLE_CONTENT_KEY: str = 'table_content'

    TABLE_ROW_TYPE_KEY: str = 'table_row_type'

    MAX_CHAR_COUNT_PER_COLUMN: str = 'max_char_count_per_column'

    HEADER: str = 'header'

    BODY: str = 'body'

    FOOTER: str = 'footer'

class Structure:
    """Maps an HTML tag to the name of its element structure."""

    @classmethod
    def get_structure(cls, tag: str | None) -> str | None:
        """
        The structure name for an HTML tag (exact, case-sensitive), or None when the tag has none.
        """
