/*
 * Walks a core Value through its objects, sequences and maps at any depth, either to report to the
 * collector the Python objects it owns alone or to test whether it holds any Python object at all,
 * and visits or clears a bound instance's attribute dictionary.
 */
#include "support/gc_py.h"

#include "support/value_py.h"

namespace quelvor::bindings {

int visitValue(const support::Value& v, visitproc visit, void* arg) {
    if (v.isObject()) return visitHeld(v.asObject(), visit, arg);
    if (const auto* items = v.sequence()) {
        for (const auto& item : *items)
            if (int rc = visitValue(item, visit, arg)) return rc;
    } else if (v.isMap()) {
        for (const auto& item : v.asMap().items) {
            if (int rc = visitValue(item.key, visit, arg)) return rc;
            if (int rc = visitValue(item.value, visit, arg)) return rc;
        }
    }
    return 0;
}

bool holdsPython(const support::Value& v) {
    if (v.isObject()) {
        const auto& o = v.asObject();
        // Unlike visitValue, a shared holder counts here: the use count is not checked.
        return dynamic_cast<const PyHeld*>(o.get()) != nullptr ||
               std::get_deleter<nanobind::detail::py_deleter>(o) != nullptr;
    }
    if (const auto* items = v.sequence()) {
        for (const auto& item : *items)
            if (holdsPython(item)) return true;
    } else if (v.isMap()) {
        for (const auto& item : v.asMap().items)
            if (holdsPython(item.key) || holdsPython(item.value)) return true;
    }
    return false;
}

int visitInstanceDict(PyObject* self, visitproc visit, void* arg) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    // Py_VISIT skips a dictionary not yet made.
    if (dict) Py_VISIT(*dict);
    return 0;
}

void clearInstanceDict(PyObject* self) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_CLEAR(*dict);
}

}  // namespace quelvor::bindings
