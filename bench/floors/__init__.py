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
