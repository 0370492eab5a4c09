// Python's refusal of a call's shape, made by a def of the declared signature (see
// declared_def_py.h).
#include "support/declared_def_py.h"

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
// gave an entry, made before it and held by its class or module, and no function made later
// has such an entry, so none that takes a dropped one's address looks its def up.
auto* const g_defs = new std::unordered_map<std::string, PyObject*>();
auto* const g_functionDefs = new std::unordered_map<PyObject*, PyObject*>();

// The qualified names of bound functions by the places they are bound at (nameByPlace), and
// weak references to the package's classes by qualified name (knowClass): a class is not kept
// beyond its module.
auto* const g_placeNames = new std::unordered_map<PyObject*, std::string>();
auto* const g_classes = new std::unordered_map<std::string, PyObject*>();

nb::object makeDef(std::string_view signature, std::string_view qualifiedName) {
    nb::module_ ast = nb::module_::import_("ast");
    nb::object tree = ast.attr("parse")(nb::str(defSource(signature).c_str()));
    nb::object node = tree.attr("body")[0];
    nb::object parameters = node.attr("args");
    for (const char* kind : {"posonlyargs", "args", "kwonlyargs"})
        for (nb::handle p : parameters.attr(kind)) nb::setattr(p, "annotation", nb::none());
    for (const char* kind : {"vararg", "kwarg"})
        if (nb::object p = parameters.attr(kind); !p.is_none())
            nb::setattr(p, "annotation", nb::none());
    // Every default None: nothing of the declaration is evaluated, and a default does not change
    // how a call's shape is refused. A keyword-only parameter without one keeps none.
    nb::list defaults, keywordDefaults;
    for (nb::handle d : parameters.attr("defaults"))
        defaults.append(ast.attr("copy_location")(ast.attr("Constant")(nb::none()), d));
    for (nb::handle d : parameters.attr("kw_defaults"))
        keywordDefaults.append(
            d.is_none() ? nb::none()
                        : ast.attr("copy_location")(ast.attr("Constant")(nb::none()), d));
    nb::setattr(parameters, "defaults", defaults);
    nb::setattr(parameters, "kw_defaults", keywordDefaults);
    nb::setattr(node, "returns", nb::none());

    nb::object code =
        nb::module_::import_("builtins").attr("compile")(tree, "<declared signature>", "exec");
    nb::dict names;
    PyObject* done = PyEval_EvalCode(code.ptr(), names.ptr(), names.ptr());
    if (!done) throw nb::python_error();
    Py_DECREF(done);
    nb::object def = names["f"];
    const std::size_t dot = qualifiedName.rfind('.');
    const std::string_view name =
        dot == std::string_view::npos ? qualifiedName : qualifiedName.substr(dot + 1);
    def.attr("__name__") = pyText(name);
    def.attr("__qualname__") = pyText(qualifiedName);
    return def;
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

// The def of the bound function fn's declared signature, or null. Throws nb::python_error, and
// keeps nothing, when it could not be made for another cause than its text (an interrupt that
// came meanwhile, no memory): a later refusal tries again.
PyObject* defOfFunction(PyObject* fn) {
    if (auto found = g_functionDefs->find(fn); found != g_functionDefs->end())
        return found->second == Py_None ? nullptr : found->second;
    PyObject* def = Py_None;
    if (const std::string signature = signatureOf(fn); !signature.empty()) {
        try {
            def = declaredDef(signature, qualifiedNameOf(fn)).ptr();
        } catch (nb::python_error& e) {
            // A signature Python's parser does not read: the binding library's refusal stays.
            if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError)) throw;
        }
    }
    g_functionDefs->emplace(fn, def);
    return def == Py_None ? nullptr : def;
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
    if (!fn.is_valid()) throw nb::python_error();
    // Only the library's own operation has its declaration here (a script may have set another).
    const std::string_view kind(Py_TYPE(fn.ptr())->tp_name);
    if (kind != "nanobind.nb_func" && kind != "nanobind.nb_method") return nullptr;
    return defOfFunction(fn.ptr());
}

}  // namespace

std::string defSource(std::string_view signature) {
    std::string source = "def f";
    const std::size_t open = signature.find('(');
    if (open == std::string_view::npos) return source + ": pass";  // refused by the parser
    for (std::size_t i = open; i < signature.size(); ++i) {
        const auto digit = [&](std::size_t at) {
            return at < signature.size() && signature[at] >= '0' && signature[at] <= '9';
        };
        if (signature[i] == '\\' && digit(i + 1)) {
            source += "None";
            while (digit(i + 1)) ++i;
        } else {
            source += signature[i];
        }
    }
    return source + ": pass";
}

nb::handle declaredDef(std::string_view signature, std::string_view qualifiedName) {
    std::string key(qualifiedName);
    key.append(1, '\0').append(signature);
    if (auto found = g_defs->find(key); found != g_defs->end()) return found->second;
    nb::object def = makeDef(signature, qualifiedName);
    // Another thread may have made the same def while this one ran Python: the first one stays.
    auto [at, added] = g_defs->emplace(std::move(key), def.ptr());
    if (added) def.release();
    return at->second;
}

bool refusedByDef(nb::handle def, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* taken = PyObject_Vectorcall(def.ptr(), args, nargs, kwnames);
    if (taken) {
        Py_DECREF(taken);
        return false;
    }
    // A TypeError is the refusal; an interrupt (no Exception) that came meanwhile goes on as well.
    if (PyErr_ExceptionMatches(PyExc_TypeError) || !PyErr_ExceptionMatches(PyExc_Exception))
        return true;
    PyErr_Clear();
    return false;
}

void requireDeclaredShape(nb::handle def, PyObject* args, PyObject* kwargs) {
    PyObject* taken = PyObject_Call(def.ptr(), args, kwargs);
    if (!taken) throw nb::python_error();
    Py_DECREF(taken);
}

nb::object shapeErrorOf(const CallShapeError& e) {
    try {
        nb::handle def = e.parameters().empty() ? nb::handle(defOfOperation(e.qualifiedName()))
                                                : declaredDef(e.parameters(), e.qualifiedName());
        if (def.is_valid()) {
            nb::object args = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(e.positional())));
            if (!args.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < e.positional(); ++i)
                PyTuple_SET_ITEM(args.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
            nb::dict kwargs;
            for (const std::string& keyword : e.keywords()) kwargs[pyText(keyword)] = nb::none();
            PyObject* taken = PyObject_Call(def.ptr(), args.ptr(), kwargs.ptr());
            if (!taken) return nb::steal(takeRaisedException());
            Py_DECREF(taken);
        }
    } catch (nb::python_error& failed) {
        // An interrupt that came while the def was made goes on; no def (no memory to make one):
        // the core's own description below.
        if (!failed.matches(PyExc_Exception)) return nb::borrow(failed.value());
    }
    return nb::handle(PyExc_TypeError)(pyText(e.what()));
}

bool refusedAsDeclared(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* refused = takeRaisedException();
    PyObject* def = nullptr;
    try {
        def = defOfFunction(fn);
    } catch (nb::python_error& e) {
        // An interrupt that came meanwhile goes on in the refusal's place, as it does from the
        // def; no memory for the look leaves the refusal as it is.
        if (!e.matches(PyExc_Exception)) {
            Py_XDECREF(refused);
            e.restore();
            return true;
        }
    } catch (const std::exception&) {
        // No memory for the look: the refusal stays as it is.
    }
    if (def && refusedByDef(def, args, nargs, kwnames)) {
        Py_XDECREF(refused);
        return true;
    }
    PyErr_Clear();
    setRaisedException(refused);
    return false;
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
