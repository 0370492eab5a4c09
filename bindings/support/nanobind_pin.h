// The one nanobind release the binding support is written against. Some of it reads what
// nanobind keeps private (ARCHITECTURE.md, "The nanobind pin", lists each place): another
// release may lay it out otherwise, so a build against another release's headers stops here.
// The pinned release is named once, in pyproject.toml; CMake reads it from there and defines
// QUELVOR_NANOBIND_PIN_MAJOR and QUELVOR_NANOBIND_PIN_MINOR.
#pragma once

#include <nanobind/nanobind.h>

#if !defined(QUELVOR_NANOBIND_PIN_MAJOR) || !defined(QUELVOR_NANOBIND_PIN_MINOR)
#error "no nanobind release pinned: CMakeLists.txt defines QUELVOR_NANOBIND_PIN_MAJOR/MINOR"
#endif

#define QUELVOR_PIN_TEXT(x) QUELVOR_PIN_TEXT_OF(x)
#define QUELVOR_PIN_TEXT_OF(x) #x
#define QUELVOR_PINNED_RELEASE \
    QUELVOR_PIN_TEXT(QUELVOR_NANOBIND_PIN_MAJOR) "." QUELVOR_PIN_TEXT(QUELVOR_NANOBIND_PIN_MINOR)
#define QUELVOR_FOUND_RELEASE          \
    QUELVOR_PIN_TEXT(NB_VERSION_MAJOR) \
    "." QUELVOR_PIN_TEXT(NB_VERSION_MINOR) "." QUELVOR_PIN_TEXT(NB_VERSION_PATCH)

static_assert(NB_VERSION_MAJOR == QUELVOR_NANOBIND_PIN_MAJOR &&
                  NB_VERSION_MINOR == QUELVOR_NANOBIND_PIN_MINOR,
              "quelvor builds with nanobind " QUELVOR_PINNED_RELEASE
              ".* only (pyproject.toml), but these headers are nanobind " QUELVOR_FOUND_RELEASE
              ": install the pinned release (requirements-dev.txt), or check every read of "
              "nanobind's private layout (ARCHITECTURE.md, \"The nanobind pin\") before moving "
              "the pin");
