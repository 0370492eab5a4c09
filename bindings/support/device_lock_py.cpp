#include "support/device_lock_py.h"

#include <structmember.h>  // PyMemberDef, for Python 3.11

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "qrndev/device.h"
#include "support/errors.h"
#include "support/errors_py.h"
#include "support/exit_gate_py.h"
#include "support/refusal_words_py.h"

namespace quelvor::bindings {

namespace {

PyTypeObject* g_deviceBase = nullptr;  // the class lives as long as the process

// A bound function is called through its own vectorcall entry (the object's field that every
// call path reads: a method call, a bound method, a forwarded call), so the door of the
// interpreter's exit and the device's lock are put there: the entry is replaced by one that
// passes the door (and, for a device's operation, holds the device's lock) around the
// original. The originals are the few entry points of the binding library; each gets a door
// entry and a locked entry of its own here.
constexpr std::size_t kEntries = 8;
std::array<vectorcallfunc, kEntries> g_original{};

PyObject* callHolding(vectorcallfunc original, PyObject* fn, PyObject* const* args,
                      std::size_t nargsf, PyObject* kwnames) {
    CallDoor door;
    if (door.refused()) return nullptr;
    // The caller keeps the arguments, the device among them, alive for the call.
    support::ReentrantLock* lock = PyVectorcall_NARGS(nargsf) > 0 ? deviceLockOf(args[0]) : nullptr;
    if (!lock) return inScriptWords(fn, args, nargsf, original(fn, args, nargsf, kwnames));
    try {
        lock->lock(&door.marks());
    } catch (...) {
        setPythonErrorFromCurrent();  // Ctrl-C while waiting: KeyboardInterrupt
        return nullptr;
    }
    PyObject* result = original(fn, args, nargsf, kwnames);
    lock->unlock(&door.marks());
    return inScriptWords(fn, args, nargsf, result);
}

template <std::size_t N>
PyObject* lockedEntry(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return callHolding(g_original[N], fn, args, nargsf, kwnames);
}

template <std::size_t N>
PyObject* doorEntry(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    CallDoor door;
    return door.refused()
               ? nullptr
               : inScriptWords(fn, args, nargsf, g_original[N](fn, args, nargsf, kwnames));
}

using Entries = std::array<vectorcallfunc, kEntries>;

template <std::size_t... N>
constexpr Entries lockedEntries(std::index_sequence<N...>) {
    return {&lockedEntry<N>...};
}
template <std::size_t... N>
constexpr Entries doorEntries(std::index_sequence<N...>) {
    return {&doorEntry<N>...};
}
constexpr Entries kLocked = lockedEntries(std::make_index_sequence<kEntries>());
constexpr Entries kDoors = doorEntries(std::make_index_sequence<kEntries>());

bool isBoundMethod(PyObject* obj) {
    return std::strcmp(Py_TYPE(obj)->tp_name, "nanobind.nb_method") == 0;
}

// Special methods (__init__, __getstate__, __repr__, ...) are no operations.
bool isSpecialName(PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) {
        PyErr_Clear();
        return true;
    }
    return size >= 4 && std::strncmp(text, "__", 2) == 0 &&
           std::strncmp(text + size - 2, "__", 2) == 0;
}

bool isBoundFunction(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    return std::strcmp(name, "nanobind.nb_func") == 0 ||
           std::strcmp(name, "nanobind.nb_method") == 0;
}

// Replaces fn's call entry by its counterpart in `entries`; an entry replaced already (a
// function several classes hold) stays as it is.
void replaceEntry(PyObject* fn, const Entries& entries) {
    const Py_ssize_t offset = Py_TYPE(fn)->tp_vectorcall_offset;
    if (offset <= 0) return;
    auto* entry = reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(fn) + offset);
    for (const Entries* replaced : {&kLocked, &kDoors})
        for (vectorcallfunc e : *replaced)
            if (*entry == e) return;
    std::size_t n = 0;
    while (n < kEntries && g_original[n] && g_original[n] != *entry) ++n;
    if (n == kEntries) throw RuntimeError("more kinds of bound functions than entries");
    g_original[n] = *entry;
    *entry = entries[n];
}

void lockFunction(PyObject* fn) {
    replaceEntry(fn, kLocked);
}

// Puts the door into every bound function of a namespace (a module's or a class's dictionary,
// `owner` the class): functions, methods (special ones included), the accessors of properties,
// the functions of the submodules and classes it holds.
void doorNamespace(PyObject* dict, PyTypeObject* owner, std::string_view package,
                   std::unordered_set<PyObject*>& seen) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
        if (!seen.insert(value).second) continue;
        if (isBoundFunction(value)) {
            replaceEntry(value, kDoors);
        } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
            for (const char* accessor : {"fget", "fset", "fdel"}) {
                nb::object f = nb::getattr(value, accessor, nb::none());
                if (!isBoundFunction(f.ptr())) continue;
                replaceEntry(f.ptr(), kDoors);
                // A setter's refusal names its field.
                if (owner && std::strcmp(accessor, "fset") == 0 && PyUnicode_Check(key)) {
                    if (const char* field = PyUnicode_AsUTF8(key))
                        nameSetter(f.ptr(), owner, field);
                    else
                        PyErr_Clear();
                }
            }
        } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) ||
                   PyObject_TypeCheck(value, &PyClassMethod_Type)) {
            nb::object f = nb::getattr(value, "__func__", nb::none());
            if (isBoundFunction(f.ptr())) replaceEntry(f.ptr(), kDoors);
        } else if (PyType_Check(value)) {
            auto* type = reinterpret_cast<PyTypeObject*>(value);
            doorNamespace(type->tp_dict, type, package, seen);
        } else if (PyModule_Check(value)) {
            const char* name = PyModule_GetName(value);
            if (!name) {
                PyErr_Clear();
                continue;
            }
            const std::string_view n(name);
            if (n.substr(0, package.size()) == package)
                doorNamespace(PyModule_GetDict(value), nullptr, package, seen);
        }
    }
}

std::size_t lockClass(nb::handle cls, std::unordered_set<PyObject*>& seen) {
    if (!seen.insert(cls.ptr()).second) return 0;
    std::size_t locked = 0;
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key) || isSpecialName(key) || !isBoundMethod(value)) continue;
        lockFunction(value);
        ++locked;
    }
    for (nb::handle sub : cls.attr("__subclasses__")()) locked += lockClass(sub, seen);
    return locked;
}

}  // namespace

support::ReentrantLock* deviceLockOf(PyObject* obj) noexcept {
    if (!g_deviceBase || !PyType_IsSubtype(Py_TYPE(obj), g_deviceBase) || !nb::inst_ready(obj))
        return nullptr;
    return &nb::inst_ptr<qrndev::Device>(obj)->operationLock();
}

namespace {

// The binding library's bound-method type and where its function and object are kept, read
// from the type's own member table when the first such object is seen (with the GIL).
PyTypeObject* g_boundMethodType = nullptr;
Py_ssize_t g_boundFuncOffset = 0;
Py_ssize_t g_boundSelfOffset = 0;

bool learnBoundMethodType(PyTypeObject* type) noexcept {
    if (std::strcmp(type->tp_name, "nanobind.nb_bound_method") != 0) return false;
    Py_ssize_t func = 0, self = 0;
    for (const PyMemberDef* m = type->tp_members; m && m->name; ++m) {
        if (std::strcmp(m->name, "__func__") == 0) func = m->offset;
        if (std::strcmp(m->name, "__self__") == 0) self = m->offset;
    }
    if (func <= 0 || self <= 0) return false;
    g_boundFuncOffset = func;
    g_boundSelfOffset = self;
    g_boundMethodType = type;
    return true;
}

PyObject* memberAt(PyObject* obj, Py_ssize_t offset) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset);
}

bool hasEntryOf(nb::handle fn, const Entries& entries) {
    const Py_ssize_t offset = Py_TYPE(fn.ptr())->tp_vectorcall_offset;
    if (offset <= 0) return false;
    const vectorcallfunc entry =
        *reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(fn.ptr()) + offset);
    for (vectorcallfunc e : entries)
        if (entry == e) return true;
    return false;
}

}  // namespace

bool holdsDevice(nb::handle fn) {
    return hasEntryOf(fn, kLocked);
}

support::ReentrantLock* lockTakenBy(PyObject* operation) noexcept {
    PyTypeObject* type = Py_TYPE(operation);
    if (type != g_boundMethodType && (g_boundMethodType || !learnBoundMethodType(type)))
        return nullptr;
    PyObject* fn = memberAt(operation, g_boundFuncOffset);
    PyObject* self = memberAt(operation, g_boundSelfOffset);
    if (!fn || !self || !hasEntryOf(fn, kLocked)) return nullptr;
    return deviceLockOf(self);
}

bool passesDoor(nb::handle fn) {
    return hasEntryOf(fn, kLocked) || hasEntryOf(fn, kDoors);
}

void lockDeviceOperations(nb::handle deviceBase) {
    g_deviceBase = reinterpret_cast<PyTypeObject*>(deviceBase.ptr());
    std::unordered_set<PyObject*> seen;
    if (lockClass(deviceBase, seen) == 0)
        throw RuntimeError("no operation of the device classes could be locked");
}

void putCallDoors(nb::module_ package) {
    std::unordered_set<PyObject*> seen;
    const char* name = PyModule_GetName(package.ptr());
    if (!name) throw nb::python_error();
    // The submodules are named by the package's public paths ("quelvor.frontdesk").
    const std::string_view full(name);
    const std::string root = std::string(full.substr(0, full.find('.'))) + ".";
    doorNamespace(PyModule_GetDict(package.ptr()), nullptr, root, seen);
}

}  // namespace quelvor::bindings
