// The parsed calibration table as Python reads it (CalibrationTableManager._CaliTable): a dict
// whose levels are made when they are first used, instead of the whole table (hundreds of
// thousands of element-data records) converted on every read.
//
// A level is a dict subclass made with its keys (each holding None) that keeps the table it
// came from and its path of keys. The first operation that needs its values fills them in,
// once: nested levels as further lazy levels, every other entry as the plain conversion makes it
// (a record as a list of four numbers). From then on it is an ordinary dict: the dict's own code
// runs every operation, changes included, so a read gives what a fresh conversion of the table
// gives (a new object on every read of _CaliTable; equal to, printed, copied, pickled and
// written as JSON as that dict is). Length, membership and the keys need no filling. A level
// keeps the table it was read from: a later parse makes a new table and leaves this one as it
// was.
#include "qrndev/calibstore_view.h"

#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/errors_py.h"
#include "support/value_py.h"

namespace quelvor::bindings::calibstore {

using qrndev::calibstore::TableDict;
using qrndev::calibstore::TableNode;

namespace {

// What a level holds besides its dict: the table, its path and how far it was made (nothing for
// an instance made from Python, which is a plain dict of this class from the start).
struct Source {
    std::shared_ptr<const TableDict> root;
    std::vector<std::string> path;
    bool keysIn = false;       // the keys are in the dict (each holding None until filled)
    bool filled = false;       // the values are in
    bool childKeysIn = false;  // every nested level among the values has its keys in
};

PyTypeObject* g_viewType = nullptr;
Py_ssize_t g_sourceOffset = 0;

Source*& sourceOf(PyObject* self) {
    return *reinterpret_cast<Source**>(reinterpret_cast<char*>(self) + g_sourceOffset);
}

bool isView(PyObject* o) {
    return Py_TYPE(o) == g_viewType;
}

// The level of the table a view stands for; nullptr when the path no longer leads to one.
const TableDict* levelOf(const Source& s) {
    const TableDict* level = s.root.get();
    for (const std::string& key : s.path) {
        const TableNode* node = level->find(key);
        if (!node || !node->isDict()) return nullptr;
        level = &node->dict();
    }
    return level;
}

PyObject* newView(std::shared_ptr<const TableDict> root, std::vector<std::string> path) {
    nb::object empty = nb::steal(PyTuple_New(0));
    if (!empty.is_valid()) return nullptr;
    PyObject* self = PyDict_Type.tp_new(g_viewType, empty.ptr(), nullptr);
    if (!self) return nullptr;
    try {
        sourceOf(self) = new Source{std::move(root), std::move(path)};
    } catch (...) {
        Py_DECREF(self);
        setPythonErrorFromCurrent();
        return nullptr;
    }
    return self;
}

// Puts a view's keys in (each holding None), once, before the view reaches any code: code that
// reads a dict's storage directly (its size, its keys) then sees the level as it is. A nested
// level gets its keys when it is handed out, not when its parent is filled, so a look-up down
// the table makes only the levels on its way. 0, or -1 with a Python error set.
int ensureKeys(PyObject* self) {
    if (!isView(self)) return 0;
    Source* s = sourceOf(self);
    if (!s || s->keysIn) return 0;
    try {
        if (const TableDict* level = levelOf(*s)) {
            for (const auto& item : level->items()) {
                const std::string& key = item.first;
                nb::object k = nb::steal(
                    PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
                if (!k.is_valid() || PyDict_SetItem(self, k.ptr(), Py_None) < 0) return -1;
            }
        }
    } catch (...) {
        setPythonErrorFromCurrent();
        return -1;
    }
    s->keysIn = true;
    return 0;
}

// The nested levels of a filled view, about to be handed out together (its values, items, a
// copy), with their keys in.
int ensureChildKeys(PyObject* self) {
    Source* s = sourceOf(self);
    if (!s || s->childKeysIn) return 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(self, &pos, &key, &value))
        if (ensureKeys(value) < 0) return -1;
    s->childKeysIn = s->filled;
    return 0;
}

// Fills a view with its level's items (once); 0, or -1 with a Python error set.
int fill(PyObject* self) {
    Source* s = sourceOf(self);
    if (!s || s->filled) return 0;
    try {
        if (const TableDict* level = levelOf(*s)) {
            for (const auto& [key, node] : level->items()) {
                nb::object k = nb::steal(
                    PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
                if (!k.is_valid()) return -1;
                nb::object v;
                if (node.isDict()) {
                    std::vector<std::string> path = s->path;
                    path.push_back(key);
                    v = nb::steal(newView(s->root, std::move(path)));
                    if (!v.is_valid()) return -1;
                } else {
                    v = toPython(node.toValue());
                }
                if (PyDict_SetItem(self, k.ptr(), v.ptr()) < 0) return -1;
            }
        }
    } catch (...) {
        setPythonErrorFromCurrent();
        return -1;
    }
    s->keysIn = s->filled = true;
    return 0;
}

int fillViews(PyObject* a, PyObject* b) {
    if (isView(a) && (fill(a) < 0 || ensureChildKeys(a) < 0)) return -1;
    if (b && isView(b) && (fill(b) < 0 || ensureChildKeys(b) < 0)) return -1;
    return 0;
}

// ---- slots: fill, then the dict's own -----------------------------------------------------

PyObject* viewSubscript(PyObject* self, PyObject* key) {
    if (fill(self) < 0) return nullptr;
    PyObject* value = PyDict_Type.tp_as_mapping->mp_subscript(self, key);
    if (value && ensureKeys(value) < 0) Py_CLEAR(value);
    return value;
}

Py_ssize_t viewLength(PyObject* self) {
    if (ensureKeys(self) < 0) return -1;
    return PyDict_Type.tp_as_mapping->mp_length(self);
}

int viewContains(PyObject* self, PyObject* key) {
    if (ensureKeys(self) < 0) return -1;
    return PyDict_Type.tp_as_sequence->sq_contains(self, key);
}

int viewAssign(PyObject* self, PyObject* key, PyObject* value) {
    if (fill(self) < 0) return -1;
    return PyDict_Type.tp_as_mapping->mp_ass_subscript(self, key, value);
}

// The keys are in place: iterating needs no values. The slot is the view's own all the same,
// so that a merge into another dict (dict(view), {**view}) takes the values through the view
// and not from its storage.
PyObject* viewIter(PyObject* self) {
    if (ensureKeys(self) < 0) return nullptr;
    return PyDict_Type.tp_iter(self);
}

PyObject* viewRepr(PyObject* self) {
    if (fill(self) < 0) return nullptr;
    return PyDict_Type.tp_repr(self);
}

PyObject* viewCompare(PyObject* self, PyObject* other, int op) {
    if (fillViews(self, other) < 0) return nullptr;
    return PyDict_Type.tp_richcompare(self, other, op);
}

PyObject* viewOr(PyObject* a, PyObject* b) {
    if (fillViews(a, b) < 0) return nullptr;
    return PyDict_Type.tp_as_number->nb_or(a, b);
}

PyObject* viewInplaceOr(PyObject* a, PyObject* b) {
    if (fillViews(a, b) < 0) return nullptr;
    return PyDict_Type.tp_as_number->nb_inplace_or(a, b);
}

void viewDealloc(PyObject* self) {
    // The dict's deallocation frees the object at once (it defers only objects of its own
    // type); the instance's reference to its class goes after it.
    PyTypeObject* type = Py_TYPE(self);
    delete std::exchange(sourceOf(self), nullptr);
    PyDict_Type.tp_dealloc(self);
    Py_DECREF(type);
}

// ---- methods: fill, then the dict's own method of the same name --------------------------

template <const char* kName>
PyObject* delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (fill(self) < 0 || ensureChildKeys(self) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i)
        if (isView(args[i]) && (fill(args[i]) < 0 || ensureChildKeys(args[i]) < 0)) return nullptr;
    // The dict's unbound method, kept for the life of the process.
    static PyObject* method = nullptr;
    if (!method) method = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyDict_Type), kName);
    if (!method) return nullptr;
    std::vector<PyObject*> all;
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    all.reserve(static_cast<std::size_t>(nargs + keywords + 1));
    all.push_back(self);
    for (Py_ssize_t i = 0; i < nargs + keywords; ++i) all.push_back(args[i]);
    return PyObject_Vectorcall(method, all.data(), static_cast<std::size_t>(nargs) + 1, kwnames);
}

// Copies and pickles are plain dicts, as the conversion gives.
PyObject* viewReduce(PyObject* self, PyObject*) {
    if (fill(self) < 0 || ensureChildKeys(self) < 0) return nullptr;
    nb::object copy = nb::steal(PyDict_Copy(self));
    if (!copy.is_valid()) return nullptr;
    return Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(&PyDict_Type), copy.ptr());
}

PyObject* viewReduceEx(PyObject* self, PyObject*) {
    return viewReduce(self, nullptr);
}

constexpr char kKeys[] = "keys", kItems[] = "items", kValues[] = "values", kGet[] = "get",
               kCopy[] = "copy", kReversed[] = "__reversed__", kSetDefault[] = "setdefault",
               kPop[] = "pop", kPopItem[] = "popitem", kUpdate[] = "update", kClear[] = "clear";

// What help() shows of each method: its signature where Python can read one (the lines before
// "--"), then what it does. pop and update take what dict's take, which no signature line can
// show (an optional default with no value of its own; a mapping or pairs, then keywords).
constexpr char kKeysDoc[] =
    "keys($self, /)\n--\n\n"
    "A set-like view of this level's keys, as dict.keys gives.";
constexpr char kItemsDoc[] =
    "items($self, /)\n--\n\n"
    "A set-like view of this level's (key, value) pairs, as dict.items gives: a nested level is "
    "a table view of its own, every other value as the table's conversion makes it (a record "
    "as a list of four numbers).";
constexpr char kValuesDoc[] =
    "values($self, /)\n--\n\n"
    "A view of this level's values, as dict.values gives: a nested level is a table view of "
    "its own, every other value as the table's conversion makes it.";
constexpr char kGetDoc[] =
    "get($self, key, default=None, /)\n--\n\n"
    "The value of key in this level; default where key is not there.";
constexpr char kCopyDoc[] =
    "copy($self, /)\n--\n\n"
    "A shallow copy of this level, as a plain dict: its nested levels are the same objects as "
    "this level's.";
constexpr char kReversedDoc[] =
    "__reversed__($self, /)\n--\n\n"
    "An iterator over this level's keys, the last first.";
constexpr char kSetDefaultDoc[] =
    "setdefault($self, key, default=None, /)\n--\n\n"
    "The value of key in this level; where key is not there, default, put in under key first.";
constexpr char kPopDoc[] =
    "pop(key[, default]) -> value\n\n"
    "Takes key out of this level and gives its value; where key is not there, gives default "
    "when one is given, else raises KeyError.";
constexpr char kPopItemDoc[] =
    "popitem($self, /)\n--\n\n"
    "Takes the last (key, value) pair put in this level out and gives it as a 2-tuple; raises "
    "KeyError when the level is empty.";
constexpr char kUpdateDoc[] =
    "update([other, ]**kwargs) -> None\n\n"
    "Puts into this level the items of other (a mapping, or an iterable of (key, value) "
    "pairs), then the keyword arguments; each replaces the value its key had.";
constexpr char kClearDoc[] =
    "clear($self, /)\n--\n\n"
    "Takes every item out of this level.";

#define QUELVOR_VIEW_METHOD(NAME, DOC)                                                   \
    {NAME, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&delegate<NAME>)), \
     METH_FASTCALL | METH_KEYWORDS, DOC}

PyMethodDef viewMethods[] = {
    QUELVOR_VIEW_METHOD(kKeys, kKeysDoc),
    QUELVOR_VIEW_METHOD(kItems, kItemsDoc),
    QUELVOR_VIEW_METHOD(kValues, kValuesDoc),
    QUELVOR_VIEW_METHOD(kGet, kGetDoc),
    QUELVOR_VIEW_METHOD(kCopy, kCopyDoc),
    QUELVOR_VIEW_METHOD(kReversed, kReversedDoc),
    QUELVOR_VIEW_METHOD(kSetDefault, kSetDefaultDoc),
    QUELVOR_VIEW_METHOD(kPop, kPopDoc),
    QUELVOR_VIEW_METHOD(kPopItem, kPopItemDoc),
    QUELVOR_VIEW_METHOD(kUpdate, kUpdateDoc),
    QUELVOR_VIEW_METHOD(kClear, kClearDoc),
    {"__reduce__", &viewReduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nHelper for pickle: the level pickles as a plain dict."},
    {"__reduce_ex__", &viewReduceEx, METH_O,
     "__reduce_ex__($self, protocol, /)\n--\n\n"
     "Helper for pickle: the level pickles as a plain dict."},
    {nullptr, nullptr, 0, nullptr},
};

#undef QUELVOR_VIEW_METHOD

}  // namespace

nb::object caliTableView(std::shared_ptr<const TableDict> table) {
    nb::object view = nb::steal(newView(std::move(table), {}));
    if (!view.is_valid() || ensureKeys(view.ptr()) < 0) throw nb::python_error();
    return view;
}

void bindCaliTableView(nb::module_& m) {
    g_sourceOffset = PyDict_Type.tp_basicsize;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("The parsed calibration table, its levels made as they are "
                                      "used; a dict in every other respect.")},
        {Py_mp_length, reinterpret_cast<void*>(&viewLength)},
        {Py_mp_subscript, reinterpret_cast<void*>(&viewSubscript)},
        {Py_sq_contains, reinterpret_cast<void*>(&viewContains)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(&viewAssign)},
        {Py_tp_iter, reinterpret_cast<void*>(&viewIter)},
        {Py_tp_repr, reinterpret_cast<void*>(&viewRepr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&viewCompare)},
        {Py_nb_or, reinterpret_cast<void*>(&viewOr)},
        {Py_nb_inplace_or, reinterpret_cast<void*>(&viewInplaceOr)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&viewDealloc)},
        // The dict's own: the items are all the Python objects a view holds.
        {Py_tp_traverse, reinterpret_cast<void*>(PyDict_Type.tp_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(PyDict_Type.tp_clear)},
        {Py_tp_methods, viewMethods},
        {0, nullptr},
    };
    const std::string name = nb::cast<std::string>(m.attr("__name__")) + "._CaliTableView";
    PyType_Spec spec{name.c_str(), static_cast<int>(PyDict_Type.tp_basicsize + sizeof(Source*)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    nb::object bases = nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type)));
    PyObject* type = PyType_FromModuleAndSpec(nullptr, &spec, bases.ptr());
    if (!type) throw nb::python_error();
    g_viewType = reinterpret_cast<PyTypeObject*>(type);
    m.attr("_CaliTableView") = nb::steal(type);
    Py_INCREF(type);  // kept for the life of the process: views may outlive the module
}

}  // namespace quelvor::bindings::calibstore
