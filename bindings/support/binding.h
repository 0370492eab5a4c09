// What every binding file includes: nanobind and its short name. A binding file defines one
// init function per module part it binds, `void bindSomething(nb::module_& m)`, and
// bindings/module.cpp calls them in dependency order (see the list there).
#pragma once

#include <nanobind/nanobind.h>

namespace quelvor::bindings {

namespace nb = nanobind;

// An init function of a binding file: fills the submodule it is given.
using ModuleInit = void (*)(nb::module_&);

}  // namespace quelvor::bindings
