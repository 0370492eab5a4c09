// The binding library's refusals in a script's words (see refusal_words_py.h).
#include "support/refusal_words_py.h"

#include <nanobind/nanobind.h>

#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/errors_py.h"
#include "support/text_py.h"
#include "support/type_names_py.h"

namespace quelvor::bindings {

namespace {

namespace nb = nanobind;

// A setter's field and the class it belongs to.
struct Field {
    PyTypeObject* owner;
    std::string name;
    bool namedByField;  // the setter's name is the field's (QUELVOR_ACCESSORS)
};

// The setters' fields, filled while the modules are set up and only read after (by failed calls,
// with the interpreter held). Never destroyed: a call may fail while the process ends.
auto* const g_setterFields = new std::unordered_map<PyObject*, Field>();

// Whether a setter was called on an object it can set (a built object of its class, or the class
// itself for a class field): then its refusal was of the value. (An object whose construction
// never ran is refused in the same words, but not for its value.)
bool setsOn(PyObject* target, PyTypeObject* owner) {
    if (PyType_Check(target))
        return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(target), owner) != 0;
    return PyObject_TypeCheck(target, owner) && nb::inst_check(target) && nb::inst_ready(target);
}

// The binding library's refusal of a call to a property's setter, after the setter's name (the
// field's, or none).
constexpr std::string_view kSetterRefusal = "(): incompatible function arguments";

// The type of a setter's value in one of its declared signatures ("def (self, arg: str, /) ->
// None" -> "str"): the annotation of its last positional parameter, with every dotted name cut
// to its last part, as Python's refusals name types ("collections.abc.Sequence[str]" ->
// "Sequence[str]"); empty when it cannot be read. Read by the library alone: nothing a script
// can replace takes part.
std::string valueType(std::string_view signature) {
    const auto parameters = declaredParameters(signature);
    if (!parameters) return {};
    std::string_view annotation;
    bool found = false;
    for (const DeclaredParameter& p : *parameters) {
        if (p.name.starts_with("*")) break;
        if (p.name == "/" || p.name.empty()) continue;
        annotation = p.annotation;
        found = true;
    }
    if (!found || annotation.empty()) return {};
    const auto wordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    std::string type;
    for (std::size_t i = 0; i < annotation.size();) {
        if (!wordChar(annotation[i]) || (annotation[i] >= '0' && annotation[i] <= '9') ||
            (i > 0 && wordChar(annotation[i - 1]))) {
            type += annotation[i++];
            continue;
        }
        // A name and the names dotted after it: the last one stays.
        std::size_t last = i, end = i;
        while (true) {
            while (end < annotation.size() && wordChar(annotation[end])) ++end;
            if (end + 1 < annotation.size() && annotation[end] == '.' &&
                wordChar(annotation[end + 1]) &&
                !(annotation[end + 1] >= '0' && annotation[end + 1] <= '9')) {
                last = ++end;
                continue;
            }
            break;
        }
        type.append(annotation.substr(last, end - last));
        i = end;
    }
    return type;
}

// "<field>() argument 'value' must be <type>, not <given>", from the setter's signatures; empty
// when they cannot be read.
std::string setterRefusal(PyObject* fn, const std::string& field, PyObject* given) {
    nb::object signatures = nb::steal(PyObject_GetAttrString(fn, "__nb_signature__"));
    if (!signatures.is_valid() || !PyTuple_Check(signatures.ptr())) return {};
    std::string types;
    for (nb::handle overload : signatures) {
        if (!PyTuple_Check(overload.ptr()) || PyTuple_GET_SIZE(overload.ptr()) < 1) return {};
        PyObject* sig = PyTuple_GET_ITEM(overload.ptr(), 0);
        const char* text = PyUnicode_Check(sig) ? PyUnicode_AsUTF8(sig) : nullptr;
        const std::string type = text ? valueType(text) : std::string();
        if (type.empty()) return {};
        types += (types.empty() ? "" : " or ") + type;
    }
    if (types.empty()) return {};
    return field + "() argument 'value' must be " + types + ", not " + typeName(given);
}

// The binding library's refusal of a call its function's signature does not take (wrong count,
// a keyword it lacks) or of an argument's type, both: "<name>(): incompatible function
// arguments".
constexpr std::string_view kIncompatible = "(): incompatible function arguments";

// The text of fn's attribute, or empty.
std::string attributeText(PyObject* fn, const char* attribute) {
    nb::object value = nb::steal(PyObject_GetAttrString(fn, attribute));
    if (!value.is_valid() || !PyUnicode_Check(value.ptr())) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<std::size_t>(size));
}

// The text of a refusal (an exception of one text argument, as Python and the binding library
// make them), or empty. Read from its arguments, not by str(), which would run a signal handler
// that is due, and lose what it raises.
std::string textOfException(PyObject* exc) {
    PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(exc)->args;
    if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(args, 0)))
        return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(args, 0), &size);
    if (!utf8) {
        PyErr_Clear();  // a lone surrogate: no UTF-8 form
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The refusal's words with every binding type's name replaced by Python's; empty when nothing
// changed.
std::string inPythonNames(std::string words) {
    bool changed = false;
    for (const auto& [binding, python] : kPythonTypeNames) {
        for (std::size_t at = words.find(binding); at != std::string::npos;
             at = words.find(binding, at + python.size())) {
            words.replace(at, binding.size(), python);
            changed = true;
        }
    }
    return changed ? words : std::string();
}

// The number of positional arguments of a vectorcall. The binding library marks the call of a
// constructor with a bit of its own next to Python's (the new object given as self).
std::size_t argumentCount(std::size_t nargsf) {
    constexpr std::size_t kTrustedSelf = PY_VECTORCALL_ARGUMENTS_OFFSET >> 1;
    return static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) & ~kTrustedSelf;
}

// A class's name as the binding library lists it among a call's types: its module and qualified
// name ("quelvor.qrndev.arraybase.Strell"), a built-in class by its name alone ("int").
std::string bindingTypeName(PyTypeObject* type) {
    const std::string qualified = attributeText(reinterpret_cast<PyObject*>(type), "__qualname__");
    const std::string module = attributeText(reinterpret_cast<PyObject*>(type), "__module__");
    const std::string name = qualified.empty() ? std::string(type->tp_name) : qualified;
    return module.empty() || module == "builtins" ? name : module + "." + name;
}

// The new words of a refusal of an argument, or empty to leave it as it is.
std::string scriptWords(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* exc) {
    const std::string words = textOfException(exc);
    if (words.empty()) return {};
    if (auto field = g_setterFields->find(fn); nargs == 2 && field != g_setterFields->end()) {
        const std::string_view setterName =
            field->second.namedByField ? std::string_view(field->second.name) : "";
        if (words.starts_with(setterName) &&
            std::string_view(words).substr(setterName.size(), kSetterRefusal.size()) ==
                kSetterRefusal &&
            setsOn(args[0], field->second.owner))
            if (std::string refusal = setterRefusal(fn, field->second.name, args[1]);
                !refusal.empty())
                return refusal;
    }
    return inPythonNames(words);
}

// With a TypeError set: its text replaced by what words(exception) gives, unless that is empty.
// The same exception object stays set, with its traceback.
template <class Words>
void reword(Words&& words) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* exc = takeRaisedException();
    try {
        const std::string replaced = words(exc);
        nb::object text = replaced.empty()
                              ? nb::object()
                              : nb::steal(PyUnicode_FromStringAndSize(
                                    replaced.data(), static_cast<Py_ssize_t>(replaced.size())));
        if (text.is_valid()) {
            nb::object newArgs = nb::steal(PyTuple_Pack(1, text.ptr()));
            if (newArgs.is_valid()) PyObject_SetAttrString(exc, "args", newArgs.ptr());
        }
    } catch (const std::exception&) {
        // A failure of the look itself (a type's name that cannot be read, no memory) leaves
        // the refusal as it was.
    }
    PyErr_Clear();
    setRaisedException(exc);
}

}  // namespace

void nameSetter(PyObject* fn, PyTypeObject* owner, std::string field, bool namedByField) {
    g_setterFields->emplace(fn, Field{owner, std::move(field), namedByField});
}

PyObject* failedInScriptWords(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) {
    const std::size_t nargs = argumentCount(nargsf);
    // A call's shape, as a def refuses it (its object was looked at before the call: a method's
    // entry refuses an object of another class first, as a descriptor refuses it).
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
    if (refusedAsDeclared(fn, args, nargs, kwnames)) return nullptr;
    reword([&](PyObject* exc) { return scriptWords(fn, args, nargs, exc); });
    return nullptr;
}

void nameCallerInRefusal(PyObject* target, PyObject* caller) {
    reword([&](PyObject* exc) -> std::string {
        const std::string words = textOfException(exc);
        const std::string listed = "Invoked with types: " + bindingTypeName(Py_TYPE(target));
        const std::size_t at = words.find(listed);
        if (words.find(kIncompatible) == std::string::npos || at == std::string::npos) return {};
        const std::size_t end = at + listed.size();
        if (end != words.size() && words[end] != ',') return {};  // a longer name
        return words.substr(0, at) + "Invoked with types: " + bindingTypeName(Py_TYPE(caller)) +
               words.substr(end);
    });
}

}  // namespace quelvor::bindings
