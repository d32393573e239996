"""Language-model invokers and the builder that picks one from a model id."""

from __future__ import annotations

import asyncio
import random
from collections.abc import Callable, Mapping
from typing import Any

from vorn_core.utils.retry import RetryConfig

from vorn_inference.schema import Attachment, LMOutput, ModelId

__all__ = ["BaseLMInvoker", "RemoteLMInvoker", "build_lm_invoker", "register_lm_provider"]

Messages = list[tuple[str, str]]

# Invoker options accepted in `config`.
_CONFIG_KEYS = ("retry_config", "default_hyperparameters", "response_schema")

# No retries unless the caller configures them.
_NO_RETRY = RetryConfig(max_retries=0)


def _retry_config(value: Any) -> RetryConfig:
    if value is None:
        return _NO_RETRY
    if isinstance(value, RetryConfig):
        return value
    if isinstance(value, Mapping):
        return RetryConfig(**value)
    raise TypeError(f"retry_config must be a RetryConfig or a mapping, got {type(value).__name__}")


class BaseLMInvoker:
    """Sends one request to a language model and returns its ``LMOutput``.

    Subclasses implement ``_invoke``; ``invoke`` adds the per-attempt time
    limit and the retries of the invoker's ``RetryConfig``.
    """

    def __init__(
        self,
        model_id: ModelId,
        *,
        retry_config: RetryConfig | Mapping[str, Any] | None = None,
        default_hyperparameters: Mapping[str, Any] | None = None,
        response_schema: type | None = None,
    ) -> None:
        self.model_id = model_id
        self.retry_config = _retry_config(retry_config)
        if default_hyperparameters is not None and not isinstance(default_hyperparameters, Mapping):
            raise TypeError("default_hyperparameters must be a mapping")
        self.default_hyperparameters = dict(default_hyperparameters or {})
        self.response_schema = response_schema

    async def invoke(
        self,
        messages: Messages,
        extra_contents: list[Attachment] | None = None,
        hyperparameters: Mapping[str, Any] | None = None,
    ) -> LMOutput:
        """Run the request, retrying the exceptions the retry settings name."""
        params = {**self.default_hyperparameters, **(hyperparameters or {})}
        retry = self.retry_config
        attempt = 0
        while True:
            try:
                call = self._invoke(messages, list(extra_contents or []), params)
                if retry.timeout is not None:
                    return await asyncio.wait_for(call, retry.timeout)
                return await call
            except retry.retry_on_exceptions:
                if attempt >= retry.max_retries:
                    raise
                delay = min(retry.max_delay, retry.base_delay * (2**attempt))
                if retry.jitter:
                    delay *= random.uniform(0.5, 1.0)
                attempt += 1
                await asyncio.sleep(delay)

    async def _invoke(self, messages: Messages, extra_contents: list[Attachment], hyperparameters: dict[str, Any]) -> LMOutput:
        raise NotImplementedError

    def __repr__(self) -> str:
        return f"{type(self).__name__}(model_id={str(self.model_id)!r})"


class RemoteLMInvoker(BaseLMInvoker):
    """A hosted provider's model. This installation has no route to hosted
    providers, so every request fails with ``ConnectionError``; the invoker
    holds its credentials but never shows them."""

    def __init__(self, model_id: ModelId, credentials: str | Mapping[str, Any] | None, **config: Any) -> None:
        super().__init__(model_id, **config)
        self._credentials = credentials

    @property
    def has_credentials(self) -> bool:
        return self._credentials is not None

    async def _invoke(self, messages: Messages, extra_contents: list[Attachment], hyperparameters: dict[str, Any]) -> LMOutput:
        raise ConnectionError(f"Provider '{self.model_id.provider}' cannot be reached from this installation.")


ProviderFactory = Callable[..., BaseLMInvoker]

_PROVIDERS: dict[str, ProviderFactory] = {}


def register_lm_provider(provider: str, factory: ProviderFactory) -> None:
    """Make ``build_lm_invoker`` build invokers of ``provider`` with ``factory``.

    The factory is called as ``factory(model_id, credentials, **config)``.
    """
    _PROVIDERS[provider] = factory


for _name in ("google", "openai", "anthropic", "azure-openai", "bedrock", "openrouter"):
    register_lm_provider(_name, RemoteLMInvoker)


def _check_credentials(provider: str, credentials: Any) -> None:
    if credentials is None or isinstance(credentials, str):
        return
    if isinstance(credentials, Mapping):
        if "api_key" in credentials and not isinstance(credentials["api_key"], str):
            raise ValueError(f"The 'api_key' credential for provider '{provider}' must be a string.")
        return
    raise TypeError(f"credentials must be an API-key string or a mapping, got {type(credentials).__name__}")


def build_lm_invoker(
    model_id: str | ModelId,
    credentials: str | Mapping[str, Any] | None = None,
    config: Mapping[str, Any] | None = None,
) -> BaseLMInvoker:
    """Build the invoker for ``model_id`` (``"provider/model"`` or a ``ModelId``).

    ``credentials`` is an API key or a mapping of provider credentials (none:
    the provider's own defaults apply). ``config`` holds invoker options:
    ``retry_config``, ``default_hyperparameters`` and ``response_schema``.
    An unknown provider, option or credential form raises; no error text
    holds a credential.
    """
    model = ModelId.parse(model_id)
    factory = _PROVIDERS.get(model.provider)
    if factory is None:
        known = ", ".join(sorted(_PROVIDERS))
        raise ValueError(f"Unknown model provider '{model.provider}' in model id '{model}'. Known providers: {known}.")
    if config is not None and not isinstance(config, Mapping):
        raise TypeError(f"config must be a mapping, got {type(config).__name__}")
    options = dict(config or {})
    unknown = [key for key in options if key not in _CONFIG_KEYS]
    if unknown:
        raise ValueError(f"Unknown invoker config key(s): {', '.join(map(str, unknown))}.")
    _check_credentials(model.provider, credentials)
    return factory(model, credentials, **options)
