// The file-based logging configuration format read without evaluating it. Python's own reader
// evaluates handler classes and arguments as expressions, so whatever file lies in the folder
// could run code; here the same sections are turned into the dictionary form instead, with
// handler arguments read as literals (plus the two standard streams) and bound to the handler
// class's parameters by name.
#include "support/logconfig_ini_py.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "support/coerce.h"
#include "support/errors.h"
#include "support/gil.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw ValueError("logging configuration: " + what);
}

// The names listed in a "keys" or "handlers" entry.
nb::list names(nb::handle text) {
    // Splits on commas and strips each part, skipping empty ones: "a, ,b," gives ['a', 'b'].
    nb::list out;
    for (nb::handle part : nb::str(text).attr("split")(",")) {
        nb::object name = part.attr("strip")();
        if (nb::len(name)) out.append(name);
    }
    return out;
}

// A literal of a handler's arguments: constants, tuples, lists, dicts, a negated number, and
// sys.stdout / sys.stderr; anything else is refused.
nb::object literal(nb::handle node, const nb::module_& ast) {
    // Works on the parsed ast tree, so nothing is evaluated: each accepted node kind maps to the
    // value it denotes, and recursion handles nested tuples, lists and dicts.
    if (nb::isinstance(node, ast.attr("Constant"))) return node.attr("value");
    if (nb::isinstance(node, ast.attr("Tuple")) || nb::isinstance(node, ast.attr("List"))) {
        nb::list items;
        for (nb::handle e : node.attr("elts")) items.append(literal(e, ast));
        return nb::isinstance(node, ast.attr("Tuple")) ? nb::object(nb::tuple(items)) : items;
    }
    if (nb::isinstance(node, ast.attr("Dict"))) {
        nb::dict d;
        nb::list keys = nb::borrow<nb::list>(node.attr("keys"));
        nb::list values = nb::borrow<nb::list>(node.attr("values"));
        for (size_t i = 0; i < nb::len(keys); ++i) {
            // In an ast.Dict, a None key marks a **mapping unpacking, which has no literal value.
            if (keys[i].is_none()) refuse("'**' is not allowed in handler arguments");
            d[literal(keys[i], ast)] = literal(values[i], ast);
        }
        return d;
    }
    // A negative number such as -1 parses as USub applied to Constant 1, not as a constant, so it
    // is negated here; PyNumber_Negative raises TypeError for a non-numeric operand such as -'a'.
    if (nb::isinstance(node, ast.attr("UnaryOp")) &&
        nb::isinstance(node.attr("op"), ast.attr("USub")) &&
        nb::isinstance(node.attr("operand"), ast.attr("Constant"))) {
        PyObject* negated = PyNumber_Negative(node.attr("operand").attr("value").ptr());
        if (!negated) throw nb::python_error();
        return nb::steal(negated);
    }
    // Only the bare name sys followed by stdout or stderr is accepted; sys is imported so that the
    // live stream objects are returned.
    if (nb::isinstance(node, ast.attr("Attribute")) &&
        nb::isinstance(node.attr("value"), ast.attr("Name")) &&
        strOf(node.attr("value").attr("id")) == "sys") {
        const std::string attr = strOf(node.attr("attr"));
        if (attr == "stdout" || attr == "stderr")
            return nb::module_::import_("sys").attr(attr.c_str());
    }
    // Reached for every node not returned above, including other attributes of sys; unparse shows
    // the refused source text in the message.
    refuse("only literals, sys.stdout and sys.stderr are allowed in handler arguments, not " +
           strOf(ast.attr("unparse")(node)));
}

nb::object evalLiteral(nb::handle text, const nb::module_& ast) {
    // Eval mode parses a single expression, whose root is the body of the Expression node; a
    // syntax error in the text is raised by ast.parse.
    nb::object tree = ast.attr("parse")(nb::str(text).attr("strip")(), "mode"_a = "eval");
    return literal(tree.attr("body"), ast);
}

nb::object section(nb::handle cp, const std::string& name) {
    // A missing section is reported as a KeyError naming it, rather than the bare lookup error of
    // the parser.
    if (!nb::cast<bool>(cp.attr("has_section")(name)))
        throw KeyError("logging configuration: no section [" + name + "]");
    return cp[name.c_str()];
}

nb::object option(nb::handle sect, const char* key) {
    // raw=True turns off interpolation, so a '%' in a format string is kept as written; an absent
    // key gives None.
    return sect.attr("get")(key, "raw"_a = true, "fallback"_a = nb::none());
}

}  // namespace

void applyIniLogConfigFile(const std::string& path) {
    GilAcquire gil;
    nb::module_ ast = nb::module_::import_("ast");
    nb::object cp = nb::module_::import_("configparser").attr("ConfigParser")();
    // The text is read with the locale's encoding and parsed from memory; source names the file in
    // parse errors.
    cp.attr("read_string")(readConfigText(path, nullptr), "source"_a = path);
    // An empty file parses without error, so it is refused here.
    if (!nb::len(cp.attr("sections")())) throw RuntimeError(path + " is invalid: no sections");

    nb::dict formatters;
    // A missing keys entry raises KeyError from the section proxy, and each listed name needs its
    // own formatter_<name> section.
    for (nb::handle name : names(section(cp, "formatters")["keys"])) {
        nb::object s = section(cp, "formatter_" + strOf(name));
        nb::object cls = option(s, "class");
        if (!cls.is_none() && strOf(cls) != "logging.Formatter")
            refuse("class not allowed: " + strOf(cls) + " (formatter_" + strOf(name) + ")");
        nb::dict f;
        f["format"] = option(s, "format");
        f["datefmt"] = option(s, "datefmt");
        nb::object style = option(s, "style");
        // An absent style falls back to '%', the default style of this file format.
        f["style"] = style.is_none() ? nb::object(nb::str("%")) : style;
        formatters[name] = f;
    }

    nb::module_ logging = nb::module_::import_("logging");
    nb::module_ handlersModule = nb::module_::import_("logging.handlers");
    nb::object inspect = nb::module_::import_("inspect");
    nb::dict handlers;
    for (nb::handle name : names(section(cp, "handlers")["keys"])) {
        nb::object s = section(cp, "handler_" + strOf(name));
        std::string cls = strOf(s["class"]);
        // The leading 'logging.' is cut so that 'StreamHandler' and 'logging.StreamHandler' are
        // checked as one name: 'handlers.RotatingFileHandler' is checked as
        // 'logging.handlers.RotatingFileHandler'.
        if (cls.rfind("logging.", 0) == 0) cls = cls.substr(8);
        if (!isAllowedHandlerClass("logging." + cls))
            refuse("class not allowed: " + strOf(s["class"]) + " (handler_" + strOf(name) + ")");
        // A name starting with 'handlers.' is looked up in logging.handlers with that prefix cut
        // off; any other name is looked up in logging itself.
        nb::object klass = cls.rfind("handlers.", 0) == 0
                               ? handlersModule.attr(cls.substr(9).c_str())
                               : logging.attr(cls.c_str());
        nb::object args =
            evalLiteral(s.attr("get")("args", "raw"_a = true, "fallback"_a = "()"), ast);
        nb::object kwargs =
            evalLiteral(s.attr("get")("kwargs", "raw"_a = true, "fallback"_a = "{}"), ast);
        // An args value written without a trailing comma, such as (sys.stdout,) without its comma,
        // parses as the bare value and is wrapped in a one-element tuple.
        if (!nb::isinstance<nb::tuple>(args)) args = nb::tuple(nb::make_tuple(args));
        if (!nb::isinstance<nb::dict>(kwargs)) refuse("handler kwargs must be a dict");
        // Binding against the class signature turns positional args into named parameters, since
        // the dictionary form passes a handler entry's other keys by name; too many or unknown
        // arguments raise TypeError here.
        nb::object bound = inspect.attr("signature")(klass).attr("bind")(
            *nb::borrow<nb::tuple>(args), **nb::borrow<nb::dict>(kwargs));
        // The bound arguments map each parameter name to its value and become the handler entry,
        // to which class, level and formatter are then added.
        nb::dict h(bound.attr("arguments"));
        h["class"] = nb::str(("logging." + cls).c_str());
        nb::object level = option(s, "level");
        // An empty level or formatter entry is left out, as if absent.
        if (!level.is_none() && nb::len(level)) h["level"] = level;
        nb::object fmt = option(s, "formatter");
        if (!fmt.is_none() && nb::len(fmt)) h["formatter"] = fmt;
        handlers[name] = h;
    }

    nb::dict loggers;
    nb::dict root;
    for (nb::handle key : names(section(cp, "loggers")["keys"])) {
        nb::object s = section(cp, "logger_" + strOf(key));
        nb::dict l;
        nb::object level = option(s, "level");
        if (!level.is_none() && nb::len(level)) l["level"] = level;
        nb::object hs = option(s, "handlers");
        l["handlers"] = hs.is_none() ? nb::list() : names(hs);
        // The logger listed as root fills the root entry and takes neither propagate nor qualname.
        if (strOf(key) == "root") {
            root = l;
            continue;
        }
        // propagate defaults to 1 and is stored as a bool; qualname is required for every other
        // logger (KeyError if absent) and keys its entry.
        l["propagate"] = nb::bool_(truth(s.attr("getint")("propagate", "fallback"_a = 1)));
        loggers[s["qualname"]] = l;
    }

    nb::dict config;
    config["version"] = 1;
    config["disable_existing_loggers"] = false;
    config["formatters"] = formatters;
    config["handlers"] = handlers;
    config["loggers"] = loggers;
    // root holds at least its handlers list whenever a root logger was listed, so this adds it
    // exactly in that case.
    if (nb::len(root)) config["root"] = root;
    // dictConfig checks the assembled entries itself and raises for a formatter or handler name
    // that no section defined.
    nb::module_::import_("logging.config").attr("dictConfig")(config);
}

}  // namespace quelvor::bindings
