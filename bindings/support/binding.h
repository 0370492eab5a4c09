// What every binding file includes: nanobind (the pinned release, support/nanobind_pin.h) and its
// short name. A binding file defines one init function per module part it binds,
// `void bindSomething(nb::module_& m)`, and bindings/module.cpp calls them in dependency order
// (see the list there).
#pragma once

#include <nanobind/nanobind.h>

#include "support/nanobind_pin.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// An init function of a binding file: fills the submodule it is given.
using ModuleInit = void (*)(nb::module_&);

// The scope of one accessor of the property `key` of the bound class cls, made by
// QUELVOR_ACCESSORS: a place of the class (support/declared_def_py.h, placeOf), where the accessor
// meets no other function of its name. Records the property for the set-up of the call doors
// (support/call_door_py.h), which keeps its help() text as the binding library wrote it for a
// nameless getter ("(self) -> int"), unless declaredGetter: the getter's signature is declared
// (nb::sig), with its name, and the help() text shows it so. At the module's set-up, with the
// interpreter held.
nb::handle accessorPlace(nb::handle cls, const char* key, bool declaredGetter);

}  // namespace quelvor::bindings

// The extras every property of a bound class is made with (def_prop_rw, def_prop_ro, def_rw,
// def_ro and their static forms), given right after the getter and setter (or the member), before
// any nb::sig of theirs: its getter and setter are named as the accessors of a property written
// in the class, `key` (the property's key) and "Class.key" (the class's qualified name, then the
// key), with the class's module, as scripts, help() and tracebacks read them. A declared
// signature given after them keeps its text and its name (the key). `Class` is the C++ class
// bound (already registered); a read-only property's setter place is made and never used. The
// DECLARED form for a property whose getter has an nb::sig.
#define QUELVOR_ACCESSORS_WITH(Class, key, declaredGetter)                                        \
    ::nanobind::for_getter(::nanobind::name(key)),                                                \
        ::nanobind::for_getter(::nanobind::scope(                                                 \
            ::quelvor::bindings::accessorPlace(::nanobind::type<Class>(), key, declaredGetter))), \
        ::nanobind::for_setter(::nanobind::name(key)),                                            \
        ::nanobind::for_setter(::nanobind::scope(                                                 \
            ::quelvor::bindings::accessorPlace(::nanobind::type<Class>(), key, declaredGetter)))
#define QUELVOR_ACCESSORS(Class, key) QUELVOR_ACCESSORS_WITH(Class, key, false)
#define QUELVOR_DECLARED_ACCESSORS(Class, key) QUELVOR_ACCESSORS_WITH(Class, key, true)
