MAX_PAGE_SIZE: int = 67108864

def is_valid_url(url: str) -> bool:
    """
    Whether the URL has a scheme and an authority (any scheme; the host is not resolved). A malformed authority gives False.
    """

def clean_url(url: str) -> str:
    """
    The URL as a file-name stem: each of < > : " / \\ | ? * becomes "_", then every run of "_" collapses to one. Nothing else changes and nothing is cut.
    """

def generate_filename_from_url(url: str, max_filename_len: int = 128) -> str:
    """
    A unique file-name stem for the URL: the cleaned URL cut to max_filename_len - 9 characters (at least one), then to whole characters within 241 bytes of UTF-8 so that the stem and ".json" make a file name of at most 255 bytes, then "_" and 8 random hexadecimal digits.
    """
