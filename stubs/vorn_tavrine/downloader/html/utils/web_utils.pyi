def clean_url(url: str) -> str:
    """
    The URL as a file-name stem: each of < > : " / \\ | ? * becomes "_", then every run of "_" collapses to one. Nothing else changes and nothing is cut.
    """
