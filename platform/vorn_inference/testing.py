"""Scriptable invokers for tests and benchmarks.

``ScriptedLMInvoker`` answers each request from a script keyed by text (an
answer, a delay, an error, an empty answer), records every call and counts
the requests in flight, so that a concurrency bound can be measured.
``ScriptedEMInvoker`` embeds like the hashing invoker and can be told to fail.

Both can be registered under a name and are then what ``build_lm_invoker`` /
``build_em_invoker`` return for the model id ``"scripted/{name}"``.
"""

from __future__ import annotations

import asyncio
import contextlib
import copy
import threading
import time
from collections.abc import Callable, Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any

from vorn_inference import em_invoker as _em
from vorn_inference import lm_invoker as _lm
from vorn_inference.schema import Attachment, LMOutput, ModelId, Vector

__all__ = ["BuildCall", "LMCall", "Reply", "ScriptedEMInvoker", "ScriptedLMInvoker"]

_UNSET: Any = object()


@dataclass(frozen=True)
class Reply:
    """One scripted answer.

    ``text`` is the answer text; ``delay`` seconds pass before it comes back
    (or before ``error`` is raised: an exception instance or class);
    ``result``, when given, is returned as it is instead of an ``LMOutput``.
    """

    text: str = ""
    delay: float = 0.0
    error: BaseException | type[BaseException] | None = None
    structured_output: Any = None
    result: Any = _UNSET

    @classmethod
    def empty(cls, delay: float = 0.0) -> Reply:
        return cls(text="", delay=delay)

    @classmethod
    def fail(cls, error: BaseException | type[BaseException] = RuntimeError("scripted failure"), delay: float = 0.0) -> Reply:
        return cls(error=error, delay=delay)


Scripted = Reply | str | BaseException | type[BaseException]


def _as_reply(value: Scripted) -> Reply:
    if isinstance(value, Reply):
        return value
    if isinstance(value, str):
        return Reply(text=value)
    if isinstance(value, BaseException) or (isinstance(value, type) and issubclass(value, BaseException)):
        return Reply(error=value)
    raise TypeError(f"cannot script a reply from {type(value).__name__}")


@dataclass
class LMCall:
    """One request as the invoker received it."""

    messages: list[tuple[str, str]]
    extra_contents: list[Attachment]
    hyperparameters: dict[str, Any]
    model_id: str
    started: float = 0.0
    finished: float | None = None
    in_flight_at_start: int = 0

    @property
    def system(self) -> str | None:
        return next((content for role, content in self.messages if role == "system"), None)

    @property
    def user(self) -> str:
        return next((content for role, content in reversed(self.messages) if role == "user"), "")


@dataclass
class BuildCall:
    """One ``build_*_invoker`` call that returned this scripted invoker."""

    model_id: str
    credentials: Any
    config: dict[str, Any]


@dataclass
class _Stats:
    lock: threading.Lock = field(default_factory=threading.Lock)
    calls: list[LMCall] = field(default_factory=list)
    builds: list[BuildCall] = field(default_factory=list)
    in_flight: int = 0
    max_in_flight: int = 0


class ScriptedLMInvoker(_lm.BaseLMInvoker):
    """A language model that answers from a script.

    ``replies`` maps a text to its reply; a request is answered by the reply
    whose text equals the user message, else by the longest text contained in
    it, else by ``respond(call)`` when given, else by ``default`` (by default
    the user message itself). Every reply waits ``delay`` seconds on top of its
    own delay.
    """

    def __init__(
        self,
        replies: Mapping[str, Scripted] | None = None,
        *,
        respond: Callable[[LMCall], Scripted] | None = None,
        default: Scripted | None = None,
        delay: float = 0.0,
        model_id: str | ModelId = "scripted/test",
        **config: Any,
    ) -> None:
        super().__init__(ModelId.parse(model_id), **config)
        self.replies = {key: _as_reply(value) for key, value in (replies or {}).items()}
        self.respond = respond
        self.default = None if default is None else _as_reply(default)
        self.delay = delay
        self._stats = _Stats()

    # --- what was seen -------------------------------------------------

    @property
    def calls(self) -> list[LMCall]:
        with self._stats.lock:
            return list(self._stats.calls)

    @property
    def builds(self) -> list[BuildCall]:
        with self._stats.lock:
            return list(self._stats.builds)

    @property
    def in_flight(self) -> int:
        return self._stats.in_flight

    @property
    def max_in_flight(self) -> int:
        return self._stats.max_in_flight

    @property
    def user_messages(self) -> list[str]:
        return [call.user for call in self.calls]

    def reset(self) -> None:
        with self._stats.lock:
            self._stats.calls.clear()
            self._stats.builds.clear()
            self._stats.max_in_flight = self._stats.in_flight

    # --- answering -----------------------------------------------------

    def _reply_for(self, call: LMCall) -> Reply:
        user = call.user
        if user in self.replies:
            return self.replies[user]
        contained = [key for key in self.replies if key and key in user]
        if contained:
            return self.replies[max(contained, key=len)]
        if self.respond is not None:
            return _as_reply(self.respond(call))
        if self.default is not None:
            return self.default
        return Reply(text=user)

    async def _invoke(self, messages, extra_contents, hyperparameters) -> LMOutput:
        stats = self._stats
        call = LMCall(list(messages), list(extra_contents), dict(hyperparameters), str(self.model_id))
        with stats.lock:
            stats.in_flight += 1
            stats.max_in_flight = max(stats.max_in_flight, stats.in_flight)
            call.in_flight_at_start = stats.in_flight
            call.started = time.perf_counter()
            stats.calls.append(call)
        try:
            reply = self._reply_for(call)
            wait = self.delay + reply.delay
            if wait > 0:
                await asyncio.sleep(wait)
            if reply.error is not None:
                raise reply.error
            if reply.result is not _UNSET:
                return reply.result
            return LMOutput(text=reply.text, structured_output=reply.structured_output)
        finally:
            with stats.lock:
                stats.in_flight -= 1
                call.finished = time.perf_counter()

    # --- registration --------------------------------------------------

    def configured(self, model_id: ModelId, credentials: Any, config: Mapping[str, Any]) -> ScriptedLMInvoker:
        """A copy with the given invoker options that shares the script and the records."""
        clone = copy.copy(self)
        _lm.BaseLMInvoker.__init__(clone, model_id, **config)
        with self._stats.lock:
            self._stats.builds.append(BuildCall(str(model_id), credentials, dict(config)))
        return clone

    def register(self, name: str) -> ScriptedLMInvoker:
        """Answer ``build_lm_invoker(model_id="scripted/{name}")`` with this invoker."""
        _SCRIPTED_LM[name] = self
        return self

    @contextlib.contextmanager
    def registered(self, name: str) -> Iterator[ScriptedLMInvoker]:
        self.register(name)
        try:
            yield self
        finally:
            _SCRIPTED_LM.pop(name, None)


class ScriptedEMInvoker(_em.HashingEMInvoker):
    """Hashing embeddings that can be told to fail.

    ``fail_on``: texts whose presence in a request makes it raise ``error``;
    ``fail_times``: the first so many requests raise ``error``; ``delay``:
    seconds each request takes. ``calls`` records the texts of every request.
    """

    def __init__(
        self,
        *,
        dimension: int = _em.DEFAULT_DIMENSION,
        fail_on: set[str] | frozenset[str] = frozenset(),
        fail_times: int = 0,
        error: BaseException | type[BaseException] = ConnectionError("scripted embedding failure"),
        delay: float = 0.0,
        model_id: str | ModelId = "scripted/test",
    ) -> None:
        super().__init__(ModelId.parse(model_id), None, dimension)
        self.fail_on = frozenset(fail_on)
        self.fail_times = fail_times
        self.error = error
        self.delay = delay
        self._lock = threading.Lock()
        self.calls: list[list[str]] = []
        self.builds: list[BuildCall] = []

    async def _invoke(self, texts: list[str]) -> list[Vector]:
        with self._lock:
            self.calls.append(list(texts))
            failing = len(self.calls) <= self.fail_times or any(text in self.fail_on for text in texts)
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        if failing:
            raise self.error
        return await super()._invoke(texts)

    def configured(self, model_id: ModelId, credentials: Any, config: Mapping[str, Any]) -> ScriptedEMInvoker:
        with self._lock:
            self.builds.append(BuildCall(str(model_id), credentials, dict(config)))
        if "dimension" in config and config["dimension"] != self.dimension:
            raise ValueError(f"this scripted invoker embeds into {self.dimension} dimensions")
        return self

    def register(self, name: str) -> ScriptedEMInvoker:
        """Answer ``build_em_invoker(model_id="scripted/{name}")`` with this invoker."""
        _SCRIPTED_EM[name] = self
        return self

    @contextlib.contextmanager
    def registered(self, name: str) -> Iterator[ScriptedEMInvoker]:
        self.register(name)
        try:
            yield self
        finally:
            _SCRIPTED_EM.pop(name, None)


_SCRIPTED_LM: dict[str, ScriptedLMInvoker] = {}
_SCRIPTED_EM: dict[str, ScriptedEMInvoker] = {}


def _lookup(table: Mapping[str, Any], model_id: ModelId) -> Any:
    invoker = table.get(model_id.name)
    if invoker is None:
        raise ValueError(f"No scripted invoker is registered under '{model_id.name}'.")
    return invoker


def _scripted_lm(model_id: ModelId, credentials: Any, **config: Any) -> ScriptedLMInvoker:
    return _lookup(_SCRIPTED_LM, model_id).configured(model_id, credentials, config)


def _scripted_em(model_id: ModelId, credentials: Any, **config: Any) -> ScriptedEMInvoker:
    return _lookup(_SCRIPTED_EM, model_id).configured(model_id, credentials, config)


_lm.register_lm_provider("scripted", _scripted_lm)
_em.register_em_provider("scripted", _scripted_em)
