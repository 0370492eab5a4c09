"""A CSV pattern conversion (surfacemath.convert_csv) of a large file, side by side with the same
conversion in plain Python (csv.reader, int() of every field, repr of the nested list, one
write), in the same run. Each side runs in a fresh child process; the figure is the rise of the
child's peak resident size over its size before the conversion, and the wall time. Both outputs
are compared. Goal: the library's peak a small multiple of the input (at most about three times
it), below the plain conversion's.

    .venv/bin/python bench/csv_convert.py [--mib 64]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

CHILD = r"""
import resource, sys, time
kind, src, dst = sys.argv[1:4]
if kind == "library":
    from quelvor.qrndev import surfacemath
def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
before = peak_kib()
start = time.perf_counter()
if kind == "library":
    surfacemath.convert_csv(src, dst)
else:
    import csv
    with open(src, newline="") as f:
        rows = [[int(v) for v in row] for row in csv.reader(f)]
    with open(dst, "w") as f:
        f.write(repr(rows))
took = time.perf_counter() - start
print(peak_kib() - before, took)
"""


def make_input(path, mib):
    rng = random.Random(7)
    line = ",".join(str(rng.randrange(0, 4)) for _ in range(64)) + "\n"
    lines = [",".join(str(rng.randrange(0, 4)) for _ in range(64)) + "\n" for _ in range(97)]
    target = mib << 20
    with open(path, "w") as f:
        written = 0
        i = 0
        while written < target:
            line = lines[i % len(lines)]
            f.write(line)
            written += len(line)
            i += 1
    return os.path.getsize(path)


def run(kind, src, dst):
    out = subprocess.run(
        [sys.executable, "-c", CHILD, kind, src, dst], capture_output=True, text=True, check=True
    ).stdout.split()
    return int(out[0]) * 1024, float(out[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=64)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.csv")
        size = make_input(src, args.mib)
        lib_out, py_out = os.path.join(tmp, "lib.txt"), os.path.join(tmp, "py.txt")
        lib_peak, lib_time = run("library", src, lib_out)
        py_peak, py_time = run("python", src, py_out)
        with open(lib_out, "rb") as a, open(py_out, "rb") as b:
            same = a.read() == b.read()
    mib = 1 << 20
    print(f"input:                         {size / mib:8.1f} MiB")
    print(
        f"library peak rise:             {lib_peak / mib:8.1f} MiB ({lib_peak / size:.2f} x input)"
    )
    print(f"plain Python peak rise:        {py_peak / mib:8.1f} MiB ({py_peak / size:.2f} x input)")
    print(f"ratio (library / plain):       {lib_peak / py_peak:8.3f}")
    print(f"time library / plain:          {lib_time:8.2f} s / {py_time:.2f} s")
    print(f"outputs equal:                 {same}")


if __name__ == "__main__":
    main()
