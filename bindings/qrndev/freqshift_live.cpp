// The Python face of the maps and lists a converter keeps and hands out by reference
// (freqshift/live.h): `_LiveMap` is a dict and `_LiveList` a list (subclasses of the built-in
// types), so a script's isinstance(), json.dumps(), copy and unpacking take them as the dict or
// list they are.
//
// The core object holds the items. Each Python object stands for one core object, and is found
// again while it lives, so Python sees the same object every time. Each of its methods first
// copies the core's items into the built-in storage and runs the built-in method there; a method
// that can change the storage then writes its items back into the core object. So an edit
// through one holder is seen through every other, and what the core changed (limits read
// again, a state read) is seen at the next access. A Python object is filled whenever Python is
// handed it, so what reads the storage straight away (json.dumps's test for an empty dict)
// sees the items of that moment.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qrndev/freqshift/live.h"
#include "qrndev/freqshift_py.h"
#include "support/sequence_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using freqshift::LiveList;
using freqshift::LiveMap;
using support::ObjectPtr;
using support::Value;

namespace {

// What differs between the two kinds: the built-in base, how its storage is filled from the
// core object and read back into it, and which of the base's methods read or change it.
struct LiveKind {
    const char* name;
    std::string doc;
    PyTypeObject* base;
    std::vector<const char*> reads;
    std::vector<const char*> changes;
    // A new core object for a Python object that a script made itself, holding its storage's
    // items.
    ObjectPtr (*adopt)(nb::handle self);
    bool (*owns)(const ObjectPtr& core);
    void (*fill)(nb::handle self, const support::Object& core);
    void (*take)(nb::handle self, support::Object& core);

    nb::object type;
    // The Python object of each core object while it lives (a weak reference whose callback
    // forgets both entries), and the core object each Python object stands for.
    std::unordered_map<const support::Object*, nb::object> byCore;
    std::unordered_map<PyObject*, ObjectPtr> byPython;
};

LiveKind& mapKind();
LiveKind& listKind();

// The core objects whose Python objects are being filled: a map that holds itself (or a map
// holding a map that holds it) is filled once.
std::unordered_set<const support::Object*>& filling() {
    static auto* set = new std::unordered_set<const support::Object*>();
    return *set;
}

void fillOnce(LiveKind& kind, nb::handle self, const support::Object& core) {
    if (!filling().insert(&core).second) return;
    try {
        kind.fill(self, core);
    } catch (...) {
        filling().erase(&core);
        throw;
    }
    filling().erase(&core);
}

// Makes self the Python object of core, until self is gone.
void remember(LiveKind& kind, nb::handle self, const ObjectPtr& core) {
    PyObject* key = self.ptr();
    const support::Object* raw = core.get();
    nb::object forget = nb::cpp_function([&kind, key, raw](nb::handle) {
        kind.byPython.erase(key);
        kind.byCore.erase(raw);
    });
    nb::object ref = nb::steal(PyWeakref_NewRef(self.ptr(), forget.ptr()));
    if (!ref.is_valid()) throw nb::python_error();
    kind.byCore[raw] = ref;
    kind.byPython[key] = core;
}

// The core object a Python object of the kind stands for (a script's own object of the class
// becomes one with its items).
ObjectPtr coreOf(LiveKind& kind, nb::handle self) {
    if (auto it = kind.byPython.find(self.ptr()); it != kind.byPython.end()) return it->second;
    ObjectPtr core = kind.adopt(self);
    remember(kind, self, core);
    return core;
}

// The Python object of a core object, filled with its items.
nb::object pythonOf(LiveKind& kind, const ObjectPtr& core) {
    nb::object self;
    if (auto it = kind.byCore.find(core.get()); it != kind.byCore.end()) {
        PyObject* obj = PyWeakref_GetObject(it->second.ptr());
        if (obj != Py_None) self = nb::borrow(obj);
    }
    if (!self.is_valid()) {
        self = kind.type();
        remember(kind, self, core);
    }
    fillOnce(kind, self, *core);
    return self;
}

ObjectPtr coreIfLive(LiveKind& kind, nb::handle h) {
    if (!kind.type.is_valid() ||
        !PyObject_TypeCheck(h.ptr(), reinterpret_cast<PyTypeObject*>(kind.type.ptr())))
        return {};
    return coreOf(kind, h);
}

// Fills every argument that is a shared map or list, so a built-in method that reads another
// one's storage (==, update, |) reads its items of now.
void fillArguments(nb::handle args) {
    for (nb::handle a : Items(args))
        for (LiveKind* kind : {&mapKind(), &listKind()})
            if (ObjectPtr core = coreIfLive(*kind, a)) fillOnce(*kind, a, *core);
}

// A method of the kind: the base's own, run on the storage filled from the core object; a
// method that changes the storage writes it back, also when it raised after a change.
nb::object forward(LiveKind& kind, nb::handle method, bool changes, nb::handle self, nb::args args,
                   nb::kwargs kwargs) {
    ObjectPtr core = coreOf(kind, self);
    fillOnce(kind, self, *core);
    fillArguments(args);
    const Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    nb::object call = nb::steal(PyTuple_New(n + 1));
    if (!call.is_valid()) throw nb::python_error();
    PyTuple_SET_ITEM(call.ptr(), 0, Py_NewRef(self.ptr()));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(call.ptr(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args.ptr(), i)));
    nb::object result = nb::steal(PyObject_Call(method.ptr(), call.ptr(), kwargs.ptr()));
    if (!result.is_valid()) {
        nb::python_error raised;  // taken out of the interpreter while the items are written
        // A change the method made before it raised stays, as in the built-in container.
        if (changes) kind.take(self, *core);
        throw raised;
    }
    if (changes) kind.take(self, *core);
    return result;
}

// Iteration runs over the items of the moment (a copy), so a read during the loop, which fills
// the storage anew, does not disturb it.
nb::object iterate(LiveKind& kind, nb::handle self, bool reversed) {
    ObjectPtr core = coreOf(kind, self);
    fillOnce(kind, self, *core);
    nb::object items =
        nb::steal(PyDict_Check(self.ptr()) ? PyDict_Keys(self.ptr())
                                           : PyList_GetSlice(self.ptr(), 0, PY_SSIZE_T_MAX));
    if (!items.is_valid()) throw nb::python_error();
    if (reversed && PyList_Reverse(items.ptr()) != 0) throw nb::python_error();
    return nb::iter(items);
}

void makeType(nb::module_& m, LiveKind& kind) {
    nb::dict ns;
    ns["__doc__"] = nb::str(kind.doc.c_str());
    ns["__module__"] = m.attr("__name__");
    ns["__slots__"] = nb::make_tuple("__weakref__");
    nb::handle base = reinterpret_cast<PyObject*>(kind.base);
    for (bool changes : {false, true})
        for (const char* name : changes ? kind.changes : kind.reads) {
            nb::object method = base.attr(name);
            ns[name] = nb::cpp_function(
                [&kind, method, changes](nb::handle self, nb::args args, nb::kwargs kwargs) {
                    return forward(kind, method, changes, self, std::move(args), std::move(kwargs));
                },
                nb::is_method(), nb::name(name));
        }
    for (bool reversed : {false, true})
        ns[reversed ? "__reversed__" : "__iter__"] = nb::cpp_function(
            [&kind, reversed](nb::handle self) { return iterate(kind, self, reversed); },
            nb::is_method(), nb::name(reversed ? "__reversed__" : "__iter__"));
    kind.type =
        nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(kind.name, nb::make_tuple(base), ns);
    m.attr(kind.name) = kind.type;
    registerObjectType([&kind](nb::handle h) { return coreIfLive(kind, h); },
                       [&kind](const ObjectPtr& o) -> nb::object {
                           if (!kind.owns(o)) return {};
                           return pythonOf(kind, o);
                       });
}

void fill(nb::handle self, const LiveMap& core) {
    const support::Map items = core.items();  // held meanwhile
    nb::list pairs;
    for (const auto& item : items.items)
        pairs.append(nb::make_tuple(toPython(item.key), toPython(item.value)));
    PyDict_Clear(self.ptr());
    for (nb::handle pair : pairs)
        if (PyDict_SetItem(self.ptr(), PyTuple_GET_ITEM(pair.ptr(), 0),
                           PyTuple_GET_ITEM(pair.ptr(), 1)) != 0)
            throw nb::python_error();
}

void take(nb::handle self, LiveMap& core) {
    support::Map items;
    for (auto [k, v] : DictItems(self)) items.set(toValue(k), liveValueFromPy(v));
    core.items() = std::move(items);
}

void fill(nb::handle self, const LiveList& core) {
    const support::List items = core.items();  // held meanwhile
    nb::list values;
    for (const Value& v : items) values.append(toPython(v));
    if (PyList_SetSlice(self.ptr(), 0, PY_SSIZE_T_MAX, values.ptr()) != 0) throw nb::python_error();
}

void take(nb::handle self, LiveList& core) {
    nb::object snapshot = nb::steal(PyList_GetSlice(self.ptr(), 0, PY_SSIZE_T_MAX));
    if (!snapshot.is_valid()) throw nb::python_error();
    support::List items;
    for (nb::handle v : Items(snapshot)) items.push_back(liveValueFromPy(v));
    core.items() = std::move(items);
}

template <class Live>
LiveKind* newKind(const char* name, const char* noun, PyTypeObject* base,
                  std::vector<const char*> reads, std::vector<const char*> changes) {
    return new LiveKind{
        name,
        std::string("A ") + noun + " a converter keeps and hands out by reference: a " +
            base->tp_name +
            " whose items are the device's own, so an edit through one holder "
            "is seen through every other.",
        base,
        std::move(reads),
        std::move(changes),
        [](nb::handle self) -> ObjectPtr {
            auto core = std::make_shared<Live>();
            take(self, *core);
            return core;
        },
        [](const ObjectPtr& o) { return dynamic_cast<const Live*>(o.get()) != nullptr; },
        [](nb::handle self, const support::Object& core) {
            fill(self, static_cast<const Live&>(core));
        },
        [](nb::handle self, support::Object& core) { take(self, static_cast<Live&>(core)); },
        {},
        {},
        {}};
}

// The two kinds, each with the names of the base's methods that read the storage and of those
// that change it.
LiveKind& kindOf(bool list) {
    static LiveKind* map = newKind<LiveMap>(
        "_LiveMap", "map", &PyDict_Type,
        {"__getitem__", "__contains__", "__len__", "keys", "values", "items", "get", "copy",
         "__eq__", "__ne__", "__repr__", "__or__", "__ror__", "__reduce_ex__"},
        {"__setitem__", "__delitem__", "pop", "popitem", "setdefault", "update", "clear",
         "__ior__"});
    static LiveKind* sequence =
        newKind<LiveList>("_LiveList", "list", &PyList_Type,
                          {"__getitem__", "__contains__", "__len__", "index", "count", "copy",
                           "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__repr__",
                           "__add__", "__mul__", "__rmul__", "__reduce_ex__"},
                          {"__setitem__", "__delitem__", "append", "extend", "insert", "pop",
                           "remove", "clear", "sort", "reverse", "__iadd__", "__imul__"});
    return list ? *sequence : *map;
}

LiveKind& mapKind() {
    return kindOf(false);
}

LiveKind& listKind() {
    return kindOf(true);
}

}  // namespace

Value liveValueFromPy(nb::handle h) {
    for (LiveKind* kind : {&mapKind(), &listKind()})
        if (ObjectPtr core = coreIfLive(*kind, h)) return Value(core);
    // A map or list that holds itself, or one nested beyond the recursion limit, raises
    // RecursionError; the items are those the container held when its reading began.
    if (PyDict_Check(h.ptr())) {
        DepthGuard guard(" while reading a map");
        auto fresh = std::make_shared<LiveMap>();
        for (auto [k, v] : DictItems(h)) fresh->items().set(toValue(k), liveValueFromPy(v));
        return Value(fresh);
    }
    if (PyList_Check(h.ptr())) {
        DepthGuard guard(" while reading a list");
        auto fresh = std::make_shared<LiveList>();
        for (nb::handle v : Items(h)) fresh->items().push_back(liveValueFromPy(v));
        return Value(fresh);
    }
    return toValue(h);
}

nb::object livePython(const ObjectPtr& core) {
    return toPython(Value(core));
}

void bindLiveClasses(nb::module_& m) {
    makeType(m, mapKind());
    makeType(m, listKind());
}

}  // namespace quelvor::bindings
