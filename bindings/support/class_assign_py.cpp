// The guard of an object's class (see class_assign_py.h).
#include "support/class_assign_py.h"

#include <Python.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "support/binding.h"
#include "support/errors.h"
#include "support/instances_py.h"
#include "support/nanobind_pin.h"

namespace quelvor::bindings {

namespace {

// The library's classes; fixed at the set-up. Never destroyed: an assignment may come while the
// process ends.
auto* const g_library = new std::unordered_set<PyTypeObject*>();

// The metaclasses of the library's classes. A class whose metaclass derives from none of them
// has no library class in its method resolution order nor in its layout (mayHoldLibrary).
auto* const g_libraryMetas = new std::vector<PyTypeObject*>();

// The interpreter's own setters of `object.__class__` and `type.__bases__`, which the guard's
// stand in front of.
setter g_setObjectClass = nullptr;
setter g_setTypeBases = nullptr;

// Whether a library class may be in cls's method resolution order or in its layout. Not when
// cls's metaclass derives from no library class's metaclass (a plain class's, `type`, is tried
// first): a class made over bases gets a metaclass derived from each base's; a `__bases__`
// assignment takes only bases of the class's own layout, and every library class's layout is
// nanobind's (larger than object's, checked at the set-up), so a class of another layout never
// gets one; and a class's metaclass can be assigned only a metaclass of the same layout, which
// for nanobind's metaclass (larger than type's, checked too) is one derived from it.
bool mayHoldLibrary(PyTypeObject* cls) {
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta == &PyType_Type) return false;
    for (PyTypeObject* m : *g_libraryMetas)
        if (PyType_IsSubtype(meta, m)) return true;
    return false;
}

// The first of the library's classes in type's method resolution order from its place `from`
// on (0: the class itself); null where there is none.
PyTypeObject* nearestLibraryClass(PyTypeObject* type, Py_ssize_t from = 0) {
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = from; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (g_library->contains(cls)) return cls;
    }
    return nullptr;
}

// The interpreter's refusal of an assignment between classes of other layouts
// (compatible_for_assignment): the new class named first.
int refuseLayout(const char* attr, PyTypeObject* newto, PyTypeObject* oldto) {
    PyErr_Format(PyExc_TypeError, "%s assignment: '%s' object layout differs from '%s'", attr,
                 newto->tp_name, oldto->tp_name);
    return -1;
}

// The look at an assignment a library class may concern (kept out of setClass, whose plain
// path is then a few loads).
NB_NOINLINE int setClassChecked(PyObject* self, PyObject* value, void* closure) {
    auto* newto = reinterpret_cast<PyTypeObject*>(value);
    PyTypeObject* oldto = Py_TYPE(self);
    if ((mayHoldLibrary(newto) || mayHoldLibrary(oldto)) &&
        nearestLibraryClass(newto) != nearestLibraryClass(oldto))
        return refuseLayout("__class__", newto, oldto);
    return g_setObjectClass(self, value, closure);
}

int setClass(PyObject* self, PyObject* value, void* closure) {
    // (a class given to an object, either of them of a metaclass other than type)
    if (value && PyType_Check(value) &&
        (!Py_IS_TYPE(value, &PyType_Type) || !Py_IS_TYPE(Py_TYPE(self), &PyType_Type)))
        return setClassChecked(self, value, closure);
    // A deletion, a value that is no class, plain classes, and what passed: the interpreter's
    // own checks.
    return g_setObjectClass(self, value, closure);
}

// The first class of a tuple in whose order or layout a library class may be; null where none.
PyTypeObject* firstMayHoldLibrary(PyObject* tuple) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        if (PyType_Check(item) && mayHoldLibrary(reinterpret_cast<PyTypeObject*>(item)))
            return reinterpret_cast<PyTypeObject*>(item);
    }
    return nullptr;
}

// The refusal of new bases for type, in the interpreter's manner ("__bases__ assignment: ..."),
// naming the class and the library class the assignment concerns: the one the class derives
// from, else the nearest of the new base that may hold one (newBase).
int refuseBases(PyTypeObject* type, PyTypeObject* newBase) {
    if (mayHoldLibrary(type)) {
        if (PyTypeObject* above = nearestLibraryClass(type, 1))
            PyErr_Format(PyExc_TypeError,
                         "__bases__ assignment: '%s' derives from library class '%s'; its bases "
                         "are fixed",
                         type->tp_name, above->tp_name);
        else
            PyErr_Format(PyExc_TypeError,
                         "__bases__ assignment: '%s' is a library class; its bases are fixed",
                         type->tp_name);
        return -1;
    }
    PyTypeObject* nearest = nearestLibraryClass(newBase);
    PyErr_Format(PyExc_TypeError,
                 "__bases__ assignment: '%s' cannot derive from library class '%s'", type->tp_name,
                 (nearest ? nearest : newBase)->tp_name);
    return -1;
}

// `__bases__` given to a class whose bases, old or new, may hold a library class is refused,
// after the interpreter's audit event of the assignment (which it sends before its own refusals
// of a tuple's items). Every other class's goes on to the interpreter's setter at once.
int setBases(PyObject* self, PyObject* value, void* closure) {
    // (a deletion, a value that is no tuple, a class that takes no assignment: the interpreter
    // refuses them)
    if (!value || !PyTuple_Check(value) || !PyType_Check(self) ||
        PyType_HasFeature(reinterpret_cast<PyTypeObject*>(self), Py_TPFLAGS_IMMUTABLETYPE))
        return g_setTypeBases(self, value, closure);
    auto* type = reinterpret_cast<PyTypeObject*>(self);
    // A class and new bases of no library class's metaclass hold no library class, before or
    // after. Nor does the assignment change a subclass's library classes: those come from a
    // base of the subclass's own that holds one chain of them (the binding library takes no
    // class over two of its classes), whose order stays as it is.
    PyTypeObject* newBase = firstMayHoldLibrary(value);
    if (!newBase && !mayHoldLibrary(type)) return g_setTypeBases(self, value, closure);
    if (PySys_Audit("object.__setattr__", "OsO", self, "__bases__", value) < 0) return -1;
    return refuseBases(type, newBase);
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
    for (PyTypeObject* cls : libraryClasses()) {
        // What mayHoldLibrary stands on: the library's layouts are larger than object's, its
        // metaclasses' larger than type's.
        PyTypeObject* meta = Py_TYPE(cls);
        if (cls->tp_basicsize <= PyBaseObject_Type.tp_basicsize ||
            meta->tp_basicsize <= PyType_Type.tp_basicsize)
            throw RuntimeError(std::string("the library class ") + cls->tp_name +
                               " has the layout of a plain class or metaclass");
        g_library->insert(cls);
        bool known = false;
        for (PyTypeObject* m : *g_libraryMetas) known = known || m == meta;
        if (!known) g_libraryMetas->push_back(meta);
    }
    guardSetter(&PyBaseObject_Type, "__class__", &setClass, g_setObjectClass);
    guardSetter(&PyType_Type, "__bases__", &setBases, g_setTypeBases);
}

}  // namespace quelvor::bindings
