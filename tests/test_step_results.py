"""Results of host-replaced steps that have another shape than the library's:
a Python error or the right result, never a crash."""

from __future__ import annotations

import pytest
from capped import assert_survives, run_capped

CASES = {
    "pipeline-attribute-table": """
        from vorn_tavrine.loader import PipelineLoader
        class Table(dict):
            def items(self):
                return [[k, v] for k, v in super().items()]
        class Odd:
            @property
            def __dict__(self):
                return Table(colour="red")
        class Loader:
            def __init__(self):
                self.option = Odd()
        pipeline = PipelineLoader()
        pipeline.add_loader(Loader())
        print(pipeline._get_pipeline_loader_cache_key_prefix())
    """,
    "indexer-signature-step": """
        from vorn_tavrine.indexer import utils
        utils._get_signature_and_valid_params = lambda target: [None, {"a"}]
        print(utils.filter_kwargs_by_signature(lambda a: a, {"a": 1}))
    """,
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_step_result_of_another_shape_is_not_a_crash(name):
    result = run_capped(CASES[name], timeout=60)
    assert_survives(result)
