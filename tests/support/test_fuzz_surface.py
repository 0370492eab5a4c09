"""The fuzz pass over the package's whole surface (sim.fuzzing), bounded: every public and
underscore operation of the package's classes and modules once, then random ones, each called
with arguments from the table of hostile kinds (sim.fuzzing.HOSTILE) and with hostile values
set into the settable attributes, in child interpreters. A call that ends its child by a signal
fails the test naming the call and its arguments; so do an exit that no operation specifies and
an exception in the C++ layer's words (std::bad_cast, a MemoryError of a count, ...).

QUELVOR_FUZZ_CALLS and QUELVOR_FUZZ_SEED select the length and the sequence (a failure names
the seed and the call: `python -m sim.fuzzing --replay SEED CALL` from the tests folder makes that
call again). tools/fuzz_surface.py runs the long pass."""

import os

import pytest
from sim import fuzzing

SEED = int(os.environ.get("QUELVOR_FUZZ_SEED", "20261215"))
CALLS = int(os.environ.get("QUELVOR_FUZZ_CALLS", "16000"))


@pytest.mark.timeout(1200)
def test_no_call_ends_the_interpreter():
    jobs = max(1, min(4, (os.cpu_count() or 2) // 2))
    r = fuzzing.run_pass(SEED, CALLS, jobs=jobs, chunk=1500)
    # Every operation was called at least once (the sweep comes first), and every call ended.
    assert 3000 < r.operations <= CALLS
    assert r.calls == CALLS
    findings = r.crashes + r.exits + r.leaks
    assert not findings, f"seed {SEED}:\n" + "\n".join(map(str, findings))
