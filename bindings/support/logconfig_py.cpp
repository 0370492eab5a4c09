// Applies a logging configuration file to Python's logging. The file is JSON holding the
// dictionary form of a logging configuration. Only data is accepted: no factories ("()"), and
// handler and formatter classes from a fixed list, so a configuration file can never make the
// process run code of its choosing. A file is applied by logging.config.dictConfig (which
// flushes and closes every handler the process has first), with the loggers that already exist
// left enabled. The package's own configuration, checked alike, only adds its handlers to its
// loggers (support::addLogHandlers): nothing that the script set up is touched.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <set>
#include <string>

#include "support/errors.h"
#include "support/files.h"
#include "support/gil.h"
#include "support/hooks_py.h"
#include "support/logconfig_ini_py.h"
#include "support/logging.h"
#include "support/paths.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

const std::set<std::string>& allowedHandlers() {
    static const std::set<std::string> names{"logging.StreamHandler",
                                             "logging.FileHandler",
                                             "logging.NullHandler",
                                             "logging.handlers.RotatingFileHandler",
                                             "logging.handlers.TimedRotatingFileHandler",
                                             "logging.handlers.WatchedFileHandler",
                                             "quelvor._native.QRNLogging._LogFileHandler"};
    return names;
}

std::string text(nb::handle h) {
    return strOf(h);
}

// Refuses factories anywhere in the configuration.
void refuseFactories(nb::handle node, const std::string& where) {
    DepthGuard guard(" while checking a logging configuration");
    if (nb::isinstance<nb::dict>(node)) {
        for (auto [key, value] : DictItems(node)) {
            std::string k = text(key);
            if (k == "()")
                throw ValueError("logging configuration: factories are not allowed (" + where +
                                 ")");
            refuseFactories(value, where + "." + k);
        }
    } else if (nb::isinstance<nb::list>(node) || nb::isinstance<nb::tuple>(node)) {
        for (nb::handle item : node) refuseFactories(item, where);
    } else if (nb::isinstance<nb::str>(node)) {
        std::string s = text(node);
        if (s.rfind("ext://", 0) == 0 && s != "ext://sys.stdout" && s != "ext://sys.stderr")
            throw ValueError("logging configuration: reference not allowed: " + s + " (" + where +
                             ")");
        if (s.rfind("cfg://", 0) == 0)
            throw ValueError("logging configuration: reference not allowed: " + s + " (" + where +
                             ")");
    }
}

void checkSection(nb::dict cfg, const char* section, const std::set<std::string>& allowed,
                  const char* defaultClass) {
    if (!cfg.contains(section)) return;
    nb::object part = cfg[section];
    if (!nb::isinstance<nb::dict>(part))
        throw ValueError(std::string("logging configuration: '") + section + "' must be an object");
    for (auto [name, entry] : DictItems(part)) {
        if (!nb::isinstance<nb::dict>(entry)) continue;
        nb::dict e = nb::borrow<nb::dict>(entry);
        std::string cls = e.contains("class") ? text(e["class"]) : defaultClass;
        if (!allowed.count(cls))
            throw ValueError("logging configuration: class not allowed: " + cls + " (" + section +
                             "." + text(name) + ")");
    }
}

// Refuses a configuration that is not data alone.
void checkConfig(nb::handle cfg) {
    if (!nb::isinstance<nb::dict>(cfg))
        throw ValueError("logging configuration must be a JSON object");
    nb::dict d = nb::borrow<nb::dict>(cfg);
    refuseFactories(d, "config");
    checkSection(d, "handlers", allowedHandlers(), "");
    checkSection(d, "formatters", {"logging.Formatter", "quelvor._native.QRNLogging._LogFormatter"},
                 "logging.Formatter");
    checkSection(d, "filters", {"logging.Filter"}, "logging.Filter");
}

// Checks a parsed configuration and applies it.
void applyConfig(nb::handle cfg) {
    checkConfig(cfg);
    nb::dict d = nb::borrow<nb::dict>(cfg);
    if (!d.contains("version")) d["version"] = 1;
    d["disable_existing_loggers"] = false;
    nb::module_::import_("logging.config").attr("dictConfig")(d);
}

void loadLogConfig(const std::string& path) {
    GilAcquire gil;
    applyConfig(nb::module_::import_("json").attr("loads")(readConfigText(path, "utf-8")));
}

// The handlers the package's configuration made, by their name in it: a list [the text of the
// entries that made it, the handler, the set of the loggers it was put on]. Made at the first
// use, with the interpreter held; kept for the process's life.
PyObject* g_addedHandlers = nullptr;

nb::dict addedHandlers() {
    if (!g_addedHandlers) g_addedHandlers = nb::dict().release().ptr();
    return nb::borrow<nb::dict>(g_addedHandlers);
}

// A handler of the configuration: its class (resolved as dictConfig resolves it) called with the
// entry's other keys, then its formatter (its class, logging.Formatter unless named, with format
// and datefmt) and its level.
nb::object makeHandler(nb::dict entry, nb::handle formatter, nb::module_ logging) {
    nb::dict kwargs;
    for (auto [key, value] : DictItems(entry)) {
        const std::string k = text(key);
        if (k != "class" && k != "formatter" && k != "level") kwargs[key] = value;
    }
    nb::object resolver =
        nb::module_::import_("logging.config").attr("BaseConfigurator")(nb::dict());
    nb::object cls = resolver.attr("resolve")(entry["class"]);
    nb::object handler = cls(**kwargs);
    if (!formatter.is_none()) {
        nb::dict f = nb::borrow<nb::dict>(formatter);
        nb::object formatterClass = f.contains("class") ? resolver.attr("resolve")(f["class"])
                                                        : nb::object(logging.attr("Formatter"));
        handler.attr("setFormatter")(
            formatterClass(f.contains("format") ? nb::object(f["format"]) : nb::none(),
                           f.contains("datefmt") ? nb::object(f["datefmt"]) : nb::none()));
    }
    if (entry.contains("level")) handler.attr("setLevel")(entry["level"]);
    return handler;
}

// Puts the configuration's handlers in place; gives the handlers of earlier calls that it took
// off, for the caller to close once logging's lock is let go (a close waits for the handler's
// own lock).
nb::list addHandlers(nb::dict cfg) {
    nb::module_ logging = nb::module_::import_("logging");
    nb::object dumps = nb::module_::import_("json").attr("dumps");
    nb::dict formatters =
        cfg.contains("formatters") ? nb::borrow<nb::dict>(cfg["formatters"]) : nb::dict();
    nb::dict handlers =
        cfg.contains("handlers") ? nb::borrow<nb::dict>(cfg["handlers"]) : nb::dict();
    nb::dict loggers = cfg.contains("loggers") ? nb::borrow<nb::dict>(cfg["loggers"]) : nb::dict();
    nb::dict added = addedHandlers();
    nb::list retired;
    // Made or kept: a handler whose entries read as before is the one made then.
    for (auto [name, value] : DictItems(handlers)) {
        nb::dict entry = nb::borrow<nb::dict>(value);
        nb::object formatter =
            entry.contains("formatter") && formatters.contains(entry["formatter"])
                ? nb::object(formatters[entry["formatter"]])
                : nb::none();
        nb::object made = dumps(nb::make_tuple(entry, formatter), "sort_keys"_a = true);
        if (added.contains(name)) {
            nb::list was = nb::borrow<nb::list>(added[name]);
            if (was[0].equal(made)) continue;
            retired.append(was);
        }
        nb::list now;
        now.append(made);
        now.append(makeHandler(entry, formatter, logging));
        now.append(nb::set());
        added[name] = now;
    }
    // Put on the loggers that lack them (added before the earlier ones are taken off, so that
    // a record logged meanwhile reaches one of them).
    for (auto [loggerName, value] : DictItems(loggers)) {
        if (!nb::isinstance<nb::dict>(value)) continue;
        nb::dict entry = nb::borrow<nb::dict>(value);
        if (!entry.contains("handlers")) continue;
        nb::object logger = logging.attr("getLogger")(loggerName);
        for (nb::handle name : Items(entry["handlers"])) {
            nb::list now = nb::borrow<nb::list>(added[name]);
            nb::object handler = now[1];
            const int has = PySequence_Contains(logger.attr("handlers").ptr(), handler.ptr());
            if (has < 0) throw nb::python_error();
            if (!has) logger.attr("addHandler")(handler);
            now[2].attr("add")(loggerName);
        }
    }
    nb::list toClose;
    for (nb::handle was : retired) {
        nb::object handler = was[1];
        for (nb::handle loggerName : was[2])
            logging.attr("getLogger")(loggerName).attr("removeHandler")(handler);
        toClose.append(handler);
    }
    return toClose;
}

void addLogHandlersText(const std::string& jsonText) {
    GilAcquire gil;
    nb::object cfg = nb::module_::import_("json").attr("loads")(jsonText);
    checkConfig(cfg);
    nb::dict d = nb::borrow<nb::dict>(cfg);
    for (const char* section : {"handlers", "loggers"})
        if (d.contains(section))
            for (auto [name, entry] : DictItems(d[section]))
                if (!nb::isinstance<nb::dict>(entry))
                    throw ValueError(std::string("logging configuration: '") + section + "." +
                                     text(name) + "' must be an object");
    // Under logging's own lock, as its configuration functions take it: two services made at
    // once put each handler on a logger once.
    nb::object lock = nb::getattr(nb::module_::import_("logging"), "_lock", nb::none());
    nb::list toClose;
    if (lock.is_none()) {
        toClose = addHandlers(d);
    } else {
        lock.attr("acquire")();
        try {
            toClose = addHandlers(d);
        } catch (...) {
            lock.attr("release")();
            throw;
        }
        lock.attr("release")();
    }
    for (nb::handle handler : toClose) handler.attr("close")();
}

}  // namespace

nb::str readConfigText(const std::string& path, const char* encoding) {
    const std::string data =
        support::readFile(support::pathFromUtf8(path), support::kMaxSettingsFileBytes);
    nb::module_ io = nb::module_::import_("io");
    nb::object bytes = io.attr("BytesIO")(nb::bytes(data.data(), data.size()));
    nb::object encodingArg = encoding ? nb::object(nb::str(encoding)) : nb::none();
    return nb::str(io.attr("TextIOWrapper")(bytes, "encoding"_a = encodingArg).attr("read")());
}

bool isAllowedHandlerClass(const std::string& dottedName) {
    return allowedHandlers().count(dottedName) != 0;
}

void installLogConfigLoader() {
    support::setLogConfigLoader(&loadLogConfig);
    support::setLogHandlerAdder(&addLogHandlersText);
}

}  // namespace quelvor::bindings
