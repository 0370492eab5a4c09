"""How deep the running interpreter's json.loads reads nested lists when a script's top level
calls it, which the library's JSON reader matches: it depends on the Python version (and, before
3.12, on the recursion limit). Measured once, in a child interpreter of the same Python."""

import functools
import subprocess
import sys

_MEASURE = """
import json
lo, hi = 1, 100000
while lo < hi:
    mid = (lo + hi + 1) // 2
    try:
        json.loads("[" * mid + "]" * mid)
        lo = mid
    except RecursionError:
        hi = mid - 1
print(lo)
"""


@functools.cache
def json_loads_depth() -> int:
    done = subprocess.run(
        [sys.executable, "-c", _MEASURE], capture_output=True, text=True, check=True, timeout=60
    )
    return int(done.stdout)
