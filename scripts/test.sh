#!/usr/bin/env bash
# Runs every test of the project on this checkout: sets up and builds what is missing
# (scripts/setup.sh), then the C++ tests (ctest) and the Python tests (pytest). Fails when any
# test fails or when no test ran.
# Options: --sanitize    run everything under AddressSanitizer and UndefinedBehaviorSanitizer,
#                        in their own environment (.venv-asan; .venv is left as it is)
#          --debug-info  build the extension with debug information
#          --windows     run the C++ tests of the Windows x64 cross-build (build/win) under
#                        wine64 instead: headless and quiet, with a wine prefix of its own in
#                        the build tree (its first start takes some seconds); each skipped test
#                        is listed with its reason
set -euo pipefail
cd "$(dirname "$0")/.."

variant=dev
venv=.venv
windows=0
for arg in "$@"; do
    [ "$arg" = "--sanitize" ] && variant=asan && venv=.venv-asan
    [ "$arg" = "--windows" ] && windows=1
done
scripts/setup.sh "$@"

if [ "$windows" = 1 ]; then
    echo "== Style"
    PATH="$PWD/$venv/bin:$PATH" scripts/lint.sh
    echo "== Windows C++ tests (wine64)"
    export WINEPREFIX="$PWD/build/win/wineprefix" WINEDEBUG=-all WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    # One wine server and one start of wine's own services for the whole run, so that no test
    # waits for them. The server stays 5 s after the last program and then ends wine's own
    # processes and itself; the run waits for that. The echo device below ends after it: the
    # server holds its pseudo-terminal, and a hang-up would make it print all its objects.
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p5
    echo_pid=""
    trap 'timeout 60 "$wineserver" -w || "$wineserver" -k 2>/dev/null || true
          [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null || true' EXIT
    build/win/wine-run wineboot --init >/dev/null 2>&1 </dev/null
    # A device behind a COM port for the serial tests: a pseudo-terminal that wine shows as
    # COM40, with an echo device on its other side.
    (cd tests && exec "../$venv/bin/python" -m sim.echo_port "$WINEPREFIX/dosdevices" com40 900) \
        >/dev/null &
    echo_pid=$!
    for _ in $(seq 50); do [ -e "$WINEPREFIX/dosdevices/com40" ] && break; sleep 0.1; done
    export QUELVOR_TEST_COM_PORT=COM40
    status=0
    "$PWD/$venv/bin/ctest" --test-dir build/win --output-on-failure --no-tests=error \
        -j "$(nproc)" || status=$?
    # Why each skipped test was skipped, from the tests' own output.
    awk '/: Skipped$/ {reason = 1; next} /^\[  SKIPPED \]/ && reason {print "skipped: " $4 " - " text; reason = 0; text = ""; next} reason {text = text $0}' \
        build/win/Testing/Temporary/LastTest.log
    exit "$status"
fi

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

# mypy must reject a variant of a typed script with exactly one error: the variant is made from
# SOURCE by the sed expression EDIT (which must change it), checked with the mypy options that
# follow the arguments, and the one error must match PATTERN. WHAT names the fault in messages.
mypy_rejects_one() {
    local source=$1 edit=$2 name=$3 pattern=$4 what=$5
    shift 5
    local bad_dir rejected accepted
    bad_dir=$(mktemp -d)
    sed "$edit" "$source" >"$bad_dir/$name"
    if cmp -s "$source" "$bad_dir/$name"; then
        echo "$source has nothing for '$edit' to change"
        rm -rf "$bad_dir"
        exit 1
    fi
    rejected=$("$venv/bin/python" -m mypy "$@" --config-file tests/typing/mypy.ini \
        "$bad_dir/$name") && accepted=1 || accepted=0
    rm -rf "$bad_dir"
    if [ "$accepted" = 1 ]; then
        echo "mypy accepted $what ($source)"
        exit 1
    fi
    if ! grep -q "$name:[0-9]*: error: $pattern" <<<"$rejected" ||
        ! grep -q '^Found 1 error in 1 file' <<<"$rejected"; then
        echo "mypy rejected $what for another reason:"
        echo "$rejected"
        exit 1
    fi
}

if [ "$variant" != asan ]; then  # the sanitizer build writes no stubs
    echo "== Types"
    # The examples and a typed lab script check cleanly against the installed stubs; the same
    # script with a text for the gain of its steered beam must be rejected at that argument.
    "$venv/bin/python" -m mypy --config-file tests/typing/mypy.ini examples/*.py \
        tests/typing/lab_script.py
    mypy_rejects_one tests/typing/lab_script.py \
        's/dev\.setBeamAngle(3\.5, /dev.setBeamAngle("3.5", /' bad_gain.py \
        'Argument 1 to "setBeamAngle" .*"str".*\[arg-type\]' 'a text for a gain'
    echo "mypy: the lab script and the examples check cleanly; a text for a gain is rejected"
    # A device's command entries as a script calls them, under --strict: their one argument by
    # position and user_delay by name are taken; two arguments for an entry are rejected.
    "$venv/bin/python" -m mypy --strict --config-file tests/typing/mypy.ini \
        tests/typing/entry_calls.py
    mypy_rejects_one tests/typing/entry_calls.py 's/dev\.initPdDev("7")/dev.initPdDev(1, 2)/' \
        bad_entry.py 'Too many positional arguments .*\[call-arg\]' \
        'two arguments for a command entry' --strict
    echo "mypy: a command entry's calls check under --strict; two arguments are rejected"
    # The dual-polarisation box's entries take a text or an integer: a float is rejected there.
    mypy_rejects_one tests/typing/entry_calls.py 's/d\._getExtCtrl(7)/d._getExtCtrl(7.5)/' \
        bad_box_entry.py 'Argument 1 to "__call__" of "_BoxEntry" .*"float".*\[arg-type\]' \
        'a float for a box entry' --strict
    echo "mypy: a box entry takes a text or an integer under --strict; a float is rejected"
    # Pauses given as numpy scalars, Decimal and Fraction are taken under --strict, as the
    # library takes them; a text for a pause is rejected.
    "$venv/bin/python" -m mypy --strict --config-file tests/typing/mypy.ini \
        tests/typing/pause_calls.py
    mypy_rejects_one tests/typing/pause_calls.py 's/np\.float32(0\.01)/"0.01"/' \
        bad_pause.py 'Argument 3 to "sendCmd" of "_TCPConn" .*"str".*\[arg-type\]' \
        'a text for a pause' --strict
    echo "mypy: pauses of every number kind check under --strict; a text pause is rejected"
fi

echo "== C++ tests"
ctest --test-dir "build/$variant" --output-on-failure --no-tests=error -j "$(nproc)"

echo "== Python tests"
if [ "$variant" = asan ]; then
    LD_PRELOAD="$asan_lib $ubsan_lib" "$venv/bin/python" -m pytest
else
    "$venv/bin/python" -m pytest
fi
