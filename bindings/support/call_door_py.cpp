// The call entries of bound functions and the door in them (what each does: call_door_py.h).
#include "support/call_door_py.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/declared_def_py.h"
#include "support/errors.h"
#include "support/exit_gate_py.h"
#include "support/refusal_words_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

PyObject* callThroughDoor(const vectorcallfunc& original, PyObject* fn, PyObject* const* args,
                          std::size_t nargsf, PyObject* kwnames) {
    CallDoor door(fn, args, nargsf, kwnames);
    return door.refused()
               ? nullptr
               : inScriptWords(fn, args, nargsf, kwnames, original(fn, args, nargsf, kwnames));
}

constexpr CallEntries kDoors = entriesAround<&callThroughDoor>();

// The entry of a function kept outside the door: only its refusal of a call in a script's words.
PyObject* callOutsideDoor(const vectorcallfunc& original, PyObject* fn, PyObject* const* args,
                          std::size_t nargsf, PyObject* kwnames) {
    return inScriptWords(fn, args, nargsf, kwnames, original(fn, args, nargsf, kwnames));
}

constexpr CallEntries kOutside = entriesAround<&callOutsideDoor>();

// The entry of a function the interpreter calls when an object dies (countedDoorApart): counted
// as the door counts a call, never refused.
PyObject* callCounted(const vectorcallfunc& original, PyObject* fn, PyObject* const* args,
                      std::size_t nargsf, PyObject* kwnames) {
    support::ThreadMarks& marks = support::threadMarks();
    support::bump(marks.calls, 1);
    PyObject* result =
        inScriptWords(fn, args, nargsf, kwnames, original(fn, args, nargsf, kwnames));
    support::bump(marks.calls, -1);
    return result;
}

constexpr CallEntries kCounted = entriesAround<&callCounted>();

// Every kind of entry given out so far (each kind's table lives as long as the process).
std::vector<const CallEntries*> g_kinds;

// The checked entries, one per slot.
template <std::size_t... N>
constexpr std::array<vectorcallfunc, kCheckedSlots> checkedEntries(std::index_sequence<N...>) {
    return {&checkedEntry<N>...};
}
constexpr std::array<vectorcallfunc, kCheckedSlots> kChecked =
    checkedEntries(std::make_index_sequence<kCheckedSlots>());

// The slot of each checked entry given out; the slots in use.
std::unordered_map<vectorcallfunc, std::size_t> g_checkedSlotOf;
std::size_t g_slotsUsed = 0;

// The entry a call of fn goes on to after the look at its object (its own, when it has no checked
// entry).
vectorcallfunc entryAfterLook(vectorcallfunc entry) {
    const auto checked = g_checkedSlotOf.find(entry);
    return checked == g_checkedSlotOf.end() ? entry : g_checkedSlots[checked->second].next;
}

// The functions kept outside the door, held for good (their classes hold them as long).
std::unordered_set<PyObject*> g_outside;

// The functions no namespace of the package holds, with the kind of entry each gets; held for
// good.
std::vector<std::pair<PyObject*, const CallEntries*>> g_apart;

nb::object keepApart(nb::object fn, const CallEntries& entries) {
    g_apart.emplace_back(Py_NewRef(fn.ptr()), &entries);
    return fn;
}

// The properties whose accessors QUELVOR_ACCESSORS named, by class and key: whether the getter's
// signature is declared (its help() text names it).
std::map<std::pair<PyObject*, std::string>, bool> g_namedProperties;

// The help() text of a property named by QUELVOR_ACCESSORS is its getter's signature as the
// binding library writes it for a nameless function ("(self) -> int"), as it read before its
// accessors had names; a declared signature keeps its name ("key(self, /) -> int").
void keepNamelessHelp(PyObject* property, PyTypeObject* owner, PyObject* key) {
    const auto found =
        g_namedProperties.find({reinterpret_cast<PyObject*>(owner), textOf(nb::handle(key))});
    if (found == g_namedProperties.end() || found->second) return;
    nb::object doc = nb::steal(PyObject_GetAttrString(property, "__doc__"));
    if (!doc.is_valid() || !PyUnicode_Check(doc.ptr())) {
        PyErr_Clear();
        return;
    }
    const std::string text = textOf(doc);
    const std::string& name = found->first.second;
    if (!text.starts_with(name + "(")) return;
    nb::str nameless(text.data() + name.size(), text.size() - name.size());
    if (PyObject_SetAttrString(property, "__doc__", nameless.ptr()) != 0) throw nb::python_error();
}

vectorcallfunc* entryOf(PyObject* fn) {
    const Py_ssize_t offset = Py_TYPE(fn)->tp_vectorcall_offset;
    if (offset <= 0) return nullptr;
    return reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(fn) + offset);
}

bool isBoundFunction(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    return std::strcmp(name, "nanobind.nb_func") == 0 ||
           std::strcmp(name, "nanobind.nb_method") == 0;
}

// True when fn's attribute holds a text that is not empty.
bool hasText(PyObject* fn, const char* attribute) {
    nb::object value = nb::steal(PyObject_GetAttrString(fn, attribute));
    if (!value.is_valid()) PyErr_Clear();
    return value.is_valid() && PyUnicode_Check(value.ptr()) &&
           PyUnicode_GET_LENGTH(value.ptr()) > 0;
}

// True when the class's module is one of the package's.
bool ofPackage(PyObject* cls, std::string_view package) {
    nb::object module = nb::steal(PyObject_GetAttrString(cls, "__module__"));
    if (!module.is_valid()) PyErr_Clear();
    if (!module.is_valid() || !PyUnicode_Check(module.ptr())) return false;
    return textOf(module).starts_with(package.substr(0, package.size() - 1));
}

// Puts the door into fn, found under `key` in the namespace of `owner` (a class, or null for a
// module); a function without a name or qualified name of its own is named by that place, as a
// def written there would be ("Class.key").
void putDoor(PyObject* fn, PyTypeObject* owner, PyObject* key) {
    replaceEntry(fn, g_outside.contains(fn) ? kOutside : kDoors);
    if (!PyUnicode_Check(key) || (hasText(fn, "__qualname__") && hasText(fn, "__name__"))) return;
    std::string name = textOf(key);
    if (owner)
        name = textOf(nb::handle(reinterpret_cast<PyObject*>(owner)).attr("__qualname__")) + "." +
               name;
    nameByPlace(fn, std::move(name));
}

// Puts the door into every bound function of a namespace (a module's or a class's dictionary,
// `owner` the class): functions, methods (special ones included), the accessors of properties,
// the functions of the submodules and classes it holds.
void doorNamespace(PyObject* dict, PyTypeObject* owner, std::string_view package,
                   std::unordered_set<PyObject*>& seen) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (dict && PyDict_Next(dict, &pos, &key, &value)) {
        if (!seen.insert(value).second) continue;
        if (isBoundFunction(value)) {
            putDoor(value, owner, key);
        } else if (PyObject_TypeCheck(value, &PyProperty_Type)) {
            if (owner && PyUnicode_Check(key)) keepNamelessHelp(value, owner, key);
            for (const char* accessor : {"fget", "fset", "fdel"}) {
                nb::object f = nb::getattr(value, accessor, nb::none());
                if (!isBoundFunction(f.ptr())) continue;
                putDoor(f.ptr(), owner, key);
                // A setter's refusal names its field.
                if (owner && std::strcmp(accessor, "fset") == 0 && PyUnicode_Check(key)) {
                    if (const char* field = PyUnicode_AsUTF8(key))
                        nameSetter(f.ptr(), owner, field,
                                   g_namedProperties.contains(
                                       {reinterpret_cast<PyObject*>(owner), field}));
                    else
                        PyErr_Clear();
                }
            }
        } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) ||
                   PyObject_TypeCheck(value, &PyClassMethod_Type)) {
            nb::object f = nb::getattr(value, "__func__", nb::none());
            if (isBoundFunction(f.ptr())) putDoor(f.ptr(), owner, key);
        } else if (PyType_Check(value)) {
            auto* type = reinterpret_cast<PyTypeObject*>(value);
            if (ofPackage(value, package)) knowClass(type);
            doorNamespace(type->tp_dict, type, package, seen);
        } else if (PyModule_Check(value)) {
            const char* name = PyModule_GetName(value);
            if (!name) {
                PyErr_Clear();
                continue;
            }
            const std::string_view n(name);
            if (n.substr(0, package.size()) == package)
                doorNamespace(PyModule_GetDict(value), nullptr, package, seen);
        }
    }
}

}  // namespace

nb::handle accessorPlace(nb::handle cls, const char* key, bool declaredGetter) {
    g_namedProperties.insert_or_assign({cls.ptr(), std::string(key)}, declaredGetter);
    return placeOf(cls);
}

void replaceEntry(PyObject* fn, const CallEntries& entries) {
    vectorcallfunc* entry = entryOf(fn);
    if (!entry) return;
    if (std::find(g_kinds.begin(), g_kinds.end(), &entries) == g_kinds.end())
        g_kinds.push_back(&entries);
    if (g_checkedSlotOf.contains(*entry)) return;
    for (const CallEntries* kind : g_kinds)
        if (std::find(kind->begin(), kind->end(), *entry) != kind->end()) return;
    std::size_t n = 0;
    while (n < kEntryKinds && g_originalEntries[n] && g_originalEntries[n] != *entry) ++n;
    if (n == kEntryKinds) throw RuntimeError("more kinds of bound functions than entries");
    g_originalEntries[n] = *entry;
    *entry = entries[n];
}

bool hasEntryOf(nb::handle fn, const CallEntries& entries) {
    const vectorcallfunc* entry = entryOf(fn.ptr());
    if (!entry) return false;
    const vectorcallfunc next = entryAfterLook(*entry);
    return std::find(entries.begin(), entries.end(), next) != entries.end();
}

void checkSelfAtEntry(PyObject* fn, const SelfRule* rule, PyTypeObject* owner) {
    vectorcallfunc* entry = entryOf(fn);
    if (!entry || g_checkedSlotOf.contains(*entry)) return;
    // A function no namespace of the package holds gets the door now.
    replaceEntry(fn, kDoors);
    const CheckedSlot wanted{*entry, owner, rule};
    std::size_t slot = 0;
    while (slot < g_slotsUsed &&
           (g_checkedSlots[slot].next != wanted.next || g_checkedSlots[slot].owner != owner ||
            g_checkedSlots[slot].rule != rule))
        ++slot;
    if (slot == kCheckedSlots) throw RuntimeError("more kinds of methods than checked entries");
    if (slot == g_slotsUsed) {
        g_checkedSlots[slot].next = wanted.next;
        g_checkedSlots[slot].owner = owner;
        g_checkedSlots[slot].rule = rule;
        g_checkedSlotOf.emplace(kChecked[slot], slot);
        ++g_slotsUsed;
    }
    *entry = kChecked[slot];
}

void putCallDoors(nb::module_ package) {
    std::unordered_set<PyObject*> seen;
    const char* name = PyModule_GetName(package.ptr());
    if (!name) throw nb::python_error();
    // The submodules are named by the package's public paths ("quelvor.frontdesk").
    const std::string_view full(name);
    const std::string root = std::string(full.substr(0, full.find('.'))) + ".";
    doorNamespace(PyModule_GetDict(package.ptr()), nullptr, root, seen);
    for (PyObject* fn : g_outside) replaceEntry(fn, kOutside);
    for (const auto& [fn, entries] : g_apart) replaceEntry(fn, *entries);
}

bool passesDoor(nb::handle fn) {
    if (hasEntryOf(fn, kDoors)) return true;
    if (hasEntryOf(fn, kOutside)) return false;
    // Every other kind of entry (a device's lock) passes the door as well.
    return std::any_of(g_kinds.begin(), g_kinds.end(),
                       [&](const CallEntries* kind) { return hasEntryOf(fn, *kind); });
}

nb::object keepOutsideDoor(nb::object fn) {
    if (g_outside.insert(fn.ptr()).second) Py_INCREF(fn.ptr());
    return fn;
}

nb::object doorApart(nb::object fn) {
    return keepApart(std::move(fn), kDoors);
}

nb::object countedDoorApart(nb::object fn) {
    return keepApart(std::move(fn), kCounted);
}

}  // namespace quelvor::bindings
