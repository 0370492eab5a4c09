// The guard of an object's class (see class_assign_py.h).
#include "support/class_assign_py.h"

#include <Python.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/binding.h"
#include "support/errors.h"
#include "support/errors_py.h"
#include "support/instances_py.h"
#include "support/nanobind_pin.h"

namespace quelvor::bindings {

namespace {

// The library's classes; fixed at the set-up. Never destroyed: an assignment may come while the
// process ends.
auto* const g_library = new std::unordered_set<PyTypeObject*>();

// The interpreter's own setters of `object.__class__` and `type.__bases__`, which the guard's
// stand in front of.
setter g_setObjectClass = nullptr;
setter g_setTypeBases = nullptr;

PyTypeObject* nearestLibraryClass(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (g_library->contains(cls)) return cls;
    }
    return nullptr;
}

// The interpreter's refusal of an assignment between classes of other layouts
// (Objects/typeobject.c, compatible_for_assignment): the new class named first.
int refuseLayout(const char* attr, PyTypeObject* newto, PyTypeObject* oldto) {
    PyErr_Format(PyExc_TypeError, "%s assignment: '%s' object layout differs from '%s'", attr,
                 newto->tp_name, oldto->tp_name);
    return -1;
}

int setClass(PyObject* self, PyObject* value, void* closure) {
    if (value && PyType_Check(value)) {
        auto* newto = reinterpret_cast<PyTypeObject*>(value);
        PyTypeObject* oldto = Py_TYPE(self);
        if (nearestLibraryClass(newto) != nearestLibraryClass(oldto))
            return refuseLayout("__class__", newto, oldto);
    }
    // A deletion, a value that is no class, and what passed: the interpreter's own checks.
    return g_setObjectClass(self, value, closure);
}

// The library's classes in the method resolution order of a class and of each of its
// subclasses (held in `held`).
using Lineages = std::unordered_map<PyTypeObject*, std::vector<PyTypeObject*>>;

std::vector<PyTypeObject*> lineageOf(PyTypeObject* type) {
    std::vector<PyTypeObject*> line;
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (g_library->contains(cls)) line.push_back(cls);
    }
    return line;
}

void collectLineages(nb::handle type, Lineages& found, nb::list& held) {
    auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
    if (found.contains(cls)) return;
    held.append(type);
    found.emplace(cls, lineageOf(cls));
    for (nb::handle sub : type.attr("__subclasses__")()) collectLineages(sub, found, held);
}

// `__bases__` is set, then set back and refused when the library's classes of the class or of
// a subclass changed with it.
int setBases(PyObject* type, PyObject* value, void* closure) {
    if (!value || !PyType_Check(type)) return g_setTypeBases(type, value, closure);
    auto* cls = reinterpret_cast<PyTypeObject*>(type);
    try {
        Lineages before;
        nb::list held;
        collectLineages(type, before, held);
        nb::object oldBases = nb::borrow(cls->tp_bases);
        nb::object oldBase = nb::borrow(reinterpret_cast<PyObject*>(cls->tp_base));
        if (g_setTypeBases(type, value, closure) < 0) return -1;
        for (const auto& [sub, line] : before) {
            if (lineageOf(sub) == line) continue;
            nb::object newBase = nb::borrow(reinterpret_cast<PyObject*>(cls->tp_base));
            if (g_setTypeBases(type, oldBases.ptr(), closure) < 0) return -1;
            return refuseLayout("__bases__", reinterpret_cast<PyTypeObject*>(newBase.ptr()),
                                reinterpret_cast<PyTypeObject*>(oldBase.ptr()));
        }
        return 0;
    } catch (...) {
        setPythonErrorFromCurrent();
        return -1;
    }
}

// Puts guard in front of the setter of the interpreter's descriptor `name` of the built-in class
// owner: the descriptor is given a copy of its definition whose setter is the guard (its getter
// stays the interpreter's). Every way to the setter goes through the descriptor.
void guardSetter(PyTypeObject* owner, const char* name, setter guard, setter& original) {
    // (the class's dictionary through its proxy: the interpreter keeps a built-in type's apart)
    nb::object found = nb::handle(reinterpret_cast<PyObject*>(owner)).attr("__dict__")[name];
    if (!PyObject_TypeCheck(found.ptr(), &PyGetSetDescr_Type))
        throw RuntimeError(std::string("the interpreter's ") + name + " descriptor was not found");
    auto* descr = reinterpret_cast<PyGetSetDescrObject*>(found.ptr());
    if (descr->d_getset->set == guard) return;
    original = descr->d_getset->set;
    auto* def = new PyGetSetDef(*descr->d_getset);  // never freed: the descriptor keeps it
    def->set = guard;
    descr->d_getset = def;
}

}  // namespace

void guardClassAssignment() {
    for (PyTypeObject* cls : libraryClasses()) g_library->insert(cls);
    guardSetter(&PyBaseObject_Type, "__class__", &setClass, g_setObjectClass);
    guardSetter(&PyType_Type, "__bases__", &setBases, g_setTypeBases);
}

}  // namespace quelvor::bindings
