"""Honest floors of the benchmarks (README.md here says what each one is and why it is honest).

The compiled floors are C sources in this folder, built on first use with the system's C
compiler into build/floors of the checkout (one file per source and flag set, named after their
digest, so an edited source is rebuilt and benchmarks running side by side share the result).
The benchmarks in bench/ import this package by name: their own folder is first on the search
path when they run as programs.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
TESTS = os.path.join(REPO, "tests")
CACHE = os.path.join(REPO, "build", "floors")

# Floating-point contraction off everywhere: a fused multiply-add would round differently from
# the library's arithmetic, and the floors must give the same results.
BASE_FLAGS = ["-O2", "-Wall", "-Wextra", "-ffp-contract=off"]


def compiler():
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if not cc:
        raise SystemExit("no C compiler for the compiled floors (install build-essential)")
    return cc


def build(source, shared=False, flags=(), libs=()):
    """The path of the program (or shared library) built from bench/floors/<source>."""
    path = os.path.join(HERE, source)
    args = [*BASE_FLAGS, *flags] + (["-shared", "-fPIC"] if shared else [])
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read() + "\0".join(args + list(libs)).encode()).hexdigest()
    stem = os.path.splitext(source)[0]
    target = os.path.join(CACHE, f"{stem}-{digest[:16]}" + (".so" if shared else ""))
    if os.path.exists(target):
        return target
    os.makedirs(CACHE, exist_ok=True)
    fd, partial = tempfile.mkstemp(dir=CACHE, prefix=f".{stem}-")
    os.close(fd)
    try:
        subprocess.run([compiler(), *args, "-o", partial, path, *libs], check=True)
        os.replace(partial, target)  # whole or not at all, also with a build running alongside
    finally:
        if os.path.exists(partial):
            os.unlink(partial)
    return target


def _idle_times():
    """Idle time (idle and waiting on I/O, in clock ticks) of each processor, from /proc/stat."""
    idle = {}
    try:
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name[3:].isdigit():
                    idle[int(name[3:])] = int(fields[3]) + int(fields[4])
    except (OSError, IndexError, ValueError):
        return {}
    return idle


def quiet_cpu(sample=0.3):
    """The processor of this process's affinity set that was idlest over a short sample; among
    equals the lowest-numbered, processor 0 last (it takes most of the interrupts). A benchmark
    pinned to a busy processor measures the other work as well."""
    allowed = sorted(os.sched_getaffinity(0))
    before = _idle_times()
    time.sleep(sample)
    after = _idle_times()
    if not before or not after:
        return allowed[0]
    return max(allowed, key=lambda c: (after.get(c, 0) - before.get(c, 0), c != 0, -c))


def cpu_arg(text):
    """The --cpu option of the benchmarks: a processor number, or "quiet" (the default) for the
    idlest processor at the start of the run (quiet_cpu)."""
    return quiet_cpu() if text == "quiet" else int(text)
