#!/usr/bin/env bash
# Refreshes the checked-in references of the typed stubs (tests/stubs) from a fresh build of the
# extension. The test suite compares the stubs of every build with them, so a change of the
# Python-facing API shows as a diff: run this after such a change (or after merging branches
# that add modules) and commit the result with it.
# Environment: QUELVOR_BUILD_DIR (default build/dev, the build of scripts/setup.sh, when it
# exists, else build/cmake), PYTHON (default .venv/bin/python)
set -euo pipefail
cd "$(dirname "$0")/.."
default_build=build/cmake
[ -f build/dev/CMakeCache.txt ] && default_build=build/dev
build="${QUELVOR_BUILD_DIR:-$default_build}"
export PATH="$PWD/.venv/bin:$PATH"
py="${PYTHON:-.venv/bin/python}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DQUELVOR_TESTS=ON -DPython_EXECUTABLE="$(realpath "$py")"
fi
cmake --build "$build" -j4
rm -rf tests/stubs
mkdir -p tests/stubs
"$py" tools/make_stubs.py tests/stubs --import-path "$build/python"
rm -f tests/stubs/py.typed
git status --short tests/stubs
