// Applies a logging configuration file to Python's logging. The file is JSON holding the
// dictionary form of a logging configuration. Only data is accepted: no factories ("()"), and
// handler and formatter classes from a fixed list, so a configuration file can never make the
// process run code of its choosing. Loggers that already exist stay enabled.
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

// Checks a parsed configuration and applies it.
void applyConfig(nb::handle cfg) {
    if (!nb::isinstance<nb::dict>(cfg))
        throw ValueError("logging configuration must be a JSON object");
    nb::dict d = nb::borrow<nb::dict>(cfg);
    refuseFactories(d, "config");
    checkSection(d, "handlers", allowedHandlers(), "");
    checkSection(d, "formatters", {"logging.Formatter"}, "logging.Formatter");
    checkSection(d, "filters", {"logging.Filter"}, "logging.Filter");
    if (!d.contains("version")) d["version"] = 1;
    d["disable_existing_loggers"] = false;
    nb::module_::import_("logging.config").attr("dictConfig")(d);
}

void loadLogConfig(const std::string& path) {
    GilAcquire gil;
    applyConfig(nb::module_::import_("json").attr("loads")(readConfigText(path, "utf-8")));
}

void loadLogConfigText(const std::string& text) {
    GilAcquire gil;
    applyConfig(nb::module_::import_("json").attr("loads")(text));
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
    support::setLogConfigTextLoader(&loadLogConfigText);
}

}  // namespace quelvor::bindings
