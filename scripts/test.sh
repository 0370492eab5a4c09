#!/usr/bin/env bash
# Runs every test of the project on this checkout: sets up and builds what is missing
# (scripts/setup.sh), then the C++ tests (ctest) and the Python tests (pytest). Fails when any
# test fails or when no test ran.
# Options: --sanitize    run everything under AddressSanitizer and UndefinedBehaviorSanitizer,
#                        in their own environment (.venv-asan; .venv is left as it is)
#          --debug-info  build the extension with debug information
set -euo pipefail
cd "$(dirname "$0")/.."

variant=dev
venv=.venv
for arg in "$@"; do
    [ "$arg" = "--sanitize" ] && variant=asan && venv=.venv-asan
done
scripts/setup.sh "$@"

export QUELVOR_VENV="$venv"
export PATH="$PWD/$venv/bin:$PATH"
# The fake USB-to-SPI bridge library that the tests load in place of a real adapter.
export QUELVOR_FAKE_FT4222="$PWD/build/$variant/tests/sim/libquelvor_fake_ft4222.so"
if [ "$variant" = asan ]; then
    # The interpreter is not built with the sanitizers: the runtime is preloaded, and leak
    # checking is off because the interpreter keeps its own allocations until exit.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    asan_lib=$(g++ -print-file-name=libasan.so)
    ubsan_lib=$(g++ -print-file-name=libubsan.so)
fi

echo "== Style"
scripts/lint.sh

if [ "$variant" != asan ]; then  # the sanitizer build writes no stubs
    echo "== Types"
    # The examples and a typed lab script check cleanly against the installed stubs; the same
    # script with a text for a gain must be rejected at that argument.
    "$venv/bin/python" -m mypy --config-file tests/typing/mypy.ini examples/*.py \
        tests/typing/lab_script.py
    if rejected=$("$venv/bin/python" -m mypy --config-file tests/typing/mypy.ini \
        tests/typing/bad_gain.py); then
        echo "mypy accepted a text for a gain (tests/typing/bad_gain.py)"
        exit 1
    fi
    if ! grep -q 'bad_gain.py:[0-9]*: error: Argument 1 to "setBeamAngle" .*"str".*\[arg-type\]' \
        <<<"$rejected" || ! grep -q '^Found 1 error in 1 file' <<<"$rejected"; then
        echo "mypy rejected tests/typing/bad_gain.py for another reason:"
        echo "$rejected"
        exit 1
    fi
    echo "mypy: the lab script and the examples check cleanly; a text for a gain is rejected"
fi

echo "== C++ tests"
ctest --test-dir "build/$variant" --output-on-failure --no-tests=error -j "$(nproc)"

echo "== Python tests"
if [ "$variant" = asan ]; then
    LD_PRELOAD="$asan_lib $ubsan_lib" "$venv/bin/python" -m pytest
else
    "$venv/bin/python" -m pytest
fi
