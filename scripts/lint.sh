#!/usr/bin/env bash
# Style checks run by the test command: C and C++ sources formatted by the pinned clang-format
# (.clang-format), Python files formatted and linted by the pinned ruff (ruff.toml), no
# reserved C++ identifiers in core/ and bindings/ (scripts/check_names.py), and ARCHITECTURE.md
# true to the tree: its names exist and core/'s includes keep its layers (check_architecture.py).
# Options: --fix  rewrite the files instead of only reporting them
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${QUELVOR_VENV:-.venv}/bin"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

mapfile -t sources < <(git ls-files --cached --others --exclude-standard \
    '*.cpp' '*.h' '*.c' | grep -v '^build')
status=0
if [ "$fix" = 1 ]; then
    "$bin/clang-format" -i "${sources[@]}"
    "$bin/ruff" check --fix -q .
    "$bin/ruff" format -q .
else
    "$bin/clang-format" --dry-run --Werror "${sources[@]}" || { echo "lint: C++ formatting differs (scripts/lint.sh --fix)"; status=1; }
    "$bin/ruff" format --check -q . || { echo "lint: Python formatting differs (scripts/lint.sh --fix)"; status=1; }
    "$bin/ruff" check -q . || { echo "lint: ruff found problems"; status=1; }
    "$bin/python" scripts/check_names.py || { echo "lint: reserved C++ identifiers"; status=1; }
    "$bin/python" scripts/check_architecture.py || { echo "lint: ARCHITECTURE.md differs from the tree"; status=1; }
fi
exit $status
