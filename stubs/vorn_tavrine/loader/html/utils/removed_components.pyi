class RemovedComponents:
    """
    The page components that loading drops: elements by tag name, and elements whose class matches one of two class lists. Override the three list operations to change them.
    """

    def get_partial_class(self) -> list[str]:
        """
        Single class names; an element with one of them among its classes is dropped.
        """

    def get_full_class(self) -> list[str]:
        """
        Whole class attribute values; an element whose class value equals one is dropped.
        """

    def get_html_tags(self) -> list[str]:
        """Tag names of the elements that are dropped."""

    @staticmethod
    def is_removed_component(tag: str | None, class_: str | None, removed_components: RemovedComponents | None) -> bool:
        """Whether an element with this tag name and class attribute is dropped."""

    @staticmethod
    def check_list_in_substring(message: str, check_list: list[str]) -> bool:
        """
        Whether an entry of `check_list` equals one of the white-space separated words of `message`.
        """
