# The Windows build of the core and its C++ tests (included by CMakeLists.txt when WIN32).
#
# Dependencies: nlohmann-json and {fmt} are used header-only ({fmt} with FMT_HEADER_ONLY), from
# QUELVOR_HEADER_DEPS_DIR (Debian's /usr/include by default; only their two folders are taken,
# never the host's other headers). What the Linux build takes from libcurl, libcrypto and
# libserialport is done with the system's own APIs (WinHTTP, CNG, SetupAPI), so no Windows build
# of those libraries is needed. GoogleTest is built from source (QUELVOR_GTEST_SOURCE_DIR,
# Debian's /usr/src/googletest by default).
#
# The Python extension needs a Windows CPython's headers and import library. A cross-build from
# Linux has none, so it is left out unless QUELVOR_PYTHON is switched on and CMake's FindPython
# finds one (Python_ROOT_DIR, or Python_INCLUDE_DIR and Python_LIBRARY); a build on Windows with
# its own CPython finds it by itself.

# Windows 10 and later: every Win32 call used is there.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# localtime_r and gmtime_r of the MinGW runtime (over localtime_s and gmtime_s).
if(MINGW)
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)
endif()

set(QUELVOR_WINDOWS_LIBS ws2_32 iphlpapi winhttp bcrypt crypt32 setupapi advapi32)

# ---- header-only dependencies ------------------------------------------------------------------
set(QUELVOR_HEADER_DEPS_DIR "/usr/include" CACHE PATH
    "Folder holding the nlohmann/ and fmt/ headers for the Windows build")
set(quelvor_header_stage ${CMAKE_BINARY_DIR}/header-deps)
foreach(dep nlohmann fmt)
  if(NOT EXISTS ${QUELVOR_HEADER_DEPS_DIR}/${dep})
    message(FATAL_ERROR "${QUELVOR_HEADER_DEPS_DIR}/${dep} not found (QUELVOR_HEADER_DEPS_DIR)")
  endif()
  file(COPY ${QUELVOR_HEADER_DEPS_DIR}/${dep} DESTINATION ${quelvor_header_stage})
endforeach()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${quelvor_header_stage})
endif()
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${quelvor_header_stage}
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
endif()

# ---- the Python extension, when a Windows CPython is at hand -----------------------------------
option(QUELVOR_PYTHON "Build the Python extension (needs a Windows CPython's development files)"
       ${CMAKE_HOST_WIN32})
if(QUELVOR_PYTHON)
  find_package(Python 3.11 COMPONENTS Interpreter Development.Module)
  if(CMAKE_CROSSCOMPILING)
    # The interpreter found is the build host's (for nanobind's CMake files); the headers and
    # the import library must be a Windows CPython's.
    find_package(Python 3.11 COMPONENTS Development.Module)
  endif()
  if(NOT Python_Development.Module_FOUND)
    message(NOTICE "quelvor: no Windows CPython development files found: the extension is not "
                   "built, the core and its C++ tests are (Python_ROOT_DIR names a Windows "
                   "CPython)")
    set(QUELVOR_PYTHON OFF)
  endif()
endif()

# ---- running the programs of a cross-build ------------------------------------------------------
# Under wine64, headless and quiet, with a prefix of its own in the build tree.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUELVOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QUELVOR_WINE64 NAMES wine64 wine)
  if(QUELVOR_WINE64)
    set(QUELVOR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  else()
    message(STATUS "quelvor: wine64 not found: the Windows tests can be built, not run")
  endif()
endif()

# GoogleTest and GoogleMock from their sources, with the targets find_package(GTest) gives.
function(quelvor_windows_gtest)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    return()
  endif()
  set(QUELVOR_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's source tree")
  if(NOT EXISTS ${QUELVOR_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${QUELVOR_GTEST_SOURCE_DIR}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUELVOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endfunction()

# The C++ tests of a Windows build: the files whose subject has no Windows form or that drive
# POSIX facilities (pseudo-terminals, fork, file modes) are left out; tests/cpp/win/ holds the
# tests of the Windows implementations.
set(QUELVOR_POSIX_ONLY_TESTS test_io.cpp test_serial.cpp test_spi_bridge.cpp test_tcp_socket.cpp
    test_files.cpp test_tftp.cpp test_exchange.cpp test_frontdesk_service.cpp test_http_body.cpp
    test_urls_curl.cpp test_log_file.cpp)
function(quelvor_windows_test_sources out)
  set(sources ${${out}})
  foreach(name IN LISTS QUELVOR_POSIX_ONLY_TESTS)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/cpp/${name})
  endforeach()
  file(GLOB win_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/win/*.cpp)
  set(${out} ${sources} ${win_tests} PARENT_SCOPE)
endfunction()

# What the tests of the Windows implementations need besides their sources: a small program
# that writes back its arguments (the command runner's tests) and the paths of the test-only
# libraries, which the tests turn into paths of the emulator's drive Z: in a cross-build.
function(quelvor_windows_test_extras tests)
  add_executable(quelvor_args_echo ${CMAKE_SOURCE_DIR}/tests/cpp/win/args_echo.c)
  target_link_options(quelvor_args_echo PRIVATE -municode)
  add_dependencies(${tests} quelvor_args_echo)
  target_compile_definitions(${tests} PRIVATE
    QUELVOR_ARGS_ECHO="$<TARGET_FILE:quelvor_args_echo>"
    QUELVOR_MARKER_LIB="$<TARGET_FILE:quelvor_marker_lib>")
  target_include_directories(${tests} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cpp/win)
  target_link_libraries(${tests} PRIVATE ws2_32)
endfunction()
