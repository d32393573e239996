"""Compliance generator under a scripted model: python bench/bench_compliance.py [chunks] [latency_ms] [repeats].

`IDRegulationComplianceDataGenerator` over `chunks` eligible article chunks
(default 1,000) with both sub-extractors and a scripted model that answers
every request after `latency_ms` (default 50). For several concurrency
limits: the wall time against the ideal (chunks x 2 calls / limit x latency),
the overhead per call ((wall - ideal) / calls) and the most requests the
model saw in flight. Beside it, on the same model and limit, a bare asyncio
batch of the same requests (one task per call under a semaphore), so the
generator's own share shows.
"""

from __future__ import annotations

import asyncio
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from timing import best_of  # noqa: E402
from vorn_inference import LMRequestProcessor, PromptBuilder, build_lm_invoker  # noqa: E402
from vorn_inference.testing import Reply, ScriptedLMInvoker  # noqa: E402
from vorn_tavrine.data_generator.regulation.compliance import (  # noqa: E402
    ConceptExtractionOutput,
    IDRegulationComplianceDataGenerator,
    ObligationExtractionOutput,
)

CONCEPTS = {"concepts": [{"name": "Bank", "type": "entity", "description": "subjek kewajiban"}],
            "concept_relationships": []}
OBLIGATIONS = {"obligations": [{"obligation_name": "Kewajiban Pelaporan", "subject": "Bank", "object": "laporan",
                                "modality": "obligation", "domain_labels": ["pelaporan"]}]}


def chunks(n: int) -> list[dict]:
    return [{"text": f"Pasal {i}\nBank wajib menyampaikan laporan kepada OJK setiap bulan. " * 3,
             "structure": "article",
             "metadata": {"section_type": "body", "article": str(i), "regulation_id": "POJK 1/2024"}}
            for i in range(n)]


def respond(call):
    return Reply(structured_output=OBLIGATIONS if call.user.startswith("{") else CONCEPTS)


def bare_batch(model_id: str, items: list[dict], limit: int) -> None:
    concept = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="{article_text}"),
                                 lm_invoker=build_lm_invoker(model_id=model_id,
                                                             config={"response_schema": ConceptExtractionOutput}))
    obligation = LMRequestProcessor(prompt_builder=PromptBuilder(system_template="S", user_template="{payload}"),
                                    lm_invoker=build_lm_invoker(model_id=model_id,
                                                                config={"response_schema": ObligationExtractionOutput}))

    async def run() -> None:
        semaphore = asyncio.Semaphore(limit)

        async def one(coro_fn, **values):
            async with semaphore:
                return await coro_fn(**values)

        calls = []
        for item in items:
            calls.append(one(concept.process, article_text=item["text"]))
            calls.append(one(obligation.process, payload=json.dumps({"article_text": item["text"]})))
        await asyncio.gather(*calls)

    asyncio.run(run())


def main() -> None:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    latency = (float(sys.argv[2]) if len(sys.argv) > 2 else 50.0) / 1000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    items = chunks(n)
    calls = 2 * n
    print(f"{n} chunks, {calls} calls, scripted latency {latency * 1000:.0f} ms, best of {repeats}")
    print(f"{'limit':>6} {'ideal s':>8} {'wall s':>8} {'x ideal':>8} {'us/call':>8} {'in flight':>9} {'bare s':>8}")
    for limit in (10, 50, 200):
        invoker = ScriptedLMInvoker(respond=respond, delay=latency).register(f"bench-compliance-{limit}")
        model = f"scripted/bench-compliance-{limit}"
        generator = IDRegulationComplianceDataGenerator(model, max_concurrent_requests=limit)
        wall, out = best_of(repeats, lambda: generator.generate(items))
        assert len(out) == n and out[0]["metadata"]["extractions"]["extraction_meta"]["obligation_status"] == "success"
        in_flight = invoker.max_in_flight
        bare, _ = best_of(repeats, lambda: bare_batch(model, items, limit))
        ideal = calls / limit * latency
        print(f"{limit:>6} {ideal:>8.2f} {wall:>8.2f} {wall / ideal:>8.2f} {(wall - ideal) / calls * 1e6:>8.0f} "
              f"{in_flight:>9} {bare:>8.2f}")
    invoker = ScriptedLMInvoker(respond=respond).register("bench-compliance-0")
    generator = IDRegulationComplianceDataGenerator("scripted/bench-compliance-0", max_concurrent_requests=10)
    wall, _ = best_of(repeats, lambda: generator.generate(items))
    bare, _ = best_of(repeats, lambda: bare_batch("scripted/bench-compliance-0", items, 10))
    print(f"zero latency: {wall / calls * 1e6:.0f} us per call (bare batch {bare / calls * 1e6:.0f} us)")


if __name__ == "__main__":
    main()
