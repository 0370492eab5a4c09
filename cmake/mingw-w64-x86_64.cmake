# Cross-build for Windows x64 with Debian's mingw-w64 toolchain (its posix thread model, which
# std::thread needs). Used by `scripts/test.sh --windows`:
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically (no MinGW runtime DLLs to ship) and run on Linux under
# wine64 through CMAKE_CROSSCOMPILING_EMULATOR, which CMakeLists.txt points at its wine wrapper.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUELVOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUELVOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELVOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELVOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only, programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUELVOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
