#!/usr/bin/env bash
# Sets up this checkout on a fresh machine and builds the library:
#   Debian packages (compiler, libraries), a Python virtual environment in .venv with the build
#   and test tools, then `pip install .` of quelvor into it. The build directory (build/dev,
#   or build/asan) is kept, so later runs are incremental, and also holds the C++ tests.
#   The installed extension is a release build without debug sections.
# Options: --sanitize    build with AddressSanitizer and UndefinedBehaviorSanitizer into their
#                        own environment (.venv-asan, build/asan): an instrumented extension
#                        cannot be imported without the sanitizer runtime, so it never
#                        replaces the one in .venv
#          --debug-info  keep debug information in the extension (RelWithDebInfo, unstripped)
#          --windows     also the Windows x64 cross-build of the core and its C++ tests
#                        (build/win): Debian's mingw-w64 toolchain (posix threads), wine64 to
#                        run the tests, GoogleTest's sources; the Linux set-up runs as well
set -euo pipefail
cd "$(dirname "$0")/.."

variant=dev
debug_info=0
windows=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) variant=asan ;;
        --debug-info) debug_info=1 ;;
        --windows) windows=1 ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done
venv=.venv
[ "$variant" = asan ] && venv=.venv-asan

apt_packages=(build-essential pkg-config nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
              libserialport-dev libssl-dev libgtest-dev libgmock-dev iproute2 tftpd-hpa)
if [ "$windows" = 1 ]; then
    apt_packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                   wine64 googletest)
fi
missing=()
for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing Debian packages: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# CPython 3.12 is the target: pyenv's where present, else python3 if it is 3.11 or newer.
pick_python() {
    local c
    for c in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3 python3.12 python3; do
        if command -v "$c" >/dev/null 2>&1 &&
           "$c" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' 2>/dev/null; then
            echo "$c"; return 0
        fi
    done
    echo "no Python 3.11 or newer found" >&2; return 1
}

if [ ! -x "$venv/bin/python" ]; then
    py=$(pick_python)
    echo "Creating $venv with $("$py" --version)"
    "$py" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt

build_type=Release
[ "$variant" = asan ] || [ "$debug_info" = 1 ] && build_type=RelWithDebInfo
cmake_args=(-Cbuild-dir="build/$variant" -Ccmake.build-type="$build_type"
            -Ccmake.define.QUELVOR_TESTS=ON)
if [ "$variant" = asan ]; then
    cmake_args+=(-Ccmake.define.QUELVOR_SANITIZE=ON)
fi
if [ "$debug_info" = 1 ]; then
    cmake_args+=(-Ccmake.define.QUELVOR_DEBUG_INFO=ON)
fi
echo "Building and installing quelvor ($variant, $build_type) into $venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
    "${cmake_args[@]}" .

if [ "$windows" = 1 ]; then
    # The Windows build: the core, the C++ tests and their helpers, cross-compiled. CMake and
    # Ninja come with the environment's build tools (as for the Linux build).
    echo "Cross-building the core and its C++ tests for Windows x64 (build/win)"
    PATH="$PWD/$venv/bin:$PATH" cmake -S . -B build/win -G Ninja --log-level=NOTICE \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUELVOR_TESTS=ON \
        -DQUELVOR_PYTHON=ON -Wno-deprecated >/dev/null
    PATH="$PWD/$venv/bin:$PATH" cmake --build build/win -- --quiet
fi
