"""Image-to-caption converters."""

import importlib

_EXPORTS = {
    "BaseImageToCaption": "vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption",
    "LMBasedImageToCaption": "vorn_multimodal.modality_converter.image_to_text.image_to_caption.lm_based_image_to_caption",
}

__all__ = ["BaseImageToCaption", "LMBasedImageToCaption"]


def __getattr__(name: str):
    # Each name is imported from its module when first read: importing the
    # package imports none of its modules, so a thread never holds the
    # package's import lock while it waits for a module that another thread,
    # importing it directly, holds while it waits for the package.
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
