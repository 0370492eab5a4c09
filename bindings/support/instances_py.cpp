// Objects a call cannot use: not built, or of another class as self (see instances_py.h).
#include "support/instances_py.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/call_door_py.h"
#include "support/declared_def_py.h"
#include "support/errors.h"
#include "support/errors_py.h"
#include "support/exit_gate_py.h"
#include "support/nanobind_pin.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

// The objects not built that are known (by address; each is alive: a construction in progress
// holds it, or its deallocation forgets it). Read and written with the interpreter held. Never
// destroyed: a call may come while the process ends.
auto* const g_unbuilt = new std::unordered_set<const void*>();

// The methods of the bound classes that take an object not built as their own: its constructors
// (__init__, __setstate__) and its finalizer (__del__, which finds nothing to end).
auto* const g_takeUnbuilt = new std::unordered_set<PyObject*>();

// Those that build it: a call given an object built already is refused.
auto* const g_constructors = new std::unordered_set<PyObject*>();

// The library's classes (the bound ones and the Python subclasses made at the set-up).
auto* const g_libraryClasses = new std::unordered_set<PyTypeObject*>();

// The classes whose method or accessor a bound function is, with its key there.
struct Owner {
    PyTypeObject* cls;
    std::string key;
};
auto* const g_owners = new std::unordered_map<PyObject*, std::vector<Owner>>();

// The rules the checked entries look by, one for each set of classes and kind (never destroyed:
// the entries hold them).
auto* const g_rules = new std::map<std::pair<std::vector<PyTypeObject*>, bool>, SelfRule>();

// The binding library's __new__ of the bound classes, and the metaclass's call (the
// interpreter's type call), which the watched ones stand in front of.
newfunc g_allocate = nullptr;
ternaryfunc g_typeCall = nullptr;

// A call of a Python subclass in progress on this thread: the object its __new__ made (held).
struct Construction {
    PyTypeObject* type;
    PyObject* made;
    Construction* outer;
};
thread_local Construction* t_construction = nullptr;

void forgetGone(void* obj) noexcept {
    g_unbuilt->erase(obj);
    watchDoor();
}

// Knows obj until its deallocation.
void keepUntilGone(PyObject* obj) {
    g_unbuilt->insert(obj);
    nb::keep_alive_cb(obj, obj, &forgetGone);
}

PyObject* allocateWatched(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* obj = g_allocate(type, args, kwargs);
    if (!obj) return nullptr;
    try {
        if (Construction* c = t_construction; c && c->type == type && !c->made) {
            g_unbuilt->insert(obj);
            c->made = Py_NewRef(obj);
        } else {
            keepUntilGone(obj);
        }
    } catch (const std::bad_alloc&) {
        Py_DECREF(obj);
        return PyErr_NoMemory();
    }
    watchDoor();
    return obj;
}

// After a Python subclass's call: its object is forgotten when built, or when nothing holds it
// any more; else it is kept until it is gone.
void finishConstruction(PyObject* obj, PyObject* made) noexcept {
    if (!nb::inst_ready(obj) && (made == obj || Py_REFCNT(obj) > 1))
        nb::keep_alive_cb(obj, obj, &forgetGone);
    else
        g_unbuilt->erase(obj);
    watchDoor();
    Py_DECREF(obj);
}

PyObject* constructWatched(PyObject* type, PyObject* args, PyObject* kwargs) {
    Construction c{reinterpret_cast<PyTypeObject*>(type), nullptr, t_construction};
    t_construction = &c;
    PyObject* made = g_typeCall(type, args, kwargs);
    t_construction = c.outer;
    if (c.made) finishConstruction(c.made, made);
    return made;
}

std::string qualifiedName(PyTypeObject* type) {
    nb::object name = nb::steal(PyType_GetQualName(type));
    if (!name.is_valid()) throw nb::python_error();
    return textOf(name);
}

// The refusal of obj, not built: its class, and the library's class whose constructor did not
// run (the first of the library's classes in its method resolution order).
[[noreturn]] void throwUnbuilt(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    PyTypeObject* base = type;
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && PyTuple_Check(mro) && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (g_libraryClasses->contains(cls)) {
            base = cls;
            break;
        }
    }
    throw constructorNotRun(qualifiedName(type), qualifiedName(base));
}

// Whether obj is known and not built; one found built is forgotten (*forgot set).
bool unbuilt(PyObject* obj, bool& forgot) {
    const auto found = g_unbuilt->find(obj);
    if (found == g_unbuilt->end()) return false;
    if (!nb::inst_ready(obj)) return true;
    g_unbuilt->erase(found);
    forgot = true;
    return false;
}

// What a call's argument may hold objects in: a list, a tuple, a dict (keys and values), their
// subclasses among them, whose own storage is read (nothing of Python's runs while it is read).
bool isContainer(PyObject* obj) {
    return PyList_Check(obj) || PyTuple_Check(obj) || PyDict_Check(obj);
}

// Objects whose class never holds an object (the most common items of a call's data): passed
// over at one compare each.
bool holdsNothing(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    return type == &PyFloat_Type || type == &PyLong_Type || type == &PyUnicode_Type ||
           type == &PyBool_Type || obj == Py_None || type == &PyBytes_Type;
}

// A search for an object not built in a call's arguments and what they hold, nested at any depth
// (a loop over a stack of its own, not the C stack: a list nested a million levels deep is
// walked to its end) and each container walked once (a list that holds itself ends the walk
// there). Nothing of Python's runs during the search: no object is made and no method is called,
// so the containers stay as they are while they are read.
class UnbuiltSearch {
public:
    // The first object not built in obj or what it holds, or null.
    PyObject* in(PyObject* obj) {
        if (!isContainer(obj)) return holdsNothing(obj) || !unbuilt(obj, forgot_) ? nullptr : obj;
        pending_.clear();
        pending_.push_back(obj);
        while (!pending_.empty()) {
            PyObject* o = pending_.back();
            pending_.pop_back();
            if (!isContainer(o)) {
                if (!holdsNothing(o) && unbuilt(o, forgot_)) return o;
                continue;
            }
            if (!walked_.insert(o).second) continue;
            if (PyDict_Check(o)) {
                PyObject *key, *value;
                Py_ssize_t pos = 0;
                while (PyDict_Next(o, &pos, &key, &value)) {
                    pending_.push_back(value);
                    pending_.push_back(key);
                }
                continue;
            }
            const bool list = PyList_Check(o);
            const Py_ssize_t size = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
            for (Py_ssize_t i = size - 1; i >= 0; --i) {
                PyObject* item = list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
                if (!holdsNothing(item)) pending_.push_back(item);
            }
        }
        return nullptr;
    }
    // The door's watch again, when an object was found built since.
    void done() {
        if (forgot_) watchDoor();
        forgot_ = false;
    }

private:
    std::vector<PyObject*> pending_;
    std::unordered_set<PyObject*> walked_;
    bool forgot_ = false;
};

// Sets the refusal of obj as the call's error; true.
bool setRefusal(PyObject* obj) noexcept {
    try {
        throwUnbuilt(obj);
    } catch (...) {
        setPythonErrorFromCurrent();
    }
    return true;
}

// The number of positional arguments of a vectorcall. The binding library marks the call of a
// constructor with a bit of its own next to Python's (the new object given as self).
std::size_t argumentCount(std::size_t nargsf) {
    constexpr std::size_t kTrustedSelf = PY_VECTORCALL_ARGUMENTS_OFFSET >> 1;
    return static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) & ~kTrustedSelf;
}

bool isBoundMethod(PyObject* obj) {
    return std::strcmp(Py_TYPE(obj)->tp_name, "nanobind.nb_method") == 0;
}

bool isBoundFunction(PyObject* obj) {
    return isBoundMethod(obj) || std::strcmp(Py_TYPE(obj)->tp_name, "nanobind.nb_func") == 0;
}

// The watch on one bound class (or a Python subclass of one, made at the set-up): its __new__,
// its metaclass's call, and the owners of its methods and accessors.
void watchClass(PyTypeObject* cls) {
    g_libraryClasses->insert(cls);
    if (cls->tp_new == g_allocate) {
        cls->tp_new = &allocateWatched;
        PyType_Modified(cls);
    }
    PyTypeObject* meta = Py_TYPE(cls);
    if (meta->tp_call != &constructWatched) {
        if (!g_typeCall) g_typeCall = meta->tp_call;
        if (meta->tp_call != g_typeCall)
            throw RuntimeError("bound classes whose metaclasses call them differently");
        meta->tp_call = &constructWatched;
        PyType_Modified(meta);
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (cls->tp_dict && PyDict_Next(cls->tp_dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) continue;
        const std::string name = textOf(key);
        if (isBoundMethod(value)) {
            (*g_owners)[value].push_back({cls, name});
            if (name == "__init__" || name == "__setstate__" || name == "__del__")
                g_takeUnbuilt->insert(value);
            // (A __setstate__ may set the state of a built object, as the service's does.)
            if (name == "__init__") g_constructors->insert(value);
        } else if (Py_IS_TYPE(value, &PyProperty_Type)) {
            // (A property of the class itself, nanobind's static one, gives its accessors the
            // class: those take no object.)
            for (const char* accessor : {"fget", "fset", "fdel"}) {
                nb::object f = nb::getattr(value, accessor, nb::none());
                if (isBoundFunction(f.ptr())) (*g_owners)[f.ptr()].push_back({cls, name});
            }
        }
    }
}

// The binding library's __new__: that of a bound class whose __new__ is the interpreter's
// wrapper of its slot (not a __new__ of its own).
newfunc allocationOf(PyTypeObject* cls) {
    PyObject* made = cls->tp_dict ? PyDict_GetItemString(cls->tp_dict, "__new__") : nullptr;
    return made && PyCFunction_Check(made) &&
                   PyCFunction_GET_SELF(made) == reinterpret_cast<PyObject*>(cls)
               ? cls->tp_new
               : nullptr;
}

// The Python subclasses made at the set-up (the model classes and theirs).
void findSubclasses(nb::handle cls, std::unordered_set<PyObject*>& seen,
                    std::vector<PyTypeObject*>& found) {
    for (nb::handle sub : cls.attr("__subclasses__")()) {
        if (!seen.insert(sub.ptr()).second) continue;
        found.push_back(reinterpret_cast<PyTypeObject*>(sub.ptr()));
        findSubclasses(sub, seen, found);
    }
}

// The classes of the binding library's in a namespace of the package, with the classes and
// modules it holds.
void findClasses(PyObject* dict, std::string_view package, std::unordered_set<PyObject*>& seen,
                 std::vector<PyTypeObject*>& found) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
        if (!seen.insert(value).second) continue;
        if (PyType_Check(value)) {
            if (!nb::type_check(value)) continue;
            auto* cls = reinterpret_cast<PyTypeObject*>(value);
            found.push_back(cls);
            findClasses(cls->tp_dict, package, seen, found);
            findSubclasses(value, seen, found);
        } else if (PyModule_Check(value)) {
            const char* name = PyModule_GetName(value);
            if (!name) throw nb::python_error();
            if (std::string_view(name).starts_with(package))
                findClasses(PyModule_GetDict(value), package, seen, found);
        }
    }
}

}  // namespace

void watchInstances(nb::module_ package) {
    const char* name = PyModule_GetName(package.ptr());
    if (!name) throw nb::python_error();
    const std::string_view full(name);
    const std::string root = std::string(full.substr(0, full.find('.'))) + ".";
    std::unordered_set<PyObject*> seen;
    std::vector<PyTypeObject*> classes;
    findClasses(PyModule_GetDict(package.ptr()), root, seen, classes);
    for (PyTypeObject* cls : classes)
        if (!g_allocate) g_allocate = allocationOf(cls);
    if (!g_allocate) throw RuntimeError("no bound class to watch");
    for (PyTypeObject* cls : classes) watchClass(cls);
    // Every method and accessor looks at its object in its call entry.
    for (const auto& [fn, owners] : *g_owners) {
        std::vector<PyTypeObject*> classes;
        for (const Owner& o : owners)
            if (std::find(classes.begin(), classes.end(), o.cls) == classes.end())
                classes.push_back(o.cls);
        const bool constructs = g_constructors->contains(fn);
        SelfRule& rule = (*g_rules)[{classes, constructs}];
        rule.owners = classes;
        rule.constructs = constructs;
        checkSelfAtEntry(fn, &rule, constructs ? nullptr : classes.front());
    }
}

bool unbuiltMayExist() {
    return !g_unbuilt->empty();
}

bool refusedAsUnbuilt(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    if (g_unbuilt->empty()) return false;
    const std::size_t n =
        argumentCount(nargsf) +
        (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : std::size_t{0});
    UnbuiltSearch search;
    PyObject* found = nullptr;
    try {
        // (A constructor's or finalizer's own object is not built, or no longer.)
        for (std::size_t i = 0; !found && i < n; ++i)
            if (i != 0 || !g_takeUnbuilt->contains(fn)) found = search.in(args[i]);
    } catch (const std::bad_alloc&) {
        search.done();
        PyErr_NoMemory();
        return true;
    }
    search.done();
    return found && setRefusal(found);
}

bool refusedAsUnbuilt(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (g_unbuilt->empty()) return false;
    UnbuiltSearch search;
    PyObject* found = nullptr;
    try {
        found = search.in(self);
        if (!found && args) found = search.in(args);
        if (!found && kwargs) found = search.in(kwargs);
    } catch (const std::bad_alloc&) {
        search.done();
        PyErr_NoMemory();
        return true;
    }
    search.done();
    return found && setRefusal(found);
}

void requireBuilt(nb::handle obj) {
    if (!detail::g_doorWatch.on.load(std::memory_order_relaxed)) return;
    bool forgot = false;
    const bool refused = unbuilt(obj.ptr(), forgot);
    if (forgot) watchDoor();
    if (refused) throwUnbuilt(obj.ptr());
}

namespace {

// True, with the error set, when the rule refuses the object of fn's call (a vectorcall's
// arguments, at least one given).
bool refusedAsSelf(const SelfRule& rule, PyObject* fn, PyObject* const* args, std::size_t nargsf,
                   PyObject* kwnames) {
    PyObject* self = args[0];
    const bool applies =
        std::any_of(rule.owners.begin(), rule.owners.end(),
                    [&](PyTypeObject* cls) { return PyObject_TypeCheck(self, cls) != 0; });
    if (applies && !(rule.constructs && nb::inst_check(self) && nb::inst_ready(self))) return false;
    const auto found = g_owners->find(fn);
    if (found == g_owners->end() || found->second.empty()) return false;
    const Owner& owner = found->second.front();
    if (!applies) {
        // The interpreter's own refusal: a descriptor of the class, given the object.
        PyGetSetDef def{owner.key.c_str(), nullptr, nullptr, nullptr, nullptr};
        PyObject* descr = PyDescr_NewGetSet(owner.cls, &def);
        PyObject* got = descr ? Py_TYPE(descr)->tp_descr_get(
                                    descr, self, reinterpret_cast<PyObject*>(Py_TYPE(self)))
                              : nullptr;
        Py_XDECREF(descr);
        if (got || !PyErr_Occurred()) {
            Py_XDECREF(got);
            PyErr_Format(PyExc_TypeError,
                         "descriptor '%s' for '%s' objects doesn't apply to a '%s' object",
                         owner.key.c_str(), owner.cls->tp_name, Py_TYPE(self)->tp_name);
        }
    } else {
        try {
            throw constructorRunAgain(qualifiedName(owner.cls) + "." + owner.key);
        } catch (...) {
            setPythonErrorFromCurrent();
        }
    }
    // A call whose shape the function's declaration does not take is refused for its shape
    // first, as a def of it refuses it (the refusal above stays otherwise).
    if (PyErr_ExceptionMatches(PyExc_Exception))
        refusedAsDeclared(fn, args, argumentCount(nargsf), kwnames);
    return true;
}

}  // namespace

PyObject* callAfterLook(CheckedSlot& slot, PyObject* fn, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames) {
    PyTypeObject* type = Py_TYPE(args[0]);
    if (refusedAsSelf(*slot.rule, fn, args, nargsf, kwnames)) return nullptr;
    if (!slot.rule->constructs && type->tp_version_tag != 0) {
        slot.seen = type;
        slot.seenTag = type->tp_version_tag;
    }
    return slot.next(fn, args, nargsf, kwnames);
}

std::vector<PyTypeObject*> libraryClasses() {
    return {g_libraryClasses->begin(), g_libraryClasses->end()};
}

}  // namespace quelvor::bindings
