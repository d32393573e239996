from typing import Any


def create_folder(folder_path: str) -> None:
    """
    Creates the folder with its missing parents unless something exists at the path.
    """

def create_full_path(dir_path: str, filename: str, file_extension: str) -> str:
    """Joins the folder with `filename.file_extension`."""

def save_to_json(elements: Any, folder_path: str, file_name: str) -> str:
    """
    Writes the value as JSON (indent 4, ASCII) to `folder_path/file_name.json` and returns the path.
    """

def save_to_csv(elements: list[dict[str, Any]], folder_path: str, file_name: str) -> None:
    """Writes the mappings as a CSV table to `folder_path/file_name.csv`."""

def save_file(content: str, filename: str) -> None:
    """Writes the text to the file as UTF-8, unchanged."""

def read_json_file(file_path: str) -> Any:
    """Reads one JSON value from a UTF-8 file."""
