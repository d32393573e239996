def create_folder(folder_path: object | None) -> None:
    """
    Creates the folder with its missing parents unless something exists at the path.
    """

def create_full_path(dir_path: object | None, filename: object | None, file_extension: object | None) -> object:
    """Joins the folder with `filename.file_extension`."""

def save_to_json(elements: object | None, folder_path: object | None, file_name: object | None) -> object:
    """
    Writes the value as JSON (indent 4, ASCII) to `folder_path/file_name.json` and returns the path.
    """

def save_to_csv(elements: object | None, folder_path: object | None, file_name: object | None) -> None:
    """Writes the mappings as a CSV table to `folder_path/file_name.csv`."""

def save_file(content: object | None, filename: object | None) -> None:
    """Writes the text to the file as UTF-8, unchanged."""

def read_json_file(file_path: object | None) -> object:
    """Reads one JSON value from a UTF-8 file."""
