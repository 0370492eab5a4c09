// The guard of an object's class (see class_assign_py.h).
#include "support/class_assign_py.h"

#include <Python.h>

#include <cstddef>
#include <new>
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

// The metaclasses of the library's classes. A class whose metaclass derives from none of them
// has no library class in its method resolution order nor in its layout (mayHoldLibrary).
auto* const g_libraryMetas = new std::vector<PyTypeObject*>();

// The interpreter's own setters of `object.__class__` and `type.__bases__`, which the guard's
// stand in front of.
setter g_setObjectClass = nullptr;
setter g_setTypeBases = nullptr;

// The interpreter's own `type.__subclasses__` and `type.mro` (never the attributes a class or
// its metaclass may define), and the name "mro"; held for the process's life.
PyObject* g_subclassesOf = nullptr;
PyObject* g_defaultMro = nullptr;
PyObject* g_mroName = nullptr;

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

PyTypeObject* nearestLibraryClass(PyTypeObject* type) {
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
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

// ---- what the interpreter's `__bases__` assignment would do, worked out before it runs ------
// The reads below follow the interpreter's own (Objects/typeobject.c, 3.11 to 3.13: solid_base,
// best_base, mro_implementation, mro_check, mro_hierarchy); none runs Python code.

// A method resolution order as read: a tuple's items or a worked-out order.
struct Order {
    PyObject* const* items = nullptr;
    std::size_t size = 0;
    bool known = false;  // (an incomplete class has none)

    bool contains(const PyObject* obj, std::size_t from = 0) const {
        for (std::size_t i = from; i < size; ++i)
            if (items[i] == obj) return true;
        return false;
    }
};

Order orderOfTuple(PyObject* tuple) {
    if (!tuple || !PyTuple_Check(tuple)) return {};
    return {&PyTuple_GET_ITEM(tuple, 0), static_cast<std::size_t>(PyTuple_GET_SIZE(tuple)), true};
}

Order orderOfVector(const std::vector<PyObject*>& v) {
    return {v.data(), v.size(), true};
}

// Whether type's layout adds to base's (shape_differs; extra_ivars before 3.12).
bool shapeDiffers(PyTypeObject* type, PyTypeObject* base) {
#if PY_VERSION_HEX >= 0x030C0000
    return type->tp_basicsize != base->tp_basicsize || type->tp_itemsize != base->tp_itemsize;
#else
    auto size = static_cast<std::size_t>(type->tp_basicsize);
    const auto baseSize = static_cast<std::size_t>(base->tp_basicsize);
    if (type->tp_itemsize || base->tp_itemsize)
        return size != baseSize || type->tp_itemsize != base->tp_itemsize;
    const bool heap = (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
    if (type->tp_weaklistoffset && base->tp_weaklistoffset == 0 &&
        static_cast<std::size_t>(type->tp_weaklistoffset) + sizeof(PyObject*) == size && heap)
        size -= sizeof(PyObject*);
    if (type->tp_dictoffset && base->tp_dictoffset == 0 &&
        static_cast<std::size_t>(type->tp_dictoffset) + sizeof(PyObject*) == size && heap)
        size -= sizeof(PyObject*);
    return size != baseSize;
#endif
}

// The interpreter's list of cls's direct subclasses; null with the error set.
PyObject* subclassesOf(PyTypeObject* cls) {
    PyObject* subs = PyObject_CallOneArg(g_subclassesOf, reinterpret_cast<PyObject*>(cls));
    if (subs && !PyList_Check(subs)) {
        Py_DECREF(subs);
        PyErr_SetString(PyExc_SystemError, "type.__subclasses__() gave no list");
        return nullptr;
    }
    return subs;
}

// Whether a library class may be in the order or layout of one of the classes in a tuple.
bool anyMayHoldLibrary(PyObject* tuple) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        if (PyType_Check(item) && mayHoldLibrary(reinterpret_cast<PyTypeObject*>(item)))
            return true;
    }
    return false;
}

// The assignment being worked out: the class, its new bases and the base the interpreter would
// give it, and the class with each of its subclasses (the classes whose orders it recomputes).
class BasesChange {
public:
    // (subclasses: the interpreter's list of type's direct subclasses, taken over)
    BasesChange(PyTypeObject* type, PyObject* bases, PyObject* subclasses)
        : type_(type), bases_(bases) {
        try {
            add(type);
        } catch (...) {
            Py_DECREF(subclasses);
            throw;
        }
        members_[0].subclasses = subclasses;
    }
    ~BasesChange() {
        for (Member& m : members_) Py_XDECREF(m.subclasses);
    }
    BasesChange(const BasesChange&) = delete;
    BasesChange& operator=(const BasesChange&) = delete;

    // Lists the subclasses of the class's subclasses, by the interpreter's own
    // `type.__subclasses__`, breadth first. False with the error set.
    bool collect() {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            PyObject* subs = members_[i].subclasses;
            if (!subs) {
                subs = subclassesOf(members_[i].cls);
                if (!subs) return false;
                members_[i].subclasses = subs;
            }
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(subs); ++k) {
                PyObject* sub = PyList_GET_ITEM(subs, k);
                if (PyType_Check(sub) && !index_.contains(sub))
                    add(reinterpret_cast<PyTypeObject*>(sub));
            }
        }
        return true;
    }

    // Whether the orders to work out were more than the bound.
    bool tooLarge() const { return workedOut_ > kMaxWorkedOut; }

    // Whether the interpreter refuses the new bases before it sets anything, in its words
    // (a tuple of classes, no cycle, a base of a layout that fits, the same deallocator).
    // Finds the base it would give the class.
    bool refusedByInterpreter() {
        const Py_ssize_t n = PyTuple_GET_SIZE(bases_);
        if (n == 0) return true;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(bases_, i);
            if (!PyType_Check(item)) return true;
            auto* base = reinterpret_cast<PyTypeObject*>(item);
            if (PyType_IsSubtype(base, type_) || (base->tp_mro && inBaseChain(base, type_)))
                return true;
        }
        newBase_ = bestBase();
        return !newBase_ || !type_->tp_base || newBase_->tp_free != type_->tp_base->tp_free;
    }

    PyTypeObject* newBase() const { return newBase_; }

    // Marks the classes whose orders are a script's to make: those whose metaclass has an `mro`
    // of its own, and their subclasses (whose orders are merged from theirs). True when one of
    // them may hold a library class (never with the pinned binding library: its metaclass takes
    // no subclasses and no attributes, so a class of its metaclass has no script's `mro`).
    bool opaqueMayHoldLibrary() {
        std::vector<std::size_t> todo;
        for (std::size_t m = 0; m < members_.size(); ++m)
            if (ownMro(Py_TYPE(members_[m].cls))) todo.push_back(m);
        while (!todo.empty()) {
            Member& member = members_[todo.back()];
            todo.pop_back();
            if (member.opaque) continue;
            member.opaque = true;
            if (mayHoldLibrary(member.cls)) return true;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(member.subclasses); ++k) {
                const auto found = index_.find(PyList_GET_ITEM(member.subclasses, k));
                if (found != index_.end()) todo.push_back(found->second);
            }
        }
        return false;
    }

    // Works out the orders the interpreter would give: the class, then depth first each
    // subclass in the order the interpreter lists them, a class met again worked out again
    // (unless its bases' orders are as at its last time: it would come out the same, and its
    // subclasses with it). The classes whose orders are a script's to make are passed over: no
    // other class's order comes from theirs. False where the interpreter would fail (it is then
    // left to say so).
    bool workOut() {
        bool changed = false;
        if (members_[0].opaque) return true;
        if (!compute(0, changed)) return false;
        struct Frame {
            std::size_t member;
            Py_ssize_t next;
        };
        std::vector<Frame> stack{{0, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            PyObject* subs = members_[top.member].subclasses;
            if (top.next >= PyList_GET_SIZE(subs)) {
                stack.pop_back();
                continue;
            }
            PyObject* sub = PyList_GET_ITEM(subs, top.next++);
            if (!PyType_Check(sub)) continue;
            const std::size_t m = index_.at(sub);
            if (members_[m].opaque) continue;
            if (!compute(m, changed)) return false;
            if (changed) stack.push_back({m, 0});
        }
        return true;
    }

    // Whether the library classes in the order of a class, in their order, would change.
    bool lineageChanges() const {
        for (const Member& m : members_)
            if (m.version && !sameLineage(orderOfTuple(m.cls->tp_mro), orderOfVector(m.mro)))
                return true;
        return false;
    }

private:
    struct Member {
        PyTypeObject* cls;
        PyObject* subclasses = nullptr;  // the interpreter's list of its direct subclasses
        std::vector<PyObject*> mro;      // its worked-out order, once worked out
        unsigned version = 0;            // how many times worked out
        bool opaque = false;             // its order is a script's to make
        std::vector<unsigned> inputs;    // its bases' versions at the last time
    };

    // A bound on the orders worked out: a hierarchy that needs more is refused (the
    // interpreter would recompute as many, each a merge of the orders).
    static constexpr std::size_t kMaxWorkedOut = 100000;

    void add(PyTypeObject* cls) {
        index_.emplace(reinterpret_cast<PyObject*>(cls), members_.size());
        members_.push_back(Member{cls});
    }

    PyTypeObject* baseOf(PyTypeObject* cls) const {
        return cls == type_ && newBase_ ? newBase_ : cls->tp_base;
    }

    bool inBaseChain(PyTypeObject* a, PyTypeObject* b) const {
        for (PyTypeObject* t = a; t; t = baseOf(t))
            if (t == b) return true;
        return b == &PyBaseObject_Type;
    }

    PyTypeObject* solidBase(PyTypeObject* type) const {
        std::vector<PyTypeObject*> chain;
        for (PyTypeObject* t = type; t; t = baseOf(t)) chain.push_back(t);
        PyTypeObject* solid = &PyBaseObject_Type;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (shapeDiffers(*it, solid)) solid = *it;
        return solid;
    }

    // The base whose layout holds every other base's (best_base); null where they conflict or
    // one takes no subclasses.
    PyTypeObject* bestBase() const {
        PyTypeObject* base = nullptr;
        PyTypeObject* winner = nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases_); ++i) {
            auto* b = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bases_, i));
            if (!PyType_HasFeature(b, Py_TPFLAGS_BASETYPE) || !b->tp_mro) return nullptr;
            PyTypeObject* candidate = solidBase(b);
            if (!winner) {
                winner = candidate;
                base = b;
            } else if (PyType_IsSubtype(winner, candidate)) {
            } else if (PyType_IsSubtype(candidate, winner)) {
                winner = candidate;
                base = b;
            } else {
                return nullptr;
            }
        }
        return base;
    }

    // Whether meta's `mro` is other than type's (the interpreter's look-up: the first class of
    // meta's order whose dictionary has it).
    static bool ownMro(PyTypeObject* meta) {
        if (meta == &PyType_Type) return false;
        Order order = orderOfTuple(meta->tp_mro);
        for (std::size_t i = 0; i < order.size; ++i) {
            auto* cls = reinterpret_cast<PyTypeObject*>(order.items[i]);
            if (cls == &PyType_Type) return false;
            if (!PyType_Check(order.items[i])) return true;
#if PY_VERSION_HEX >= 0x030C0000
            PyObject* dict = PyType_GetDict(cls);
#else
            PyObject* dict = Py_XNewRef(cls->tp_dict);
#endif
            if (!dict) return true;
            PyObject* found = PyDict_GetItemWithError(dict, g_mroName);
            Py_DECREF(dict);
            if (found) return found != g_defaultMro;
            if (PyErr_Occurred()) {
                PyErr_Clear();
                return true;
            }
        }
        return !order.known;
    }

    // The order the interpreter reads for cls at this point: worked out, or its own.
    Order orderNow(PyObject* cls) const {
        const auto found = index_.find(cls);
        if (found != index_.end() && members_[found->second].version)
            return orderOfVector(members_[found->second].mro);
        return orderOfTuple(reinterpret_cast<PyTypeObject*>(cls)->tp_mro);
    }

    unsigned versionOf(PyObject* cls) const {
        const auto found = index_.find(cls);
        return found == index_.end() ? 0 : members_[found->second].version;
    }

    // Works out member m's order (mro_internal), unless its bases' orders are as at its last
    // time (changed false). False where the interpreter would fail.
    bool compute(std::size_t m, bool& changed) {
        PyTypeObject* cls = members_[m].cls;
        PyObject* bases = m == 0 ? bases_ : cls->tp_bases;
        if (!bases || !PyTuple_Check(bases)) return false;
        std::vector<unsigned> inputs;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i)
            inputs.push_back(versionOf(PyTuple_GET_ITEM(bases, i)));
        if (members_[m].version && inputs == members_[m].inputs) {
            changed = false;
            return true;
        }
        if (++workedOut_ > kMaxWorkedOut) return false;
        std::vector<PyObject*> mro;
        if (!linearise(cls, bases, mro)) return false;
        // (a metaclass other than type: the interpreter checks the order's layouts)
        if (Py_TYPE(cls) != &PyType_Type && !layoutsFit(cls, mro)) return false;
        Member& member = members_[m];
        member.mro = std::move(mro);
        member.inputs = std::move(inputs);
        ++member.version;
        changed = true;
        return true;
    }

    // The C3 linearisation of cls over bases (mro_implementation, pmerge).
    bool linearise(PyTypeObject* cls, PyObject* bases, std::vector<PyObject*>& out) const {
        const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(bases));
        std::vector<Order> lists;
        for (std::size_t i = 0; i < n; ++i) {
            PyObject* base = PyTuple_GET_ITEM(bases, static_cast<Py_ssize_t>(i));
            if (!PyType_Check(base)) return false;
            Order order = orderNow(base);
            if (!order.known) return false;  // an incomplete class
            lists.push_back(order);
        }
        out.assign(1, reinterpret_cast<PyObject*>(cls));
        if (n == 1) {
            out.insert(out.end(), lists[0].items, lists[0].items + lists[0].size);
            return true;
        }
        const Order declared = orderOfTuple(bases);
        for (std::size_t i = 0; i < n; ++i)
            if (declared.contains(declared.items[i], i + 1)) return false;  // a base twice
        lists.push_back(declared);
        std::vector<std::size_t> remain(lists.size(), 0);
        for (;;) {
            std::size_t empty = 0;
            bool taken = false;
            for (std::size_t i = 0; i < lists.size() && !taken; ++i) {
                if (remain[i] >= lists[i].size) {
                    ++empty;
                    continue;
                }
                PyObject* candidate = lists[i].items[remain[i]];
                bool inTail = false;
                for (std::size_t j = 0; j < lists.size() && !inTail; ++j)
                    inTail = lists[j].contains(candidate, remain[j] + 1);
                if (inTail) continue;
                out.push_back(candidate);
                for (std::size_t j = 0; j < lists.size(); ++j)
                    if (remain[j] < lists[j].size && lists[j].items[remain[j]] == candidate)
                        ++remain[j];
                taken = true;
            }
            if (taken) continue;
            return empty == lists.size();  // else no consistent order
        }
    }

    // Whether each class of mro holds the layout cls stands on (mro_check).
    bool layoutsFit(PyTypeObject* cls, const std::vector<PyObject*>& mro) const {
        PyTypeObject* solid = solidBase(cls);
        const Order solidOrder = orderNow(reinterpret_cast<PyObject*>(solid));
        for (PyObject* obj : mro) {
            if (!PyType_Check(obj)) return false;
            PyTypeObject* wanted = solidBase(reinterpret_cast<PyTypeObject*>(obj));
            const bool fits = solidOrder.known
                                  ? solidOrder.contains(reinterpret_cast<PyObject*>(wanted))
                                  : inBaseChain(solid, wanted);
            if (!fits) return false;
        }
        return true;
    }

    static bool sameLineage(const Order& a, const Order& b) {
        std::size_t i = 0, j = 0;
        for (;;) {
            while (i < a.size && !g_library->contains(reinterpret_cast<PyTypeObject*>(a.items[i])))
                ++i;
            while (j < b.size && !g_library->contains(reinterpret_cast<PyTypeObject*>(b.items[j])))
                ++j;
            if (i == a.size || j == b.size) return i == a.size && j == b.size;
            if (a.items[i++] != b.items[j++]) return false;
        }
    }

    PyTypeObject* type_;
    PyObject* bases_;
    PyTypeObject* newBase_ = nullptr;
    std::vector<Member> members_;
    std::unordered_map<PyObject*, std::size_t> index_;
    std::size_t workedOut_ = 0;
};

// `__bases__` is given on to the interpreter unless the library classes in the order of the
// class or of a subclass would change (worked out before anything is set): then it is refused
// in the interpreter's words for bases of another layout, after the interpreter's audit event
// of the assignment.
int setBases(PyObject* self, PyObject* value, void* closure) {
    // (a deletion, a value that is no tuple, a class that takes no assignment: the interpreter
    // refuses them)
    if (!value || !PyTuple_Check(value) || !PyType_Check(self) ||
        PyType_HasFeature(reinterpret_cast<PyTypeObject*>(self), Py_TPFLAGS_IMMUTABLETYPE))
        return g_setTypeBases(self, value, closure);
    auto* type = reinterpret_cast<PyTypeObject*>(self);
    // The first look: a class and new bases of no library class's metaclass hold no library
    // class, before or after. Nor does the assignment change a subclass's library classes:
    // those come from a base of the subclass's own that holds one chain of them (the binding
    // library takes no class over two of its classes), whose order stays as it is.
    if (!mayHoldLibrary(type) && !anyMayHoldLibrary(value))
        return g_setTypeBases(self, value, closure);
    PyObject* subclasses = subclassesOf(type);
    if (!subclasses) return -1;
    try {
        BasesChange change(type, value, subclasses);
        if (!change.collect()) return -1;
        if (change.refusedByInterpreter()) return g_setTypeBases(self, value, closure);
        // A script's metaclass that makes its own orders: they are not known before they are
        // set, so no class whose order may hold the library's takes new bases. Nor where the
        // orders to work out are more than the bound.
        if (!change.opaqueMayHoldLibrary()) {
            if (!change.workOut() && !change.tooLarge())
                return g_setTypeBases(self, value, closure);
            if (!change.tooLarge() && !change.lineageChanges())
                return g_setTypeBases(self, value, closure);
        }
        nb::object newBase = nb::borrow(reinterpret_cast<PyObject*>(change.newBase()));
        nb::object oldBase = nb::borrow(reinterpret_cast<PyObject*>(type->tp_base));
        if (PySys_Audit("object.__setattr__", "OsO", self, "__bases__", value) < 0) return -1;
        return refuseLayout("__bases__", reinterpret_cast<PyTypeObject*>(newBase.ptr()),
                            reinterpret_cast<PyTypeObject*>(oldBase.ptr()));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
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

// type's own method `name` (its descriptor), held for the process's life.
PyObject* typeMethod(const char* name) {
    nb::object found = nb::handle(reinterpret_cast<PyObject*>(&PyType_Type)).attr("__dict__")[name];
    if (!PyObject_TypeCheck(found.ptr(), &PyMethodDescr_Type))
        throw RuntimeError(std::string("the interpreter's type.") + name + " was not found");
    return found.release().ptr();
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
    if (!g_subclassesOf) g_subclassesOf = typeMethod("__subclasses__");
    if (!g_defaultMro) g_defaultMro = typeMethod("mro");
    if (!g_mroName) {
        g_mroName = PyUnicode_InternFromString("mro");
        if (!g_mroName) throw nb::python_error();
    }
    guardSetter(&PyBaseObject_Type, "__class__", &setClass, g_setObjectClass);
    guardSetter(&PyType_Type, "__bases__", &setBases, g_setTypeBases);
}

}  // namespace quelvor::bindings
