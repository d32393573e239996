"""Model invocation: language-model and embedding invokers built from a model id
and credentials, prompt builders, request processors, outputs and attachments.

``vorn_inference.testing`` holds scriptable invokers for tests.
"""

import importlib

_EXPORTS = {
    "BaseEMInvoker": "vorn_inference.em_invoker",
    "build_em_invoker": "vorn_inference.em_invoker",
    "BaseLMInvoker": "vorn_inference.lm_invoker",
    "build_lm_invoker": "vorn_inference.lm_invoker",
    "PromptBuilder": "vorn_inference.prompt_builder",
    "LMRequestProcessor": "vorn_inference.request_processor",
    "Attachment": "vorn_inference.schema",
    "LMOutput": "vorn_inference.schema",
    "ModelId": "vorn_inference.schema",
    "Vector": "vorn_inference.schema",
}

__version__ = "0.1.0"

__all__ = [
    "Attachment",
    "BaseEMInvoker",
    "BaseLMInvoker",
    "LMOutput",
    "LMRequestProcessor",
    "ModelId",
    "PromptBuilder",
    "Vector",
    "__version__",
    "build_em_invoker",
    "build_lm_invoker",
]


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
