"""Tests of the vorn_core stand-in package."""

from __future__ import annotations

import asyncio
import contextvars
import logging
import threading

import pytest
from pydantic import ValidationError

from vorn_core.concurrency import parallel_gather, syncify
from vorn_core.schema import Chunk
from vorn_core.schema.graph import Edge, Node
from vorn_core.schema.multimodal import Media, MediaContentType, MediaType
from vorn_core.utils.retry import RetryConfig

# Generous bound so a broken implementation fails instead of hanging.
GUARD = 5.0


# --- logging -------------------------------------------------------------


def test_logger_manager_is_exposed_at_all_import_paths() -> None:
    from vorn_core.logging import LoggerManager as from_logging
    from vorn_core.utils import LoggerManager as from_utils
    from vorn_core.utils.logger_manager import LoggerManager

    assert from_logging is LoggerManager
    assert from_utils is LoggerManager


def test_logger_records_reach_caplog(caplog: pytest.LogCaptureFixture) -> None:
    from vorn_core.utils.logger_manager import LoggerManager

    logger = LoggerManager().get_logger("vorn_tavrine.test.logger")
    assert logger is logging.getLogger("vorn_tavrine.test.logger")
    assert logger.propagate

    with caplog.at_level(logging.DEBUG, logger="vorn_tavrine.test.logger"):
        logger.debug("debug %d", 1)
        logger.warning("warn")
        try:
            raise RuntimeError("boom")
        except RuntimeError:
            logger.exception("failed")
        logger.log(logging.ERROR, "via log")

    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.DEBUG, "debug 1"),
        (logging.WARNING, "warn"),
        (logging.ERROR, "failed"),
        (logging.ERROR, "via log"),
    ]
    assert caplog.records[2].exc_info is not None


# --- syncify -------------------------------------------------------------

request_id: contextvars.ContextVar[str] = contextvars.ContextVar("request_id", default="-")


async def describe(a: int, b: int = 0, *, scale: int = 1) -> dict[str, object]:
    await asyncio.sleep(0)
    return {
        "value": (a + b) * scale,
        "thread": threading.get_ident(),
        "loop": id(asyncio.get_running_loop()),
        "request_id": request_id.get(),
    }


async def fail(message: str) -> None:
    await asyncio.sleep(0)
    raise KeyError(message)


def test_syncify_without_running_loop_runs_in_calling_thread() -> None:
    blocking = syncify(describe)
    result = blocking(2, 3, scale=10)
    assert result["value"] == 50
    assert result["thread"] == threading.get_ident()
    assert blocking.__name__ == "describe"
    # A fresh loop per call, so repeated calls do not trip over a closed loop.
    assert blocking(1)["value"] == 1


def test_syncify_inside_running_loop_uses_worker_thread() -> None:
    blocking = syncify(describe)

    async def caller() -> tuple[dict[str, object], int, int]:
        request_id.set("req-7")
        # Called synchronously from within the running loop's thread.
        return blocking(4, b=1), threading.get_ident(), id(asyncio.get_running_loop())

    result, caller_thread, caller_loop = asyncio.run(asyncio.wait_for(caller(), GUARD))
    assert result["value"] == 5
    assert result["thread"] != caller_thread
    assert result["loop"] != caller_loop
    assert result["request_id"] == "req-7"


def test_syncify_propagates_errors_in_and_outside_a_loop() -> None:
    blocking = syncify(fail)
    with pytest.raises(KeyError, match="outside"):
        blocking("outside")

    async def caller() -> None:
        blocking("inside")

    with pytest.raises(KeyError, match="inside"):
        asyncio.run(caller())


# --- parallel_gather -----------------------------------------------------


def test_parallel_gather_runs_concurrently_and_keeps_argument_order() -> None:
    async def main() -> list[object]:
        first_may_finish = asyncio.Event()
        second_may_finish = asyncio.Event()
        finished: list[str] = []

        # Each awaitable waits for one listed after it, so they can only all
        # complete if they run at the same time; completion order is reversed.
        async def first() -> str:
            await first_may_finish.wait()
            finished.append("first")
            return "a"

        async def second() -> int:
            await second_may_finish.wait()
            finished.append("second")
            first_may_finish.set()
            return 2

        async def third() -> dict[str, int]:
            finished.append("third")
            second_may_finish.set()
            return {"c": 3}

        results = await asyncio.wait_for(parallel_gather(first(), second(), third()), GUARD)
        assert finished == ["third", "second", "first"]
        return results

    assert asyncio.run(main()) == ["a", 2, {"c": 3}]


def test_parallel_gather_accepts_tasks_and_nothing() -> None:
    async def main() -> tuple[list[object], list[object]]:
        task = asyncio.ensure_future(asyncio.sleep(0, result="t"))
        return await parallel_gather(task, asyncio.sleep(0, result="c")), await parallel_gather()

    assert asyncio.run(main()) == (["t", "c"], [])


def test_parallel_gather_raises_first_error_and_cancels_the_rest() -> None:
    async def main() -> None:
        never = asyncio.Event()
        sibling_cancelled = False

        async def blocked() -> None:
            nonlocal sibling_cancelled
            try:
                await never.wait()
            except asyncio.CancelledError:
                sibling_cancelled = True
                raise

        async def broken() -> None:
            await asyncio.sleep(0)
            raise ValueError("bad input")

        with pytest.raises(ValueError, match="bad input"):
            await asyncio.wait_for(parallel_gather(blocked(), broken()), GUARD)
        assert sibling_cancelled

    asyncio.run(main())


# --- RetryConfig ---------------------------------------------------------


def test_retry_config_defaults() -> None:
    config = RetryConfig()
    assert (config.max_retries, config.base_delay, config.max_delay) == (3, 1.0, 60.0)
    assert config.jitter is True
    assert config.timeout is None
    assert config.retry_on_exceptions == (Exception,)


@pytest.mark.parametrize(
    "field, value",
    [
        ("max_retries", -1),
        ("max_retries", 1.5),
        ("base_delay", -0.1),
        ("max_delay", -1),
        ("timeout", 0),
        ("timeout", -5),
        ("retry_on_exceptions", [ValueError, int]),
        ("retry_on_exceptions", ["ValueError"]),
    ],
)
def test_retry_config_rejects_invalid_values(field: str, value: object) -> None:
    with pytest.raises(ValidationError):
        RetryConfig(**{field: value})
    with pytest.raises(ValidationError):
        RetryConfig.model_validate({field: value})


def test_retry_config_validate_and_copy() -> None:
    config = RetryConfig.model_validate(
        {"max_retries": 0, "base_delay": 0, "timeout": 2.5, "retry_on_exceptions": [TimeoutError, OSError]}
    )
    assert config.max_retries == 0
    assert config.timeout == 2.5
    assert config.retry_on_exceptions == (TimeoutError, OSError)
    assert RetryConfig(retry_on_exceptions=ConnectionError).retry_on_exceptions == (ConnectionError,)

    copy = config.model_copy(update={"max_retries": 5, "jitter": False})
    assert (copy.max_retries, copy.jitter, copy.timeout) == (5, False, 2.5)
    assert (config.max_retries, config.jitter) == (0, True)

    with pytest.raises(ValidationError):
        config.max_delay = -1


# --- schemas -------------------------------------------------------------


def test_chunk_node_edge_metadata_defaults_are_independent() -> None:
    a, b = Chunk(id="1", content="x"), Chunk(id="2", content="y")
    a.metadata["page"] = 1
    assert b.metadata == {}

    node = Node(id="n1", type="Person")
    edge = Edge(type="KNOWS", source_id="n1", target_id="n2", source_type="Person", target_type="Person")
    node.metadata["k"] = "v"
    assert edge.metadata == {}
    assert Node(id="n2", type="Person").metadata == {}
    assert edge.model_dump() == {
        "type": "KNOWS",
        "source_id": "n1",
        "target_id": "n2",
        "source_type": "Person",
        "target_type": "Person",
        "metadata": {},
    }


def test_schema_requires_text_fields() -> None:
    with pytest.raises(ValidationError):
        Chunk(id="1")  # type: ignore[call-arg]
    with pytest.raises(ValidationError):
        Edge(type="KNOWS", source_id="n1", target_id="n2")  # type: ignore[call-arg]


def test_media_ids_are_distinct_and_dump_is_keyed() -> None:
    fields = {"media_type": MediaType.IMAGE, "media_content": "aGVsbG8=", "media_content_type": MediaContentType.BASE64}
    records = [Media(**fields) for _ in range(50)]
    ids = {m.media_id for m in records}
    assert len(ids) == 50
    assert all(isinstance(i, str) and i for i in ids)

    dumped = records[0].model_dump()
    assert list(dumped)[0] == "media_id"
    assert {"media_id", "media_type", "media_content", "media_content_type"} <= dumped.keys()
    assert dumped["media_type"] == MediaType.IMAGE == "image"
    assert dumped["media_content_type"] == MediaContentType.BASE64 == "base64"
    assert records[0].model_dump(mode="json")["media_type"] == "image"


def test_media_accepts_given_id_and_plain_strings() -> None:
    media = Media(media_id="fixed", media_type="video", media_content="https://example.invalid/v.mp4", media_content_type="url")
    assert media.media_id == "fixed"
    assert media.media_type is MediaType.VIDEO
    assert media.media_content_type is MediaContentType.URL
    assert Media.model_validate(media.model_dump()) == media

    with pytest.raises(ValidationError):
        Media(media_type="hologram", media_content="x", media_content_type="url")
    with pytest.raises(ValidationError):
        Media(media_type="image", media_content="x", media_content_type="ftp")

