"""Model invocation: language-model and embedding invokers built from a model id
and credentials, prompt builders, request processors, outputs and attachments.

``vorn_inference.testing`` holds scriptable invokers for tests.
"""

from vorn_inference.em_invoker import BaseEMInvoker, build_em_invoker
from vorn_inference.lm_invoker import BaseLMInvoker, build_lm_invoker
from vorn_inference.prompt_builder import PromptBuilder
from vorn_inference.request_processor import LMRequestProcessor
from vorn_inference.schema import Attachment, LMOutput, ModelId, Vector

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
