// The objects a call of a bound function cannot use: an object of one of the library's classes
// whose construction never ran, and an object of another class given where a method or an
// accessor takes its own object.
//
// An object not built. The binding library makes an object of a bound class in two steps, as
// Python does: the class's __new__ allocates it, its __init__ builds the C++ object in it. A
// script's subclass whose __init__ never calls the library class's (or a script that calls
// __new__ alone) leaves an object that the library cannot use: the binding library would warn
// on standard error at each use and refuse the call as if the object were of another type, and
// code that reads the object itself would read what was never built. Every such object is known
// from its making until it is built or gone, and a call given one (as an argument, inside one at
// any depth: a list, a tuple, a dict's key or value, a set, a frozenset, a deque, their
// subclasses, each read by the built-in type's own storage or C iteration; or as the object of a
// method other than its constructor and finalizer) is refused at the door (CallDoor,
// exit_gate_py.h) with the core's constructorNotRun: RuntimeError "Forgot.__init__() did not
// call Device.__init__()"; so is a value written by a descriptor's slot (requireBuiltWithin), and
// an item a binding takes out of a script's iterable (sequence_py.h, checkTaken). The
// containers are walked by a stack of the search's own, each that holds a container or more than
// a row's few items once (a small one of atoms and objects is looked through where it is met),
// nothing of Python's running meanwhile (no method called; a deque's iterator the one object
// made). They are known at no
// cost to the calls: the __new__ of every bound class (its tp_new, which a Python subclass
// inherits) records what it makes; the call of a Python subclass (the metaclass's tp_call, which
// runs __new__, then __init__) forgets the object again once its __init__ built it, or keeps it,
// until it is gone (a callback of the binding library's keep-alive list at its deallocation), when
// it did not. An object made by __new__ alone (copy, pickle) is kept so until a call finds it
// built, or it is gone. While any is known the door's watch is on, and the door looks at each
// call's arguments.
//
// An object of another class as self. A method or a property's accessor of a bound class called
// with an object that is no instance of the class (Device.sn.fget(1), or a multi-panel variant's
// operation given a sibling variant's object, whose core type is the same) is refused as the
// interpreter refuses a descriptor of a class written in C given such an object, in its words,
// made by the interpreter: "descriptor 'sn' for 'Device' objects doesn't apply to a 'int'
// object". As the interpreter does, before anything else: before the call's shape is looked at,
// before the door, before the binding library converts an argument. Each such function's call
// entry compares the object's class with its own class (a pointer compare, all its calls pay)
// and looks further (a subclass, a function that several classes hold) only when they differ
// (call_door_py.h, checkSelfAtEntry). The object given as the keyword `self` is moved into place
// and looked at the same way (callWithoutPositional).
//
// A constructor called again. __init__ called on an object built already
// (VER("1").__init__("2"), a subclass's __init__ that calls its base's twice) is refused at the
// same look, the object left as it was, with the core's constructorRunAgain: TypeError
// "VER.__init__() was already called" (a TypeError, as the binding library's refusal of such a
// call was). The object is not built anew: what holds it (a device a
// service keeps, a shared holder of the core's) would hold another object under the same
// identity.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "support/binding.h"

namespace quelvor::bindings {

// Puts the watch on the package's bound classes (their __new__, their metaclass's call) and
// records the classes of their methods and accessors. Once all modules are bound, at the
// module's set-up, with the interpreter held.
void watchInstances(nb::module_ package);

// True while objects not built may exist (the door's watch).
bool unbuiltMayExist();

// For the door, while its watch is on: true, with the RuntimeError set, when the call of fn
// (a vectorcall's arguments) is given an object not built, other than the object of fn's own
// constructor (__init__, __setstate__) or finalizer (__del__); an object found built since is
// forgotten.
bool refusedAsUnbuilt(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);
// The same for a call slot's object, its arguments (a tuple) and keywords (a dict, or null).
bool refusedAsUnbuilt(PyObject* self, PyObject* args, PyObject* kwargs);

// Throws the RuntimeError of constructorNotRun when obj is an object not built: for code that a
// script reaches without a call's door (a descriptor's slot). One load while none exists.
void requireBuilt(nb::handle obj);
// The same for a value a script hands over without a call's door (a descriptor's setter): obj
// and what it holds, looked through as a call's argument is (std::bad_alloc when the search runs
// out of memory).
void requireBuiltWithin(nb::handle obj);

// Marks fn, a bound __setstate__, as one that builds its object (the binding library's
// constructor form: its self is an object not built yet, built in place by it), so that a call
// given a built object is refused as __init__'s is, the object left as it was. A __setstate__
// that sets the state of a built object (the service's) is not marked. At the module's set-up,
// before watchInstances.
void buildsItsObject(nb::handle fn);

// What a method or an accessor of the bound classes takes as its object (call_door_py.h): an
// instance of one of its classes; a constructor, one not built yet.
struct SelfRule {
    std::vector<PyTypeObject*> owners;
    bool constructs = false;
};

// Sets the interpreter's own refusal of a descriptor `key` of class owner given self, an object
// of no such class ("descriptor 'sn' for 'Device' objects doesn't apply to a 'int' object"): a
// descriptor of the class is made and asked for the object.
void setDescriptorRefusal(PyTypeObject* owner, const char* key, PyObject* self);

// The library's classes (the bound ones and the Python subclasses made at the set-up), known
// once watchInstances ran. For the guard of an object's class (class_assign_py.h).
std::vector<PyTypeObject*> libraryClasses();

}  // namespace quelvor::bindings
