#include "support/device_lock_py.h"

#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "qrndev/device.h"
#include "support/errors.h"
#include "support/errors_py.h"

namespace quelvor::bindings {

namespace {

PyTypeObject* g_deviceBase = nullptr;  // the class lives as long as the process

// A bound function is called through its own vectorcall entry (the object's field that every
// call path reads: a method call, a bound method, a forwarded call), so the lock is put there:
// the entry is replaced by one that holds the device's lock around the original. The originals
// are the few entry points of the binding library; each gets a locked entry of its own here.
constexpr std::size_t kEntries = 8;
std::array<vectorcallfunc, kEntries> g_original{};

PyObject* callHolding(vectorcallfunc original, PyObject* fn, PyObject* const* args,
                      std::size_t nargsf, PyObject* kwnames) {
    // The caller keeps the arguments, the device among them, alive for the call.
    support::ReentrantLock* lock = PyVectorcall_NARGS(nargsf) > 0 ? deviceLockOf(args[0]) : nullptr;
    if (!lock) return original(fn, args, nargsf, kwnames);
    try {
        lock->lock();
    } catch (...) {
        setPythonErrorFromCurrent();  // Ctrl-C while waiting: KeyboardInterrupt
        return nullptr;
    }
    PyObject* result = original(fn, args, nargsf, kwnames);
    lock->unlock();
    return result;
}

template <std::size_t N>
PyObject* lockedEntry(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return callHolding(g_original[N], fn, args, nargsf, kwnames);
}

template <std::size_t... N>
constexpr std::array<vectorcallfunc, kEntries> lockedEntries(std::index_sequence<N...>) {
    return {&lockedEntry<N>...};
}
constexpr std::array<vectorcallfunc, kEntries> kLocked =
    lockedEntries(std::make_index_sequence<kEntries>());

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

void lockFunction(PyObject* fn) {
    const Py_ssize_t offset = Py_TYPE(fn)->tp_vectorcall_offset;
    if (offset <= 0) return;
    auto* entry = reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(fn) + offset);
    for (vectorcallfunc locked : kLocked)
        if (*entry == locked) return;  // a function several classes hold
    std::size_t n = 0;
    while (n < kEntries && g_original[n] && g_original[n] != *entry) ++n;
    if (n == kEntries) throw RuntimeError("more kinds of bound functions than locked entries");
    g_original[n] = *entry;
    *entry = kLocked[n];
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

bool holdsDevice(nb::handle fn) {
    const Py_ssize_t offset = Py_TYPE(fn.ptr())->tp_vectorcall_offset;
    if (offset <= 0) return false;
    const vectorcallfunc entry =
        *reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(fn.ptr()) + offset);
    for (vectorcallfunc locked : kLocked)
        if (entry == locked) return true;
    return false;
}

void lockDeviceOperations(nb::handle deviceBase) {
    g_deviceBase = reinterpret_cast<PyTypeObject*>(deviceBase.ptr());
    std::unordered_set<PyObject*> seen;
    if (lockClass(deviceBase, seen) == 0)
        throw RuntimeError("no operation of the device classes could be locked");
}

}  // namespace quelvor::bindings
