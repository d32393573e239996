"""Embedding-model invokers.

Hosted embedding providers cannot be reached from this installation, so every
provider's invoker embeds locally and deterministically: the vector of a text
depends only on the text and the dimension. Words are hashed into the
dimensions (feature hashing) and the result is scaled to unit length, so texts
that share words lie close together and an identical text gives an identical
vector.
"""

from __future__ import annotations

import hashlib
import math
import re
from collections.abc import Mapping
from typing import Any

from vorn_inference.schema import ModelId, Vector

__all__ = ["BaseEMInvoker", "HashingEMInvoker", "build_em_invoker", "register_em_provider"]

DEFAULT_DIMENSION = 64

_WORD = re.compile(r"\w+", re.UNICODE)


class BaseEMInvoker:
    """Turns texts into vectors; ``invoke`` gives one vector per text, in order."""

    def __init__(self, model_id: ModelId, dimension: int = DEFAULT_DIMENSION) -> None:
        if not isinstance(dimension, int) or isinstance(dimension, bool) or dimension < 1:
            raise ValueError(f"dimension must be a positive integer, got {dimension!r}.")
        self.model_id = model_id
        self.dimension = dimension

    async def invoke(self, texts: list[str]) -> list[Vector]:
        if isinstance(texts, str) or not isinstance(texts, list | tuple):
            raise TypeError("invoke takes a list of strings")
        if not texts:
            raise ValueError("invoke needs at least one text.")
        for text in texts:
            if not isinstance(text, str):
                raise TypeError(f"every text must be a string, got {type(text).__name__}")
        return await self._invoke(list(texts))

    async def _invoke(self, texts: list[str]) -> list[Vector]:
        raise NotImplementedError

    def __repr__(self) -> str:
        return f"{type(self).__name__}(model_id={str(self.model_id)!r}, dimension={self.dimension})"


def _hash(token: str, salt: bytes) -> int:
    return int.from_bytes(hashlib.blake2b(token.encode("utf-8"), digest_size=8, key=salt).digest(), "big")


def embed(text: str, dimension: int, salt: bytes = b"") -> Vector:
    """The deterministic unit vector of ``text``."""
    values = [0.0] * dimension
    for word in _WORD.findall(text.lower()):
        h = _hash(word, salt)
        values[h % dimension] += 1.0 if (h >> 32) & 1 else -1.0
    # A small share from the whole text keeps different texts with the same
    # words apart and gives texts without words a vector of their own.
    h = _hash("\x00" + text, salt)
    values[h % dimension] += 0.25 if (h >> 32) & 1 else -0.25
    norm = math.sqrt(sum(v * v for v in values))
    return [v / norm for v in values]


class HashingEMInvoker(BaseEMInvoker):
    """Feature-hashing embeddings computed in process (see the module text)."""

    def __init__(self, model_id: ModelId, credentials: Any = None, dimension: int = DEFAULT_DIMENSION) -> None:
        super().__init__(model_id, dimension)
        self._credentials = credentials
        # Different models give different (but each deterministic) vectors.
        self._salt = hashlib.blake2b(str(model_id).encode("utf-8"), digest_size=16).digest()

    async def _invoke(self, texts: list[str]) -> list[Vector]:
        return [embed(text, self.dimension, self._salt) for text in texts]


_PROVIDERS: dict[str, Any] = {}


def register_em_provider(provider: str, factory: Any) -> None:
    """Make ``build_em_invoker`` build invokers of ``provider`` with
    ``factory(model_id, credentials, **config)``."""
    _PROVIDERS[provider] = factory


for _name in ("google", "openai", "azure-openai", "bedrock", "cohere", "voyage", "huggingface", "local"):
    register_em_provider(_name, HashingEMInvoker)


def build_em_invoker(
    model_id: str | ModelId,
    credentials: str | Mapping[str, Any] | None = None,
    config: Mapping[str, Any] | None = None,
) -> BaseEMInvoker:
    """Build the embedding invoker for ``model_id``.

    ``config`` may hold ``dimension`` (default 64). An unknown provider or
    option raises ``ValueError``; no error text holds a credential.
    """
    model = ModelId.parse(model_id)
    factory = _PROVIDERS.get(model.provider)
    if factory is None:
        known = ", ".join(sorted(_PROVIDERS))
        raise ValueError(f"Unknown embedding provider '{model.provider}' in model id '{model}'. Known providers: {known}.")
    if config is not None and not isinstance(config, Mapping):
        raise TypeError(f"config must be a mapping, got {type(config).__name__}")
    options = dict(config or {})
    unknown = [key for key in options if key != "dimension"]
    if unknown:
        raise ValueError(f"Unknown embedding invoker config key(s): {', '.join(map(str, unknown))}.")
    if credentials is not None and not isinstance(credentials, str | Mapping):
        raise TypeError(f"credentials must be an API-key string or a mapping, got {type(credentials).__name__}")
    return factory(model, credentials, **options)
