class StringUtils:
    """Text helpers of the HTML loaders."""

    @staticmethod
    def clean_text(text: str | None) -> str:
        """
        Collapses every run of white space to one blank and trims both ends; None gives "".
        """

    @staticmethod
    def remove_extension(file_name: str) -> str:
        """
        The name without its last extension (everything from the last full stop on).
        """

    @staticmethod
    def append_character(text: str, new_char: str) -> str:
        """Appends a blank and `new_char`, keeping a final line feed last."""
