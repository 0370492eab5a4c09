// Python's refusal of a call's shape, made by a def of the declared signature (see
// declared_def_py.h).
#include "support/declared_def_py.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/errors_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

// The defs made, by qualified name and signature (held for good); and the defs of bound
// functions, by function (None where a function has no def: no single signature, or one the
// parser does not read). Never destroyed: a call may be refused while the process ends. Read and
// filled with the interpreter held; no reference into them is kept across a call of Python,
// which may let another thread in. The functions are not held: each is one that putCallDoors
// gave an entry, made before it and held by its class or module (or, bound apart from them, by
// the doors' own table), and no function made later has such an entry, so none that takes a
// dropped one's address looks its def up.
auto* const g_defs = new std::unordered_map<std::string, PyObject*>();
auto* const g_functionDefs = new std::unordered_map<PyObject*, PyObject*>();

// The qualified names of bound functions by the places they are bound at (nameByPlace), and
// weak references to the package's classes by qualified name (knowClass): a class is not kept
// beyond its module.
auto* const g_placeNames = new std::unordered_map<PyObject*, std::string>();
auto* const g_classes = new std::unordered_map<std::string, PyObject*>();

// The exception class the next def to be made raises in its place (failNextDefWith), or null.
PyObject* g_failNext = nullptr;

// A new reference to a str of the text, or null with the error set.
PyObject* newText(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// Whether a parameter's name (its stars taken off) is an identifier; -1 with the error set when
// that could not be looked at (no memory).
int isIdentifier(std::string_view name) {
    PyObject* text = newText(name);
    if (!text) {
        // Not UTF-8: no identifier. Anything else (no memory) goes on.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    const int is = PyUnicode_IsIdentifier(text);
    Py_DECREF(text);
    return is;
}

// The name the def's text is compiled under, which the compiler's refusals carry.
constexpr const char* kDefSource = "<declared signature>";

// With an exception set by the compile of a def's text: whether it is the compiler's own refusal
// of that text (Python's parser, or its check of the parameters' names), told apart by where it
// came from, not by its type: the compiler raises it about the text it was given (its file
// name) with no Python code taking part, while what a script's code raises meanwhile (an audit
// hook of the compile, a signal handler run inside one) leaves a frame of that code in its
// traceback. Nothing is run to look: the exception's fields are read where they are.
bool compilerRefused() {
    if (!PyErr_ExceptionMatches(PyExc_SyntaxError)) return false;
    PyObject* exc = takeRaisedException();
    bool own = false;
    if (exc && PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject*>(PyExc_SyntaxError))) {
        PyObject* traceback = PyException_GetTraceback(exc);
        PyObject* file = reinterpret_cast<PySyntaxErrorObject*>(exc)->filename;
        own = !traceback && file && PyUnicode_Check(file) &&
              PyUnicode_CompareWithASCIIString(file, kDefSource) == 0;
        Py_XDECREF(traceback);
    }
    setRaisedException(exc);
    return own;
}

// The def of a declared signature: a new reference; null with nothing set when Python's parser
// does not read the text as a signature; null with the error set for any other failure.
PyObject* newDef(std::string_view signature, std::string_view qualifiedName) {
    const std::optional<std::vector<DeclaredParameter>> parameters = declaredParameters(signature);
    if (!parameters) return nullptr;
    // Every name an identifier (with its stars) or a marker, so that the def's text holds the
    // parameters and nothing else; every default None, so that nothing of the declaration is
    // evaluated (a default does not change how a call's shape is refused). A keyword-only
    // parameter without one keeps none.
    std::string source = "def f(";
    Py_ssize_t positionalDefaults = 0;
    bool keywordOnly = false;
    std::vector<std::string_view> keywordDefaults;
    for (std::size_t i = 0; i < parameters->size(); ++i) {
        const DeclaredParameter& p = (*parameters)[i];
        if (i > 0) source += ", ";
        if (p.name.empty() && i + 1 < parameters->size()) return nullptr;  // "a, , b"
        std::string_view bare = p.name;
        if (bare.starts_with("**"))
            bare.remove_prefix(2);
        else if (bare.starts_with("*"))
            bare.remove_prefix(1);
        if (p.name == "*" || bare.data() != p.name.data()) keywordOnly = true;
        // No identifier: the parser's refusal (nothing set); no memory to look: the error set.
        if (!p.name.empty() && p.name != "/" && p.name != "*" && isIdentifier(bare) <= 0)
            return nullptr;
        source += p.name;
        if (!p.hasDefault) continue;
        source += "=None";
        if (keywordOnly)
            keywordDefaults.push_back(bare);
        else
            ++positionalDefaults;
    }
    source += "): pass\n";

    // The compiler refuses what Python's parser refuses (a default before one without, a marker
    // out of place, a name twice): no def. Whatever else is raised meanwhile goes on, whatever its
    // type. No coding declaration is looked for.
    PyCompilerFlags flags{};
    flags.cf_flags = PyCF_IGNORE_COOKIE;
    flags.cf_feature_version = PY_MINOR_VERSION;
    nb::object module =
        nb::steal(Py_CompileStringExFlags(source.c_str(), kDefSource, Py_file_input, &flags, -1));
    if (!module.is_valid()) {
        if (compilerRefused()) PyErr_Clear();
        return nullptr;
    }
    nb::object constants = nb::steal(PyObject_GetAttrString(module.ptr(), "co_consts"));
    if (!constants.is_valid()) return nullptr;
    PyObject* code = nullptr;
    if (PyTuple_Check(constants.ptr()))
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants.ptr()); ++i)
            if (PyCode_Check(PyTuple_GET_ITEM(constants.ptr(), i)))
                code = PyTuple_GET_ITEM(constants.ptr(), i);
    // The def's own code, which takes nothing from around it (a function made from code with
    // free variables and no closure would read what is not there).
    if (!code || PyCode_GetNumFree(reinterpret_cast<PyCodeObject*>(code)) != 0) {
        PyErr_SetString(PyExc_SystemError, "the compiled def holds no code of its own");
        return nullptr;
    }
    nb::dict globals;
    nb::object name = nb::steal(newText(qualifiedName.substr(qualifiedName.rfind('.') + 1)));
    nb::object qualified = nb::steal(newText(qualifiedName));
    if (!name.is_valid() || !qualified.is_valid()) return nullptr;
    nb::object def = nb::steal(PyFunction_NewWithQualName(code, globals.ptr(), qualified.ptr()));
    if (!def.is_valid() || PyObject_SetAttrString(def.ptr(), "__name__", name.ptr()) != 0)
        return nullptr;
    if (positionalDefaults > 0) {
        nb::object defaults = nb::steal(PyTuple_New(positionalDefaults));
        if (!defaults.is_valid()) return nullptr;
        for (Py_ssize_t i = 0; i < positionalDefaults; ++i)
            PyTuple_SET_ITEM(defaults.ptr(), i, Py_NewRef(Py_None));
        if (PyFunction_SetDefaults(def.ptr(), defaults.ptr()) != 0) return nullptr;
    }
    if (!keywordDefaults.empty()) {
        nb::object defaults = nb::steal(PyDict_New());
        if (!defaults.is_valid()) return nullptr;
        for (std::string_view keyword : keywordDefaults) {
            nb::object key = nb::steal(newText(keyword));
            if (!key.is_valid() || PyDict_SetItem(defaults.ptr(), key.ptr(), Py_None) != 0)
                return nullptr;
        }
        if (PyFunction_SetKwDefaults(def.ptr(), defaults.ptr()) != 0) return nullptr;
    }
    return def.release().ptr();
}

// The def of a declared signature, kept: null when Python's parser does not read the text as a
// signature. Throws nb::python_error, and keeps nothing, for any other failure.
PyObject* keptDef(std::string_view signature, std::string_view qualifiedName) {
    std::string key(qualifiedName);
    key.append(1, '\0').append(signature);
    if (auto found = g_defs->find(key); found != g_defs->end()) return found->second;
    if (PyObject* failure = std::exchange(g_failNext, nullptr)) {
        PyErr_SetNone(failure);
        Py_DECREF(failure);
        throw nb::python_error();
    }
    PyObject* def = newDef(signature, qualifiedName);
    if (!def) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nullptr;
    }
    // Nothing runs Python meanwhile, but a kept def stays the one given out.
    auto [at, added] = g_defs->emplace(std::move(key), def);
    if (!added) Py_DECREF(def);
    return at->second;
}

// The text of fn's one declared signature, or empty (none, or more than one). Throws
// nb::python_error when the signatures cannot be read (no memory).
std::string signatureOf(PyObject* fn) {
    nb::object signatures = nb::steal(PyObject_GetAttrString(fn, "__nb_signature__"));
    if (!signatures.is_valid()) throw nb::python_error();
    if (!PyTuple_Check(signatures.ptr()) || PyTuple_GET_SIZE(signatures.ptr()) != 1) return {};
    PyObject* overload = PyTuple_GET_ITEM(signatures.ptr(), 0);
    if (!PyTuple_Check(overload) || PyTuple_GET_SIZE(overload) < 1 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(overload, 0)))
        return {};
    return textOf(PyTuple_GET_ITEM(overload, 0));
}

// The def of the bound function fn's declared signature, or null (none, or one Python's parser
// does not read, kept so). Throws nb::python_error, and keeps nothing, when it could not be made
// for another cause than its text (an exception raised meanwhile, no memory): a later refusal
// tries again.
PyObject* defOfFunction(PyObject* fn) {
    if (auto found = g_functionDefs->find(fn); found != g_functionDefs->end())
        return found->second == Py_None ? nullptr : found->second;
    PyObject* def = nullptr;
    if (const std::string signature = signatureOf(fn); !signature.empty())
        def = keptDef(signature, qualifiedNameOf(fn));
    g_functionDefs->emplace(fn, def ? def : Py_None);
    return def;
}

// The def of the operation `qualifiedName` ("_TCPConn.initConnection") of one of the package's
// classes, as that class resolves the name (an inherited operation included), or null.
PyObject* defOfOperation(const std::string& qualifiedName) {
    const std::size_t dot = qualifiedName.rfind('.');
    if (dot == std::string::npos) return nullptr;
    auto ref = g_classes->find(qualifiedName.substr(0, dot));
    if (ref == g_classes->end()) return nullptr;
    nb::object cls = nb::steal(PyObject_CallNoArgs(ref->second));
    if (!cls.is_valid()) throw nb::python_error();
    if (cls.is_none()) return nullptr;
    nb::object fn =
        nb::steal(PyObject_GetAttr(cls.ptr(), pyText(qualifiedName.substr(dot + 1)).ptr()));
    if (!fn.is_valid()) {
        // A script took the operation off its class: no declaration to refuse by.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nullptr;
    }
    // Only the library's own operation has its declaration here (a script may have set another).
    const std::string_view kind(Py_TYPE(fn.ptr())->tp_name);
    if (kind != "nanobind.nb_func" && kind != "nanobind.nb_method") return nullptr;
    return defOfFunction(fn.ptr());
}

}  // namespace

std::optional<std::vector<DeclaredParameter>> declaredParameters(std::string_view signature) {
    const std::size_t open = signature.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::vector<DeclaredParameter> parameters;
    // The piece of the current parameter, and where its first ':' and '=' outside brackets are.
    std::size_t start = open + 1, colon = std::string_view::npos, equals = std::string_view::npos;
    int depth = 0;
    const auto trimmed = [](std::string_view text) {
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    const auto endPiece = [&](std::size_t end) {
        const std::size_t nameEnd = std::min({colon, equals, end});
        DeclaredParameter p;
        p.name = trimmed(signature.substr(start, nameEnd - start));
        if (colon < std::min(equals, end))
            p.annotation = trimmed(signature.substr(colon + 1, std::min(equals, end) - colon - 1));
        p.hasDefault = equals < end;
        parameters.push_back(std::move(p));
        start = end + 1;
        colon = equals = std::string_view::npos;
    };
    for (std::size_t i = open + 1; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '\'' || c == '"') {
            // A quoted text, its escapes kept within.
            for (++i; i < signature.size() && signature[i] != c; ++i)
                if (signature[i] == '\\') ++i;
            continue;
        }
        // A default may be shown by its repr ("<RetCode.OK: 0>"): angle brackets nest there.
        const bool inDefault = equals != std::string_view::npos;
        if (c == '(' || c == '[' || c == '{' || (c == '<' && inDefault)) {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || (c == '>' && inDefault && depth > 0)) {
            if (depth == 0) {
                if (c != ')') return std::nullopt;
                endPiece(i);
                return parameters;
            }
            --depth;
        } else if (depth == 0 && c == ',') {
            endPiece(i);
        } else if (depth == 0 && c == ':' && colon == std::string_view::npos && !inDefault) {
            colon = i;
        } else if (depth == 0 && c == '=' && !inDefault) {
            equals = i;
        }
    }
    return std::nullopt;  // no closing parenthesis
}

nb::handle declaredDef(std::string_view signature, std::string_view qualifiedName) {
    PyObject* def = keptDef(signature, qualifiedName);
    if (!def) {
        PyErr_SetString(PyExc_SyntaxError, "a declared signature Python's parser does not read");
        throw nb::python_error();
    }
    return def;
}

bool refusedByDef(nb::handle def, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* taken = PyObject_Vectorcall(def.ptr(), args, nargs, kwnames);
    if (!taken) return true;  // its TypeError, or what was raised meanwhile (a signal handler's)
    Py_DECREF(taken);
    return false;
}

void requireDeclaredShape(nb::handle def, PyObject* args, PyObject* kwargs) {
    PyObject* taken = PyObject_Call(def.ptr(), args, kwargs);
    if (!taken) throw nb::python_error();
    Py_DECREF(taken);
}

nb::object shapeErrorOf(const CallShapeError& e) {
    try {
        PyObject* def = e.parameters().empty() ? defOfOperation(e.qualifiedName())
                                               : keptDef(e.parameters(), e.qualifiedName());
        if (def) {
            nb::object args = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(e.positional())));
            if (!args.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < e.positional(); ++i)
                PyTuple_SET_ITEM(args.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
            nb::dict kwargs;
            for (const std::string& keyword : e.keywords()) kwargs[pyText(keyword)] = nb::none();
            PyObject* taken = PyObject_Call(def, args.ptr(), kwargs.ptr());
            if (!taken) return nb::steal(takeRaisedException());
            Py_DECREF(taken);
        }
    } catch (nb::python_error& failed) {
        // Whatever was raised while the def was made (an interrupt, a signal handler's exception,
        // no memory) goes on in the refusal's place.
        return nb::borrow(failed.value());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nb::steal(takeRaisedException());
    }
    // No def (no declaration, or one the parser does not read): the core's own description.
    return nb::handle(PyExc_TypeError)(pyText(e.what()));
}

bool refusedAsDeclared(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* refused = takeRaisedException();
    PyObject* def = nullptr;
    try {
        def = defOfFunction(fn);
    } catch (nb::python_error& e) {
        // Whatever was raised while the def was made goes on in the refusal's place; the next
        // refused call makes it again.
        Py_XDECREF(refused);
        e.restore();
        return true;
    } catch (const std::bad_alloc&) {
        Py_XDECREF(refused);
        PyErr_NoMemory();
        return true;
    }
    if (def && refusedByDef(def, args, nargs, kwnames)) {
        Py_XDECREF(refused);
        return true;
    }
    setRaisedException(refused);
    return false;
}

bool refusedForShape(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* def = nullptr;
    try {
        def = defOfFunction(fn);
    } catch (nb::python_error& e) {
        e.restore();
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return true;
    }
    return def && refusedByDef(def, args, nargs, kwnames);
}

void failNextDefWith(nb::handle exceptionType) {
    Py_XSETREF(g_failNext, Py_NewRef(exceptionType.ptr()));
}

void knowClass(PyTypeObject* cls) {
    PyObject* type = reinterpret_cast<PyObject*>(cls);
    nb::object name = nb::steal(PyObject_GetAttrString(type, "__qualname__"));
    if (!name.is_valid() || !PyUnicode_Check(name.ptr())) return PyErr_Clear();
    const std::string key = textOf(name);
    if (g_classes->contains(key)) return;
    PyObject* ref = PyWeakref_NewRef(type, nullptr);
    if (!ref) return PyErr_Clear();
    g_classes->emplace(key, ref);
}

nb::handle placeNamed(nb::handle module, const char* classQualifiedName) {
    nb::object place = nb::module_::import_("types").attr("SimpleNamespace")();
    place.attr("__qualname__") = classQualifiedName;
    place.attr("__module__") = module;
    return place.release();  // the functions refer to it for good
}

nb::handle placeInModule(nb::handle module) {
    nb::object place = nb::module_::import_("types").attr("SimpleNamespace")();
    place.attr("__module__") = module;
    return place.release();  // the functions refer to it for good
}

nb::handle placeOf(nb::handle cls) {
    return placeNamed(cls.attr("__module__"), textOf(cls.attr("__qualname__")).c_str());
}

void nameByPlace(PyObject* fn, std::string qualifiedName) {
    g_placeNames->emplace(fn, std::move(qualifiedName));
}

std::string qualifiedNameOf(PyObject* fn) {
    if (auto found = g_placeNames->find(fn); found != g_placeNames->end()) return found->second;
    for (const char* attribute : {"__qualname__", "__name__"}) {
        nb::object name = nb::steal(PyObject_GetAttrString(fn, attribute));
        if (!name.is_valid()) PyErr_Clear();
        if (name.is_valid() && PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0)
            return textOf(name);
    }
    return {};
}

}  // namespace quelvor::bindings
