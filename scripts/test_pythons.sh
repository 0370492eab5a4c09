#!/usr/bin/env bash
# The library on the other CPythons the package admits (3.11 and 3.13; CPython 3.12 is the main
# suite's, scripts/test.sh): for each one found (pyenv's, else python3.X on the PATH), an
# environment of its own (.venv311, .venv313) with the extension built into build/py311 or
# build/py313, then the tests whose behaviour follows the running interpreter: imports, threads
# at exit and logging's shutdown, wrong-call words, the interpreter's own texts and limits, the
# stubs, and what its dict watchers decide (kept log-level answers, the shared maps). A version
# that is not on this machine is skipped with a line saying so.
#   scripts/test_pythons.sh [3.11 3.13 ...]
set -euo pipefail
cd "$(dirname "$0")/.."

versions=("$@")
[ ${#versions[@]} -eq 0 ] && versions=(3.11 3.13)

find_python() {
    local c
    for c in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$1".*/bin/python3 "python$1"; do
        if command -v "$c" >/dev/null 2>&1; then echo "$c"; return 0; fi
    done
    return 1
}

status=0
ran=0
for v in "${versions[@]}"; do
    tag=py${v/./}
    venv=.venv${v/./}
    if ! py=$(find_python "$v"); then
        echo "== CPython $v: not on this machine, skipped"
        continue
    fi
    echo "== CPython $v ($("$py" --version 2>&1), $venv)"
    [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -Cbuild-dir="build/$tag" -Ccmake.build-type=Release -Ccmake.define.QUELVOR_TESTS=OFF .
    ran=1
    "$venv/bin/python" -m pytest -q \
        tests/support/test_interpreter_exit.py \
        tests/support/test_call_words.py \
        tests/support/test_logging.py \
        tests/support/test_stubs.py \
        "tests/support/test_json_errors.py" \
        "tests/support/test_pyforms.py" \
        tests/frontdesk/test_log_file.py \
        tests/frontdesk/test_scripts_logging.py \
        "tests/qrndev/surfacemath/test_surface_cli.py::test_usage_errors_match_the_standard_parser" \
        "tests/linkhub/test_tcp_conn.py::test_whole_timeout_beyond_the_clock_is_refused_in_the_socket_words" \
        "tests/db/test_recordclient.py::test_nesting_is_read_as_deep_as_json_loads_reads_it" \
        "tests/linkhub/test_send_device_forms.py::test_debug_lines_follow_the_logger_as_it_is_at_each_exchange" \
        tests/qrndev/freqshift/test_shared_maps.py \
        || status=$?
done
[ "$ran" = 1 ] || { echo "no other CPython found: nothing ran"; exit 0; }
exit "$status"
