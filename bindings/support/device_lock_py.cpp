#include "support/device_lock_py.h"

#include <structmember.h>  // PyMemberDef, for Python 3.11

#include <cstring>
#include <unordered_set>

#include "qrndev/device.h"
#include "support/call_door_py.h"
#include "support/errors.h"
#include "support/errors_py.h"
#include "support/exit_gate_py.h"
#include "support/refusal_words_py.h"

namespace quelvor::bindings {

namespace {

PyTypeObject* g_deviceBase = nullptr;  // the class lives as long as the process

// The object a call gives the function: its first positional argument, or else its keyword
// `self` (which the binding library would match to the first parameter). A method's checked
// entry moves a keyword `self` into place before this entry runs; this entry finds it either
// way.
[[gnu::noinline]] PyObject* keywordSelf(PyObject* const* args, PyObject* kwnames) {
    const Py_ssize_t count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "self") == 0)
            return args[i];
    }
    return nullptr;
}

// The call entry of a device's operation (call_door_py.h): the door of the interpreter's exit,
// then the lock of the device the function is called on, around the original.
PyObject* callHolding(const vectorcallfunc& original, PyObject* fn, PyObject* const* args,
                      std::size_t nargsf, PyObject* kwnames) {
    CallDoor door(fn, args, nargsf, kwnames);
    if (door.refused()) return nullptr;
    // The caller keeps the arguments, the device among them, alive for the call.
    PyObject* self = PyVectorcall_NARGS(nargsf) > 0 ? args[0] : keywordSelf(args, kwnames);
    support::ReentrantLock* lock = self ? deviceLockOf(self) : nullptr;
    if (!lock) return inScriptWords(fn, args, nargsf, kwnames, original(fn, args, nargsf, kwnames));
    try {
        lock->lock(&door.marks());
    } catch (...) {
        setPythonErrorFromCurrent();  // Ctrl-C while waiting: KeyboardInterrupt
        return nullptr;
    }
    PyObject* result = original(fn, args, nargsf, kwnames);
    lock->unlock(&door.marks());
    return inScriptWords(fn, args, nargsf, kwnames, result);
}

constexpr CallEntries kLocked = entriesAround<&callHolding>();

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

std::size_t lockClass(nb::handle cls, std::unordered_set<PyObject*>& seen) {
    if (!seen.insert(cls.ptr()).second) return 0;
    std::size_t locked = 0;
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key) || isSpecialName(key) || !isBoundMethod(value)) continue;
        replaceEntry(value, kLocked);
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

void lockDeviceOperations(nb::handle deviceBase) {
    g_deviceBase = reinterpret_cast<PyTypeObject*>(deviceBase.ptr());
    std::unordered_set<PyObject*> seen;
    if (lockClass(deviceBase, seen) == 0)
        throw RuntimeError("no operation of the device classes could be locked");
}

}  // namespace quelvor::bindings
