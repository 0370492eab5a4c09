"""Big integers between JSON text and results: RetType.reload and toJson of a number of many
digits (with the interpreter's digit limit lifted), side by side with json.loads and json.dumps
of the same document, which use CPython's own subquadratic conversions.

    PYTHONPATH=build/cmake/python python bench/bigint_text.py
"""

import json
import sys
import time

from quelvor.commonkit import RetType


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    sys.set_int_max_str_digits(0)
    print(
        f"{'digits':>8} {'json.loads':>11} {'reload':>9} {'ratio':>6} {'json.dumps':>11} {'toJson':>9} {'ratio':>6}"
    )
    for digits in (10_000, 100_000, 300_000):
        text = '{"RetCode": 0, "RetData": %s}' % ("7" * digits)
        r = RetType()
        loads = best(lambda t=text: json.loads(t))
        reload = best(lambda t=text, r=r: r.reload(t))
        value = json.loads(text)
        dumps = best(lambda v=value: json.dumps(v))
        to_json = best(r.toJson)
        print(
            f"{digits:>8} {loads:>10.4f}s {reload:>8.4f}s {reload / loads:>6.2f}"
            f" {dumps:>10.4f}s {to_json:>8.4f}s {to_json / dumps:>6.2f}"
        )


if __name__ == "__main__":
    main()
