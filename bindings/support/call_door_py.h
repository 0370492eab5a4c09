// The call entries of the library's bound functions. A bound function is called through its own
// vectorcall entry (the object's field that every call path reads: a method call, a bound method,
// a forwarded call), so the door of the interpreter's exit (CallDoor, exit_gate_py.h) is put
// there: once all modules are bound, the entry of every function bound in the package is replaced
// by one that passes the door around the binding library's original (putCallDoors); a device's
// operations have an entry of their own that holds the device's lock as well (device_lock_py.cpp),
// and the door with it. The originals are the few entry points of the binding library; each kind
// of entry has one entry per original. A method or a property's accessor of the library's classes
// looks at the object it is called on first (given first or as the keyword `self`), before the
// door and before anything of the binding library or the core runs (checkSelfAtEntry,
// support/instances_py.h): its entry is a checked entry, whose slot holds the class its calls
// are given for one compare, the rule to look by when the compare fails, and the entry of its
// kind to go on to.
//
// The package's log handler and formatter are kept outside the door (keepOutsideDoor): logging
// calls their methods from any thread at any time, the exit's drain included, where the door
// would refuse them and the record would be lost; they take no device's lock, and their bodies
// run as Python scopes of the core (GilAcquire), which the drain waits for like the calls
// through the door.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <utility>

#include "support/binding.h"

namespace quelvor::bindings {

inline constexpr std::size_t kEntryKinds = 8;
using CallEntries = std::array<vectorcallfunc, kEntryKinds>;

// The binding library's entries that the n-th entry of each kind stands in for (filled as
// functions are given entries, at the module's set-up).
inline CallEntries g_originalEntries{};

// What an entry does around the original: passes the door, holds a device's lock. The original
// is given as its slot, read where it is called (after the door, as a call through the table).
using AroundCall = PyObject* (*)(const vectorcallfunc& original, PyObject* fn,
                                 PyObject* const* args, std::size_t nargsf, PyObject* kwnames);

template <AroundCall Around, std::size_t N>
PyObject* entryAround(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return Around(g_originalEntries[N], fn, args, nargsf, kwnames);
}

template <AroundCall Around, std::size_t... N>
constexpr CallEntries entriesAround(std::index_sequence<N...>) {
    return {&entryAround<Around, N>...};
}

// One kind of entry: Around the original, one entry per original.
template <AroundCall Around>
constexpr CallEntries entriesAround() {
    return entriesAround<Around>(std::make_index_sequence<kEntryKinds>());
}

// What a method or a property's accessor takes as its object: the classes whose instances it
// applies to, and whether it builds the object (support/instances_py.h).
struct SelfRule;

// The entry of a method or an accessor looks at its object before anything else runs, then goes
// on to its entry of a kind above: one compare with the class most of its calls are given (its
// own), a second with the last other class the rule let pass, and the rule's look only when both
// fail. A call that gives no positional argument goes its own way (callWithoutPositional): its
// object may come as the keyword `self`, which the binding library would match to the first
// parameter. Each slot stands for a pair of an entry and a rule; the n-th checked entry uses the
// n-th slot.
inline constexpr std::size_t kCheckedSlots = 512;  // some 200 in use
// A class the rule let pass, with its version tag (which the interpreter gives each class once,
// and anew when it is changed; 0 for none): its instances pass while the class has that tag (a
// class made later where a gone one was has another).
struct SeenClass {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
};
inline constexpr std::size_t kMoreSeen = 3;
struct CheckedSlot {
    vectorcallfunc next = nullptr;  // an entry of a kind above
    PyTypeObject* owner = nullptr;  // its instances pass at one compare; null: every call looks
    const SelfRule* rule = nullptr;
    // The last other class the rule let pass (compared in the entry), and those before it
    // (compared by callAfterLook, before the rule's look: two script subclasses used in turn
    // both pass without it). Written with the interpreter held.
    PyTypeObject* seen = nullptr;
    unsigned int seenTag = 0;
    std::array<SeenClass, kMoreSeen> more{};
    std::size_t nextMore = 0;  // the entry of `more` that the next class replaces
};
inline std::array<CheckedSlot, kCheckedSlots> g_checkedSlots{};

// The call of a checked entry whose object is not of the slot's class: looks at it by the rule
// (support/instances_py.cpp), and refuses the call (null, with the error set: an object of no
// class of the rule's, or, for a constructor, one built already) or goes on to the slot's entry.
PyObject* callAfterLook(CheckedSlot& slot, PyObject* fn, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames);

// The call of a checked entry given no positional argument. Its object given as the keyword
// `self` is moved into place (the first positional argument, the keyword taken out), so that
// the rule looks at it, the door and a device's lock find it where they look, and the binding
// library is handed the call it would have made of it; a call whose shape the function's
// declaration does not take (a declaration whose self is positional-only) is refused for its
// shape, as a def of it refuses it. A call with no object at all goes on to be refused for its
// shape.
PyObject* callWithoutPositional(CheckedSlot& slot, PyObject* fn, PyObject* const* args,
                                std::size_t nargsf, PyObject* kwnames);

template <std::size_t N>
PyObject* checkedEntry(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    CheckedSlot& slot = g_checkedSlots[N];
    // (The binding library's mark of a constructor's call is set only with its object given.)
    // Every way but the common one ends in a call of its own, so that the compares are all the
    // common way costs.
    if (PyVectorcall_NARGS(nargsf) == 0) [[unlikely]]
        return callWithoutPositional(slot, fn, args, nargsf, kwnames);
    PyTypeObject* type = Py_TYPE(args[0]);
    if (type != slot.owner && (type != slot.seen || type->tp_version_tag != slot.seenTag))
        [[unlikely]]
        return callAfterLook(slot, fn, args, nargsf, kwnames);
    return slot.next(fn, args, nargsf, kwnames);
}

// Replaces fn's call entry by its counterpart in `entries`; a function that has an entry of any
// kind already (one that several classes hold, or a device's operation) keeps it. At the module's
// set-up, with the interpreter held.
void replaceEntry(PyObject* fn, const CallEntries& entries);
// True when fn's call entry is one of `entries` (or a checked entry that goes on to one).
bool hasEntryOf(nb::handle fn, const CallEntries& entries);

// Gives the method or accessor fn the checked entry of its kind (the door's, when it has none
// yet), with the rule for its object; `owner` the class whose instances pass at one compare (or
// null). Once every entry is in place, at the module's set-up.
void checkSelfAtEntry(PyObject* fn, const SelfRule* rule, PyTypeObject* owner);

// Puts the door into the call entry of every function bound in the package (its modules and
// classes, special methods and property accessors included, and those bound apart from them:
// doorApart, countedDoorApart), but those kept outside it. Run after lockDeviceOperations.
void putCallDoors(nb::module_ package);
// True when calling fn passes that door (for the tests).
bool passesDoor(nb::handle fn);

// Keeps the bound function fn out of the door: putCallDoors gives it an entry that only words a
// refused call as the others do. For the methods of the package's log handler and formatter,
// whose bodies run as Python scopes (GilAcquire), and what their bodies hand to Python to call
// back. Returns fn.
nb::object keepOutsideDoor(nb::object fn);

// The door for a bound function that no namespace of the package holds (an exit hook, a static
// __new__ set on a script's class, a function a library object wraps): putCallDoors gives it the
// door as it gives the others. fn is named by its place (nb::name, nb::scope) and made at the
// module's set-up; it is held for good. Returns fn.
nb::object doorApart(nb::object fn);

// The same for a function the interpreter calls by itself whenever an object dies (a weak
// reference's callback), on whatever thread let go of the object: its door counts the call among
// those the exit waits for and never refuses it, as a refusal would leave the dead object's
// entries behind (and the interpreter would report it as an exception it cannot raise).
nb::object countedDoorApart(nb::object fn);

}  // namespace quelvor::bindings
