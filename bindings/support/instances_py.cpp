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

#include "support/address_table.h"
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
auto* const g_unbuilt = new AddressSet();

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
    if (!g_unbuilt->contains(obj)) return false;
    if (!nb::inst_ready(obj)) return true;
    g_unbuilt->erase(obj);
    forgot = true;
    return false;
}

// The binding library's metaclass of its metaclasses: an object whose class's metaclass is of
// it is an instance of a bound class (which is no container: its layout is the binding
// library's). The deque type of the interpreter's own module. Both read at the set-up.
PyTypeObject* g_boundMeta = nullptr;
PyTypeObject* g_dequeType = nullptr;

// What a search meets, by its class alone (a few tests of its flags for the common ones):
//   - atoms, which hold no object: int, str and bytes and their subclasses, float, None;
//   - containers whose own storage is read: a list, a tuple, a dict (keys and values), a set or
//     frozenset (its table), their subclasses; a deque and its subclasses, read by the deque's
//     own iteration in C (never a subclass's __iter__);
//   - any other object, which may be one not built.
enum class Kind : unsigned char { Atom, List, Tuple, Dict, Set, Deque, Other };

bool derivesFrom(PyTypeObject* type, PyTypeObject* base) {
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i)
        if (PyTuple_GET_ITEM(mro, i) == reinterpret_cast<PyObject*>(base)) return true;
    return false;
}

// The kind of an object that is no atom, list, tuple or dict: a set, a deque, or Other.
[[gnu::noinline]] Kind containerKindOf(PyTypeObject* type) {
    if (type == &PySet_Type || type == &PyFrozenSet_Type) return Kind::Set;
    if (type == g_dequeType) return Kind::Deque;
    // An instance of a bound class, or of a class the interpreter made at its start, is no
    // subclass of a set or a deque.
    if (Py_TYPE(Py_TYPE(type)) == g_boundMeta || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE))
        return Kind::Other;
    if (derivesFrom(type, &PySet_Type) || derivesFrom(type, &PyFrozenSet_Type)) return Kind::Set;
    if (g_dequeType && derivesFrom(type, g_dequeType)) return Kind::Deque;
    return Kind::Other;
}

// The kind by the class's flags and two compares: Other stands for a set, a deque or any other
// object here (containerKindOf tells them apart).
inline Kind kindOf(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    const unsigned long flags = type->tp_flags;
    if (flags & (Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS |
                 Py_TPFLAGS_BYTES_SUBCLASS)) [[likely]]
        return Kind::Atom;
    if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return Kind::Tuple;
    if (flags & Py_TPFLAGS_LIST_SUBCLASS) return Kind::List;
    if (flags & Py_TPFLAGS_DICT_SUBCLASS) return Kind::Dict;
    if (type == &PyFloat_Type || obj == Py_None) return Kind::Atom;
    return Kind::Other;
}

// Whether obj is an atom (kindOf's Atom), by the fewest tests: what most items of a call's data
// are.
inline bool isAtom(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    return (type->tp_flags &
            (Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS | Py_TPFLAGS_BYTES_SUBCLASS)) ||
           type == &PyFloat_Type || obj == Py_None;
}

// The items of a list or a tuple (their subclasses' too): their own array, and its length.
struct Items {
    PyObject* const* begin;
    Py_ssize_t size;
};
inline Items itemsOf(PyObject* o, Kind kind) {
    if (kind == Kind::Tuple) return {reinterpret_cast<PyTupleObject*>(o)->ob_item, Py_SIZE(o)};
    return {reinterpret_cast<PyListObject*>(o)->ob_item, Py_SIZE(o)};
}

// A container of at most this many items whose items hold no container is looked through where
// it is met and not remembered (the rows of a table: a pair, a point, a row of a few tens of
// numbers): a row costs its items' looks and no entry in the search's table. Met again (one row
// shared by many), it is looked through again, at most this many looks each time.
constexpr Py_ssize_t kLeafItems = 16;

// Whether item is an atom, or a small list or tuple of atoms alone (a row of a table): passed
// over where it is met by a few tests for each of its items. (Anything else goes to the search.)
inline bool plainItem(PyObject* item) {
    PyTypeObject* type = Py_TYPE(item);
    const unsigned long flags = type->tp_flags;
    if (flags & (Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS |
                 Py_TPFLAGS_BYTES_SUBCLASS)) [[likely]]
        return true;
    if (flags & (Py_TPFLAGS_TUPLE_SUBCLASS | Py_TPFLAGS_LIST_SUBCLASS)) {
        const auto [items, size] =
            itemsOf(item, flags & Py_TPFLAGS_TUPLE_SUBCLASS ? Kind::Tuple : Kind::List);
        if (size > kLeafItems) return false;
        for (Py_ssize_t i = 0; i < size; ++i)
            if (!isAtom(items[i])) return false;
        return true;
    }
    return type == &PyFloat_Type || item == Py_None;
}

// The items of a container of a kind but Deque, each given to `visit` (a key and its value in
// turn), until visit answers true; true then.
template <class Visit>
bool eachItem(PyObject* o, Kind kind, Visit&& visit) {
    switch (kind) {
        case Kind::List: {
            // (the list's length read at each step: nothing runs that could change it, but the
            // bound is the list's own)
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
                if (visit(PyList_GET_ITEM(o, i))) return true;
            return false;
        }
        case Kind::Tuple: {
            const Py_ssize_t size = PyTuple_GET_SIZE(o);
            for (Py_ssize_t i = 0; i < size; ++i)
                if (visit(PyTuple_GET_ITEM(o, i))) return true;
            return false;
        }
        case Kind::Dict: {
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(o, &pos, &key, &value))
                if (visit(key) || visit(value)) return true;
            return false;
        }
        case Kind::Set: {
            // The set's own table (the interpreter's PySetObject): a slot holds no key, a key,
            // or the marker of a key taken out, whose hash is -1 (no key's hash is).
            auto* set = reinterpret_cast<PySetObject*>(o);
            for (Py_ssize_t i = 0; i <= set->mask; ++i) {
                const setentry& entry = set->table[i];
                if (entry.key && entry.hash != -1 && visit(entry.key)) return true;
            }
            return false;
        }
        default:
            return false;
    }
}

Py_ssize_t itemCount(PyObject* o, Kind kind) {
    switch (kind) {
        case Kind::List:
            return PyList_GET_SIZE(o);
        case Kind::Tuple:
            return PyTuple_GET_SIZE(o);
        case Kind::Dict:
            return 2 * PyDict_GET_SIZE(o);
        case Kind::Set:
            return PySet_GET_SIZE(o);
        default:
            return PY_SSIZE_T_MAX;
    }
}

// What one thread's searches keep from one to the next: the stack of containers to walk and the
// table of those walked (the interpreter runs one search at a time on a thread: a search runs
// nothing that could start another). Each is kept up to a bound (the stack's 512 KiB here, the
// table's in WalkedTable), so that a large call does not grow them anew each time.
constexpr std::size_t kKeptPending = std::size_t{1} << 16;
struct SearchScratch {
    std::vector<PyObject*> pending;
    WalkedTable walked;
};
thread_local SearchScratch t_scratch;

// A search for an object not built in a call's arguments and what they hold, nested at any depth
// (a loop over a stack of its own, not the C stack: a list nested a million levels deep is
// walked to its end) and each container that holds a container walked once (a list that holds
// itself ends the walk there); a leaf of a few items is looked through where it is met, and may
// be met again. Nothing of Python's runs during the search (no method is called; a deque is read
// by the deque's own iterator, the one object made), so the containers stay as they are while
// they are read. Throws std::bad_alloc.
class UnbuiltSearch {
public:
    // The first object not built in obj or what it holds, or null.
    PyObject* in(PyObject* obj) {
        found_ = nullptr;
        const Kind kind = classify(obj);
        if (kind == Kind::Atom || kind == Kind::Other) return found_;
        return walk(obj);
    }
    // The door's watch again, when an object was found built since.
    void done() {
        if (forgot_) watchDoor();
        forgot_ = false;
    }

private:
    // The kind of obj for the search; Other with found_ set for an object not built (and Other
    // for any object that is no container).
    Kind classify(PyObject* obj) {
        const Kind kind = kindOf(obj);
        if (kind != Kind::Other) [[likely]]
            return kind;
        // (an object not built is an instance of a bound class, never a container)
        if (unbuilt(obj, forgot_)) {
            found_ = obj;
            return Kind::Other;
        }
        return containerKindOf(Py_TYPE(obj));
    }

    enum class Leaf : unsigned char { Clean, Found, Nested };

    // One item of a small container looked through where it is met: Found (found_ set) for an
    // object not built, Nested for a container, Clean otherwise.
    Leaf leafItem(PyObject* item) {
        if (isAtom(item)) [[likely]]
            return Leaf::Clean;
        const Kind kind = classify(item);
        if (kind == Kind::Other) return found_ ? Leaf::Found : Leaf::Clean;
        return kind == Kind::Atom ? Leaf::Clean : Leaf::Nested;
    }

    // Looks through a small container where it is met: Found (found_ set) for an object not
    // built among its items, Nested when an item is a container (the container is walked as
    // such then), Clean otherwise.
    Leaf throughLeaf(PyObject* o, Kind kind) {
        if (kind == Kind::Tuple || kind == Kind::List) {
            const auto [items, size] = itemsOf(o, kind);
            for (Py_ssize_t i = 0; i < size; ++i)
                if (const Leaf leaf = leafItem(items[i]); leaf != Leaf::Clean) return leaf;
            return Leaf::Clean;
        }
        Leaf leaf = Leaf::Clean;
        eachItem(o, kind, [&](PyObject* item) {
            leaf = leafItem(item);
            return leaf != Leaf::Clean;
        });
        return leaf;
    }

    // An item met in a container that is no atom: true (found_ set) for an object not built; a
    // container is walked later, or looked through now when it is a small leaf.
    [[gnu::noinline]] bool meet(PyObject* item, std::vector<PyObject*>& pending) {
        const Kind kind = classify(item);
        if (kind == Kind::Atom) return false;
        if (kind == Kind::Other) return found_ != nullptr;
        if (kind != Kind::Deque && itemCount(item, kind) <= kLeafItems) {
            const Leaf leaf = throughLeaf(item, kind);
            if (leaf != Leaf::Nested) return leaf == Leaf::Found;
        }
        pending.push_back(item);
        return false;
    }

    // The items of a container taken from the stack; true when one is an object not built.
    bool scan(PyObject* o, Kind kind, std::vector<PyObject*>& pending) {
        if (kind == Kind::Tuple || kind == Kind::List) {
            const auto [items, size] = itemsOf(o, kind);
            for (Py_ssize_t i = 0; i < size; ++i) {
                PyObject* item = items[i];
                if (plainItem(item)) [[likely]]
                    continue;
                if (meet(item, pending)) return true;
            }
            return false;
        }
        if (kind == Kind::Deque) return walkDeque(o, pending);
        return eachItem(o, kind,
                        [&](PyObject* item) { return !plainItem(item) && meet(item, pending); });
    }

    PyObject* walk(PyObject* obj) {
        SearchScratch& scratch = t_scratch;
        std::vector<PyObject*>& pending = scratch.pending;
        pending.clear();
        scratch.walked.begin();
        try {
            pending.push_back(obj);
            while (!found_ && !pending.empty()) {
                PyObject* o = pending.back();
                pending.pop_back();
                if (!scratch.walked.insert(o)) continue;
                const std::size_t before = pending.size();
                scan(o, classify(o), pending);
                // The containers it holds are walked in their order, as they lie in memory
                // (read backwards, a table of rows costs three times what it costs forwards).
                std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
            }
        } catch (...) {
            finish(scratch);
            throw;
        }
        finish(scratch);
        return found_;
    }

    // A deque's items, by the iteration of the deque type itself; true when one is an object
    // not built.
    bool walkDeque(PyObject* o, std::vector<PyObject*>& pending) {
        // (the iterator is the search's one allocation of an object: the collector, which 3.11
        // may run inside it, and with it a finalizer's Python code, is held off meanwhile)
        const int collecting = PyGC_Disable();
        PyObject* it = g_dequeType->tp_iter(o);
        if (collecting) PyGC_Enable();
        if (!it) {
            PyErr_Clear();  // (no memory: the only failure of a deque's iterator)
            throw std::bad_alloc();
        }
        const iternextfunc next = Py_TYPE(it)->tp_iternext;
        try {
            // (an item is held by the deque as well: it stays alive after its own reference
            // goes)
            while (PyObject* item = next(it)) {
                bool hit = false;
                try {
                    hit = meet(item, pending);
                } catch (...) {
                    Py_DECREF(item);
                    throw;
                }
                Py_DECREF(item);
                if (hit) break;
            }
        } catch (...) {
            Py_DECREF(it);
            throw;
        }
        if (PyErr_Occurred()) PyErr_Clear();  // (nothing ran that could change the deque)
        Py_DECREF(it);
        return found_ != nullptr;
    }

    // A stack or a table that a large search made larger than is kept is given back.
    static void finish(SearchScratch& scratch) noexcept {
        scratch.walked.end();
        if (scratch.pending.capacity() > kKeptPending)
            std::vector<PyObject*>().swap(scratch.pending);
    }

    PyObject* found_ = nullptr;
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
    g_boundMeta = Py_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(classes.front())));
    // (the deque of the interpreter's own C module, which no script replaces)
    nb::object deque = nb::module_::import_("_collections").attr("deque");
    if (!PyType_Check(deque.ptr())) throw RuntimeError("no deque type");
    g_dequeType = reinterpret_cast<PyTypeObject*>(deque.release().ptr());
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

namespace {

// The search of a vectorcall's arguments from the first, i, that the quick look in
// refusedAsUnbuilt could not pass.
[[gnu::noinline]] bool refusedFrom(PyObject* fn, PyObject* const* args, std::size_t i,
                                   std::size_t n) {
    UnbuiltSearch search;
    PyObject* found = nullptr;
    try {
        for (; !found && i < n; ++i) {
            found = search.in(args[i]);
            // (A constructor's or finalizer's own object is not built, or no longer.)
            if (found == args[0] && i == 0 && g_takeUnbuilt->contains(fn)) found = nullptr;
        }
    } catch (const std::bad_alloc&) {
        search.done();
        PyErr_NoMemory();
        return true;
    }
    search.done();
    return found && setRefusal(found);
}

}  // namespace

bool refusedAsUnbuilt(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    const AddressSet& known = *g_unbuilt;
    if (known.empty()) return false;
    const std::size_t n =
        argumentCount(nargsf) +
        (kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : std::size_t{0});
    // The quick look that most arguments pass: an atom, or a built instance of a bound class
    // (not known as one not built: such an object is no container). Anything else is searched.
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* arg = args[i];
        PyTypeObject* type = Py_TYPE(arg);
        if (type->tp_flags &
            (Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_UNICODE_SUBCLASS | Py_TPFLAGS_BYTES_SUBCLASS))
            continue;
        if (arg == Py_None || type == &PyFloat_Type) continue;
        if (Py_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(type))) == g_boundMeta &&
            !known.contains(arg))
            continue;
        return refusedFrom(fn, args, i, n);
    }
    return false;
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

void buildsItsObject(nb::handle fn) {
    g_constructors->insert(fn.ptr());
}

void requireBuiltWithin(nb::handle value) {
    if (!detail::g_doorWatch.on.load(std::memory_order_relaxed) || g_unbuilt->empty()) return;
    UnbuiltSearch search;
    PyObject* found = nullptr;
    try {
        found = search.in(value.ptr());
    } catch (...) {
        search.done();
        throw;
    }
    search.done();
    if (found) throwUnbuilt(found);
}

namespace {

// True, with the error set, when the rule refuses `self`, the object of fn's call; `args`,
// `nargsf` and `kwnames` the call as it was given (for the refusal of its shape).
bool refusedAsSelf(const SelfRule& rule, PyObject* fn, PyObject* self, PyObject* const* args,
                   std::size_t nargsf, PyObject* kwnames) {
    const bool applies =
        std::any_of(rule.owners.begin(), rule.owners.end(),
                    [&](PyTypeObject* cls) { return PyObject_TypeCheck(self, cls) != 0; });
    if (applies && !(rule.constructs && nb::inst_check(self) && nb::inst_ready(self))) return false;
    const auto found = g_owners->find(fn);
    if (found == g_owners->end() || found->second.empty()) return false;
    const Owner& owner = found->second.front();
    if (!applies) {
        setDescriptorRefusal(owner.cls, owner.key.c_str(), self);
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

// The class of an object the slot's rule let pass is kept for the calls after it: the entry
// compares the last one, callAfterLook the few before it. (Not for a constructor, whose look is
// at the object itself.)
void rememberPassed(CheckedSlot& slot, PyTypeObject* type) {
    if (slot.rule->constructs || type->tp_version_tag == 0) return;
    if (slot.seen && slot.seen != type) {
        slot.more[slot.nextMore] = {slot.seen, slot.seenTag};
        slot.nextMore = (slot.nextMore + 1) % kMoreSeen;
    }
    slot.seen = type;
    slot.seenTag = type->tp_version_tag;
}

// The index of the keyword `self` among kwnames, or -1. (The interpreter gives keyword names as
// texts; one of a subclass of str is compared by its characters, as the binding library does.)
Py_ssize_t keywordSelfAt(PyObject* kwnames) {
    const Py_ssize_t count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "self") == 0) return i;
    }
    return -1;
}

}  // namespace

PyObject* callAfterLook(CheckedSlot& slot, PyObject* fn, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames) {
    PyTypeObject* type = Py_TYPE(args[0]);
    for (const SeenClass& seen : slot.more)
        if (seen.type == type && type->tp_version_tag == seen.tag)
            return slot.next(fn, args, nargsf, kwnames);
    if (refusedAsSelf(*slot.rule, fn, args[0], args, nargsf, kwnames)) return nullptr;
    rememberPassed(slot, type);
    return slot.next(fn, args, nargsf, kwnames);
}

PyObject* callWithoutPositional(CheckedSlot& slot, PyObject* fn, PyObject* const* args,
                                std::size_t nargsf, PyObject* kwnames) {
    const Py_ssize_t at = keywordSelfAt(kwnames);
    // No object: the binding library refuses the call, in the words of its def's refusal.
    if (at < 0) return slot.next(fn, args, nargsf, kwnames);
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    PyObject* self = args[at];
    // The object first, as the interpreter looks at a C method's (its shape first where it is
    // refused, by refusedAsSelf).
    if (refusedAsSelf(*slot.rule, fn, self, args, nargsf, kwnames)) return nullptr;
    // A declaration whose self is positional-only refuses the keyword.
    if (refusedForShape(fn, args, 0, kwnames)) return nullptr;
    // The call as given positionally: self, then the other keywords' values, with their names.
    std::vector<PyObject*> moved;
    nb::object rest;
    try {
        moved.reserve(static_cast<std::size_t>(keywords));
        moved.push_back(self);
        for (Py_ssize_t i = 0; i < keywords; ++i)
            if (i != at) moved.push_back(args[i]);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    if (keywords > 1) {
        rest = nb::steal(PyTuple_New(keywords - 1));
        if (!rest.is_valid()) return nullptr;
        for (Py_ssize_t i = 0, j = 0; i < keywords; ++i)
            if (i != at) PyTuple_SET_ITEM(rest.ptr(), j++, Py_NewRef(PyTuple_GET_ITEM(kwnames, i)));
    }
    return slot.next(fn, moved.data(), 1, rest.ptr());
}

void setDescriptorRefusal(PyTypeObject* owner, const char* key, PyObject* self) {
    // The interpreter's own refusal: a descriptor of the class, given the object.
    PyGetSetDef def{key, nullptr, nullptr, nullptr, nullptr};
    PyObject* descr = PyDescr_NewGetSet(owner, &def);
    PyObject* got = descr ? Py_TYPE(descr)->tp_descr_get(descr, self,
                                                         reinterpret_cast<PyObject*>(Py_TYPE(self)))
                          : nullptr;
    Py_XDECREF(descr);
    if (got || !PyErr_Occurred()) {
        Py_XDECREF(got);
        PyErr_Format(PyExc_TypeError,
                     "descriptor '%s' for '%s' objects doesn't apply to a '%s' object", key,
                     owner->tp_name, Py_TYPE(self)->tp_name);
    }
}

std::vector<PyTypeObject*> libraryClasses() {
    return {g_libraryClasses->begin(), g_libraryClasses->end()};
}

}  // namespace quelvor::bindings
