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
//
// A map's storage is filled only when it may not be the core's items of now: the core counts the
// changes to all shared maps and lists, and the interpreter tells of every change to a map's
// storage that the library did not make itself (a dict watcher; such a change is counted too).
// So a map read while nothing changed anywhere costs what a dict's read costs, and the maps below
// it hold their items of now as well, as after a fill. A map holding a shared list is filled
// every time, as a list is (nothing tells of a change to a list's storage). A store of one text
// key, the common change, is made in the storage by the base's method and then in the core as
// that one key (its value shown as a fill would show it), so a map of many keys takes a store in
// constant time. Interpreters without dict watchers fill every time.
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qrndev/freqshift/live.h"
#include "qrndev/freqshift_py.h"
#include "support/blocking.h"
#include "support/call_door_py.h"
#include "support/declared_def_py.h"
#include "support/map_index.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"
#include "support/weak_ref_py.h"

namespace quelvor::bindings {

using freqshift::LiveList;
using freqshift::LiveMap;
using support::ObjectPtr;
using support::Value;

namespace {

// What a Python object of a kind stands for: its core object, and whether its storage holds the
// core's items: it does while the count of changes (freqshift::liveChanges) is `synced`, if it
// may stay at all (a watched map holding no shared list).
struct Held {
    ObjectPtr core;
    std::uint64_t synced = 0;
    bool mayStay = false;
    bool watched = false;
    // Being filled: a map that holds itself (or a map holding a map that holds it) is filled once.
    bool filling = false;
};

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
    // Fills the storage; true where it may then stay until something changes.
    bool (*fill)(nb::handle self, const support::Object& core);
    void (*take)(nb::handle self, support::Object& core);
    bool watched;  // a kind whose storage is watched, so that it may stay

    nb::object type;
    nb::object store;  // the base's __setitem__, for a watched kind
    // What each Python object stands for, and the Python object of each core object while it
    // lives (a weak reference whose callback, `forget`, forgets the entries of its object, and
    // the first entry, which stays where it is until it is forgotten).
    std::unordered_map<PyObject*, Held> byPython;
    nb::object forget;
    std::unordered_map<PyObject*, PyObject*> objectOfRef;
    struct Known {
        nb::object ref;
        Held* held;
    };
    std::unordered_map<const support::Object*, Known> byCore;
};

LiveKind& mapKind();
LiveKind& listKind();

// ---- whether a storage holds its core's items ---------------------------------------------------

int g_watcher = -1;  // the dict watcher's id; -1 where there is none

// The store the library has a map's own method make (the base's __setitem__ of `key` ->
// `value` into `dict`), which the watcher passes over. Anything else that changes the storage
// meanwhile (a finaliser the store runs) is told. The watcher is told on the thread that makes
// the change.
struct OwnStore {
    PyObject* dict = nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
};
thread_local OwnStore t_ownStore;

class OwnStoreScope {
public:
    explicit OwnStoreScope(OwnStore store) : saved_(t_ownStore) { t_ownStore = store; }
    ~OwnStoreScope() { t_ownStore = saved_; }
    OwnStoreScope(const OwnStoreScope&) = delete;
    OwnStoreScope& operator=(const OwnStoreScope&) = delete;

private:
    OwnStore saved_;
};

// The library writing a map's storage itself (a fill): the watcher is not told meanwhile.
class Unwatched {
public:
    explicit Unwatched(nb::handle dict) : dict_(g_watcher >= 0 ? dict.ptr() : nullptr) {
#if PY_VERSION_HEX >= 0x030C0000
        if (dict_ && PyDict_Unwatch(g_watcher, dict_) != 0) {
            PyErr_Clear();
            dict_ = nullptr;
        }
#endif
    }
    ~Unwatched() {
#if PY_VERSION_HEX >= 0x030C0000
        if (dict_ && PyDict_Watch(g_watcher, dict_) != 0) PyErr_Clear();
#endif
    }
    Unwatched(const Unwatched&) = delete;
    Unwatched& operator=(const Unwatched&) = delete;

private:
    PyObject* dict_;
};

// Whether the storage holds the items of its core object and of the objects below it.
bool isCurrent(const Held& held) {
    return held.mayStay && held.synced == freqshift::liveChanges();
}

// The storage holds the items of the count of changes `count`; it stays while that count does if
// `mayStay`.
void settle(Held& held, std::uint64_t count, bool mayStay) {
    held.synced = count;
    held.mayStay = held.watched && mayStay;
}

bool isSharedList(const Value& v) {
    return v.isObject() && v.asObject() && typeid(*v.asObject()) == typeid(LiveList);
}

#if PY_VERSION_HEX >= 0x030C0000
// A change the library did not make counts as a change: every storage is filled anew when next
// read, as the changed one is.
int onMapChange(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* value) {
    if (event == PyDict_EVENT_DEALLOCATED) return 0;
    const OwnStore& own = t_ownStore;
    if (dict == own.dict && key == own.key && value == own.value) return 0;
    freqshift::countLiveChange();
    return 0;
}
#endif

// Watches a map's storage, so that it may stay.
void watch(LiveKind& kind, nb::handle self, Held& held) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!kind.watched || g_watcher < 0) return;
    if (PyDict_Watch(g_watcher, self.ptr()) == 0)
        held.watched = true;
    else
        PyErr_Clear();  // not watched: filled every time
#else
    (void)kind, (void)self, (void)held;
#endif
}

// Fills the storage unless it holds the core's items already.
void fillOnce(LiveKind& kind, nb::handle self, Held& held) {
    if (isCurrent(held) || held.filling) return;
    const std::uint64_t count = freqshift::liveChanges();
    bool mayStay = false;
    held.filling = true;
    try {
        mayStay = kind.fill(self, *held.core);
    } catch (...) {
        held.filling = false;
        throw;
    }
    held.filling = false;
    // It stays only if nothing changed while the items were made Python objects.
    if (freqshift::liveChanges() == count) settle(held, count, mayStay);
}

// Makes self the Python object of core, until self is gone: the core object counts its changes
// meanwhile.
Held& remember(LiveKind& kind, nb::handle self, const ObjectPtr& core) {
    nb::object ref = nb::steal(PyWeakref_NewRef(self.ptr(), kind.forget.ptr()));
    if (!ref.is_valid()) throw nb::python_error();
    Held& held = kind.byPython[self.ptr()] = Held{core};
    kind.byCore[core.get()] = {ref, &held};
    kind.objectOfRef[ref.ptr()] = self.ptr();
    static_cast<freqshift::LiveObject&>(*core).setShown(true);
    watch(kind, self, held);
    return held;
}

// The weak reference's callback: its object is gone. The core object's entry is forgotten only
// if it still names that object (another may stand for the core object already, made after the
// reference died and before this call). The core object is let go of last, when the entries are
// gone (its release may run a finaliser).
void forgetObjectOf(LiveKind& kind, nb::handle ref) {
    auto it = kind.objectOfRef.find(ref.ptr());
    if (it == kind.objectOfRef.end()) return;
    PyObject* self = it->second;
    kind.objectOfRef.erase(it);
    auto held = kind.byPython.find(self);
    if (held == kind.byPython.end()) return;
    ObjectPtr core = std::move(held->second.core);
    nb::object known;  // the weak reference, let go of after the entries as well
    if (auto k = kind.byCore.find(core.get());
        k != kind.byCore.end() && k->second.held == &held->second) {
        known = std::move(k->second.ref);
        kind.byCore.erase(k);
        static_cast<freqshift::LiveObject&>(*core).setShown(false);
    }
    kind.byPython.erase(held);
}

// What a Python object of the kind stands for (a script's own object of the class becomes a
// core object with its items). The entry stays where it is while the object lives.
Held& heldOf(LiveKind& kind, nb::handle self) {
    if (auto it = kind.byPython.find(self.ptr()); it != kind.byPython.end()) return it->second;
    return remember(kind, self, kind.adopt(self));
}

ObjectPtr coreOf(LiveKind& kind, nb::handle self) {
    return heldOf(kind, self).core;
}

// The Python object of a core object, filled with its items.
nb::object pythonOf(LiveKind& kind, const ObjectPtr& core) {
    nb::object self;
    Held* held = nullptr;
    if (auto it = kind.byCore.find(core.get()); it != kind.byCore.end()) {
        self = weakTarget(it->second.ref.ptr());
        if (self.is_valid()) held = it->second.held;
    }
    if (!self.is_valid()) {
        self = kind.type();
        held = &remember(kind, self, core);
    }
    fillOnce(kind, self, *held);
    return self;
}

bool isKind(LiveKind& kind, nb::handle h) {
    return kind.type.is_valid() &&
           PyObject_TypeCheck(h.ptr(), reinterpret_cast<PyTypeObject*>(kind.type.ptr()));
}

ObjectPtr coreIfLive(LiveKind& kind, nb::handle h) {
    if (!isKind(kind, h)) return {};
    return coreOf(kind, h);
}

// Fills every argument that is a shared map or list, so a built-in method that reads another
// one's storage (==, update, |) reads its items of now.
void fillArguments(nb::handle args) {
    for (nb::handle a : Items(args))
        for (LiveKind* kind : {&mapKind(), &listKind()})
            if (isKind(*kind, a)) fillOnce(*kind, a, heldOf(*kind, a));
}

// `self[key] = value` with a text key, on a map whose storage holds the core's items: the base's
// store, then the same key set in the core, and the value in the storage replaced by the Python
// object a fill would put there (a dict or list becomes a shared one, other data a copy). Where
// the storage found the key otherwise than the core does (a script's key object equal to a
// text), the core takes the whole storage, as after any other change.
nb::object storeOne(LiveKind& kind, nb::handle method, nb::handle self, Held& held, nb::handle key,
                    nb::handle value) {
    LiveMap& core = static_cast<LiveMap&>(*held.core);
    const std::uint64_t before = freqshift::liveChanges();
    const Py_ssize_t size = PyDict_GET_SIZE(self.ptr());
    nb::object result;
    {
        OwnStoreScope own({self.ptr(), key.ptr(), value.ptr()});
        result = nb::steal(PyObject_CallFunctionObjArgs(method.ptr(), self.ptr(), key.ptr(),
                                                        value.ptr(), nullptr));
    }
    if (!result.is_valid()) {
        nb::python_error raised;
        kind.take(self, core);
        throw raised;
    }
    const bool added = PyDict_GET_SIZE(self.ptr()) > size;
    const std::size_t count = std::as_const(core).items().size();
    nb::object shown;
    bool list = false;
    try {
        Value item = liveValueFromPy(value);
        shown = toPython(item);
        list = isSharedList(item);
        core.setItem(Value(textOf(key)), std::move(item));
    } catch (...) {
        freqshift::countLiveChange();  // the storage holds a value the core has not
        throw;
    }
    if (added != (std::as_const(core).items().size() > count)) {
        kind.take(self, core);
        return result;
    }
    if (!shown.is(value)) {
        Unwatched own(self);
        if (PyDict_SetItem(self.ptr(), key.ptr(), shown.ptr()) != 0) {
            freqshift::countLiveChange();
            throw nb::python_error();
        }
    }
    // The storage still holds the items of now if nothing but this store changed meanwhile.
    const std::uint64_t now = freqshift::liveChanges();
    if (now == before + 1) settle(held, now, !list);
    return result;
}

// A method of the kind: the base's own, run on the storage filled from the core object; a
// method that changes the storage writes it back, also when it raised after a change.
nb::object forward(LiveKind& kind, nb::handle method, bool changes, nb::handle self, nb::args args,
                   nb::kwargs kwargs) {
    Held& held = heldOf(kind, self);
    const ObjectPtr core = held.core;
    fillOnce(kind, self, held);
    fillArguments(args);
    if (changes && kwargs.size() == 0 && PyTuple_GET_SIZE(args.ptr()) == 2 &&
        PyUnicode_CheckExact(PyTuple_GET_ITEM(args.ptr(), 0)) && isCurrent(held) &&
        method.is(kind.store))
        return storeOne(kind, method, self, held, PyTuple_GET_ITEM(args.ptr(), 0),
                        PyTuple_GET_ITEM(args.ptr(), 1));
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
    fillOnce(kind, self, heldOf(kind, self));
    nb::object items =
        nb::steal(PyDict_Check(self.ptr()) ? PyDict_Keys(self.ptr())
                                           : PyList_GetSlice(self.ptr(), 0, PY_SSIZE_T_MAX));
    if (!items.is_valid()) throw nb::python_error();
    if (reversed && PyList_Reverse(items.ptr()) != 0) throw nb::python_error();
    return nb::iter(items);
}

void makeType(nb::module_& m, LiveKind& kind) {
    kind.forget = countedDoorApart(nb::cpp_function(
        [&kind](nb::handle ref) { forgetObjectOf(kind, ref); }, nb::name("_forget"),
        nb::scope(placeNamed(m.attr("__name__"), kind.name))));
    nb::dict ns;
    ns["__doc__"] = nb::str(kind.doc.c_str());
    ns["__module__"] = m.attr("__name__");
    ns["__slots__"] = nb::make_tuple("__weakref__");
    nb::handle base = reinterpret_cast<PyObject*>(kind.base);
    for (bool changes : {false, true})
        for (const char* name : changes ? kind.changes : kind.reads) {
            nb::object method = base.attr(name);
            if (changes && kind.watched && std::string_view(name) == "__setitem__")
                kind.store = method;
            ns[name] = nb::cpp_function(
                [&kind, method, changes](nb::handle self, nb::args args, nb::kwargs kwargs) {
                    return forward(kind, method, changes, self, std::move(args), std::move(kwargs));
                },
                nb::is_method(), nb::name(name),
                nb::scope(placeNamed(m.attr("__name__"), kind.name)));
        }
    for (bool reversed : {false, true})
        ns[reversed ? "__reversed__" : "__iter__"] = nb::cpp_function(
            [&kind, reversed](nb::handle self) { return iterate(kind, self, reversed); },
            nb::is_method(), nb::name(reversed ? "__reversed__" : "__iter__"),
            nb::scope(placeNamed(m.attr("__name__"), kind.name)));
    kind.type =
        nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))(kind.name, nb::make_tuple(base), ns);
    m.attr(kind.name) = kind.type;
    registerObjectType([&kind](nb::handle h) { return coreIfLive(kind, h); },
                       [&kind](const ObjectPtr& o) -> nb::object {
                           if (!kind.owns(o)) return {};
                           return pythonOf(kind, o);
                       });
}

// A long storage's items are made Python objects with a look for Ctrl-C every so many (before
// the storage is touched: an interrupted fill leaves it as it was, to be filled again).
constexpr std::size_t kItemsPerLook = 64;

void lookForCtrlC(std::size_t item) {
    if (item != 0 && item % kItemsPerLook == 0) support::checkInterrupt();
}

// True where the map holds no shared list, so that its storage may stay.
bool fill(nb::handle self, const LiveMap& core) {
    const support::Map items = core.items();  // held meanwhile
    nb::list pairs;
    bool noList = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        lookForCtrlC(i);
        const support::MapItem& item = items.items[i];
        pairs.append(nb::make_tuple(toPython(item.key), toPython(item.value)));
        noList = noList && !isSharedList(item.value);
    }
    Unwatched own(self);
    PyDict_Clear(self.ptr());
    for (nb::handle pair : Taken(pairs))
        if (PyDict_SetItem(self.ptr(), PyTuple_GET_ITEM(pair.ptr(), 0),
                           PyTuple_GET_ITEM(pair.ptr(), 1)) != 0)
            throw nb::python_error();
    return noList;
}

void take(nb::handle self, LiveMap& core) {
    support::Map items;
    support::MapIndex index;
    for (auto [k, v] : DictItems(self)) index.set(items, toValue(k), liveValueFromPy(v));
    core.items() = std::move(items);
}

bool fill(nb::handle self, const LiveList& core) {
    const support::List items = core.items();  // held meanwhile
    nb::list values;
    for (std::size_t i = 0; i < items.size(); ++i) {
        lookForCtrlC(i);
        values.append(toPython(items[i]));
    }
    if (PyList_SetSlice(self.ptr(), 0, PY_SSIZE_T_MAX, values.ptr()) != 0) throw nb::python_error();
    return false;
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
            return fill(self, static_cast<const Live&>(core));
        },
        [](nb::handle self, support::Object& core) { take(self, static_cast<Live&>(core)); },
        // A map's storage is watched; a list's is filled every time (no watcher tells of a
        // list's changes).
        std::is_same_v<Live, LiveMap>,
        {},
        {},
        {},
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
        // Made whole before anything can reach it, so its making counts as no change.
        support::Map items;
        support::MapIndex index;
        for (auto [k, v] : DictItems(h)) index.set(items, toValue(k), liveValueFromPy(v));
        return Value(std::make_shared<LiveMap>(std::move(items)));
    }
    if (PyList_Check(h.ptr())) {
        DepthGuard guard(" while reading a list");
        support::List items;
        for (nb::handle v : Items(h)) items.push_back(liveValueFromPy(v));
        return Value(std::make_shared<LiveList>(std::move(items)));
    }
    return toValue(h);
}

nb::object livePython(const ObjectPtr& core) {
    return toPython(Value(core));
}

void bindLiveClasses(nb::module_& m) {
#if PY_VERSION_HEX >= 0x030C0000
    g_watcher = PyDict_AddWatcher(&onMapChange);
    if (g_watcher < 0) PyErr_Clear();  // none free: maps are filled every time
#endif
    makeType(m, mapKind());
    makeType(m, listKind());
}

}  // namespace quelvor::bindings
