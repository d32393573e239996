PNG_SIGNATURE: bytes = ...

def prepare_image_bytes_for_pil(image_bytes: bytes) -> bytes:
    """
    Returns image bytes that the imaging library can open: the input itself when it opens, else a PNG input without its zTXt chunks when that copy opens. Raises the library's error otherwise.
    """
