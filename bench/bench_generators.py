"""LLM generators under a scripted model: python bench/bench_generators.py [targets] [latency_ms] [repeats].

The LLM-derived element generator over one chain of `targets` chunks (every
chunk a target) with a scripted model that answers each request after
`latency_ms` (default 1,000 targets, 50 ms). For several concurrency limits:
the wall time against the ideal (ceil(targets / limit) x latency), the
overhead per element ((wall - ideal) / targets), and the most requests the
model saw in flight. Beside it, on the same scripted model and limit, a bare
asyncio batch (one task per text under a semaphore, nothing else), so the
generator's own share shows; and the text rewrite generator on the same
elements. A zero-latency run gives the per-element cost without waiting.
"""

from __future__ import annotations

import asyncio
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_inference import LMRequestProcessor, PromptBuilder, build_lm_invoker  # noqa: E402
from vorn_inference.testing import ScriptedLMInvoker  # noqa: E402
from vorn_tavrine.data_generator import (  # noqa: E402
    ChunkRelationMetadataDataGenerator,
    LLMDerivedElementDataGenerator,
    LLMTextRewriteDataGenerator,
)

META = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00", "page_number": 1}


def make_chain(n: int) -> list[dict]:
    elements = [{"text": f"Paragraph {i}: " + "lorem ipsum dolor sit amet " * 8, "structure": "paragraph",
                 "metadata": dict(META)} for i in range(n)]
    return ChunkRelationMetadataDataGenerator().generate(elements, file_id="bench")


def bare_batch(model_id: str, texts: list[str], limit: int) -> None:
    processor = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="Derive: {text}"),
                                   lm_invoker=build_lm_invoker(model_id=model_id))

    async def run() -> None:
        semaphore = asyncio.Semaphore(limit)

        async def one(text: str):
            async with semaphore:
                return await processor.process(text=text)

        await asyncio.gather(*[one(t) for t in texts])

    asyncio.run(run())


def main() -> None:
    targets = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    latency = (float(sys.argv[2]) if len(sys.argv) > 2 else 50.0) / 1000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    elements = make_chain(targets)
    texts = [e["text"] for e in elements]

    print(f"{targets} targets, scripted latency {latency * 1000:.0f} ms, best of {repeats}")
    print(f"{'limit':>6} {'ideal s':>8} {'derive s':>9} {'x ideal':>8} {'over/el ms':>10} {'max in flight':>13} "
          f"{'bare s':>7} {'rewrite s':>9}")
    for limit in (25, 100, 1000):
        invoker = ScriptedLMInvoker(respond=lambda call: "Derived: " + call.user[:40], delay=latency).register("bench")
        gen = LLMDerivedElementDataGenerator(enabled=True, derivation_kind="summary", system_prompt="S",
                                             user_prompt="Derive: {text}", model_id="scripted/bench",
                                             max_concurrent_requests=limit)
        wall, out = best_of(repeats, lambda: gen.generate(elements))
        assert len(out) == 2 * targets, len(out)
        in_flight = invoker.max_in_flight
        bare, _ = best_of(repeats, lambda: bare_batch("scripted/bench", texts, limit))
        rewrite = LLMTextRewriteDataGenerator(default_model_id="scripted/bench", max_concurrent_requests=limit)
        rewrite_wall, _ = best_of(repeats, lambda: rewrite.generate(elements))
        ideal = math.ceil(targets / limit) * latency
        print(f"{limit:>6} {ideal:>8.3f} {wall:>9.3f} {wall / ideal:>8.3f} {(wall - ideal) / targets * 1000:>10.3f} "
              f"{in_flight:>13} {bare:>7.3f} {rewrite_wall:>9.3f}")

    ScriptedLMInvoker(respond=lambda call: "Derived", delay=0.0).register("bench")
    gen = LLMDerivedElementDataGenerator(enabled=True, derivation_kind="summary", system_prompt="S",
                                         user_prompt="Derive: {text}", model_id="scripted/bench")
    wall, _ = best_of(repeats, lambda: gen.generate(elements))
    bare, _ = best_of(repeats, lambda: bare_batch("scripted/bench", texts, 25))
    print(f"zero latency: derive {wall * 1000:.1f} ms ({wall / targets * 1e6:.1f} us/element), bare batch "
          f"{bare * 1000:.1f} ms ({bare / targets * 1e6:.1f} us/element), generator's own share "
          f"{(wall - bare) / targets * 1e6:.1f} us/element")


if __name__ == "__main__":
    main()
