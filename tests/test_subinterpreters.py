"""The extension serves one interpreter of a process: another interpreter
(a subinterpreter) that imports it gets an ImportError that says so, and the
interpreter that loaded it keeps working, also after the other one is gone."""

from __future__ import annotations

import pytest
from capped import run_capped

# Each snippet prints what the subinterpreter's import gave and what the main
# interpreter's own call gave afterwards, one line each.
_SUB = '''
import _xxsubinterpreters as interpreters
sub = interpreters.create()
try:
    interpreters.run_string(sub, """
import tempfile
from vorn_tavrine.utils.file_utils import save_to_json
save_to_json([{"b": 2}], tempfile.mkdtemp(), "sub")
""")
    print("sub: imported")
except interpreters.RunFailedError as exc:
    print("sub:", exc)
interpreters.destroy(sub)
'''

_MAIN = '''
import json, tempfile
try:
    from vorn_tavrine.utils.file_utils import save_to_json
    with open(save_to_json([{"a": 1}], tempfile.mkdtemp(), "main"), encoding="utf-8") as f:
        print("main:", json.load(f))
except Exception as exc:
    print("main:", type(exc).__name__, exc)
'''

_REFUSED = ("cannot be loaded in more than one interpreter of a process: it was loaded by interpreter {owner} "
            "and this is interpreter {here}. It does not support subinterpreters; import it in one interpreter "
            "only.")


@pytest.mark.parametrize("first", ["main", "sub"])
def test_a_second_interpreter_is_refused_and_the_first_keeps_working(first):
    code = (_MAIN + _SUB + _MAIN) if first == "main" else (_SUB + _MAIN)
    run = run_capped(code, timeout=120)
    assert not run.crashed and not run.timed_out and run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    if first == "main":
        refused = "vorn_tavrine " + _REFUSED.format(owner=0, here=1)
        assert lines == ["main: [{'a': 1}]", f"sub: <class 'ImportError'>: {refused}", "main: [{'a': 1}]"]
    else:
        # The subinterpreter loaded it first, and what it left behind is not
        # the main interpreter's to use.
        refused = "vorn_tavrine " + _REFUSED.format(owner=1, here=0)
        assert lines == ["sub: imported", f"main: ImportError {refused}"]


_AT_ONCE = '''
import threading
import _xxsubinterpreters as interpreters
subs = [interpreters.create() for _ in range(4)]
barrier = threading.Barrier(len(subs))
got = [None] * len(subs)

def work(i):
    barrier.wait()
    try:
        interpreters.run_string(subs[i], "from vorn_tavrine.utils import file_utils")
        got[i] = "imported"
    except interpreters.RunFailedError as exc:
        got[i] = "refused" if "cannot be loaded in more than one interpreter" in str(exc) else str(exc)

threads = [threading.Thread(target=work, args=(i,)) for i in range(len(subs))]
for t in threads:
    t.start()
for t in threads:
    t.join()
for sub in subs:
    interpreters.destroy(sub)
print("subs:", sorted(got))
'''


@pytest.mark.parametrize("main_first", [True, False])
def test_subinterpreters_importing_at_once_leave_one_interpreter_served(main_first):
    code = (_MAIN + _AT_ONCE + _MAIN) if main_first else _AT_ONCE
    run = run_capped(code, timeout=120)
    assert not run.crashed and not run.timed_out and run.returncode == 0, run.stderr
    if main_first:
        assert run.stdout.splitlines() == ["main: [{'a': 1}]", f"subs: {['refused'] * 4}", "main: [{'a': 1}]"]
    else:
        assert run.stdout.splitlines() == [f"subs: {['imported'] + ['refused'] * 3}"]
