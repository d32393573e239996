"""Model invocation: language-model and embedding invokers built from a model id
and credentials, prompt builders, request processors, outputs and attachments.

``vorn_inference.testing`` holds scriptable invokers for tests.
"""

from vorn_core.lazy_exports import lazy_exports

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


__getattr__, __dir__ = lazy_exports(globals(), _EXPORTS)
