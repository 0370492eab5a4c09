// quelvor._native._testing: private hooks for the test suite (C++ log records, the clock's
// time scale, Ctrl-C at a chosen look for it, atomic file writing and path-name checks, the shown
// form of URLs and messages). Not part of the public interface.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstring>

#include "support/binding.h"
#include "support/clock.h"
#include "support/coerce.h"
#include "support/files.h"
#include "support/interrupt_py.h"
#include "support/logging.h"
#include "support/platform.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/urls.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

void bindTesting(nb::module_& m) {
    // Logs a record from C++ code: log(logger, level, fmt, *args). The arguments are formatted
    // by the core only when the level is enabled.
    m.def("log", [](const std::string& logger, int level, const std::string& fmt, nb::args args) {
        support::Logger lg(logger);
        auto lvl = static_cast<support::LogLevel>(level);
        support::List values;
        for (nb::handle a : args) values.push_back(keepValue(a));
        lg.logArgs(lvl, fmt, values);
    });
    // A record whose message is written on several lines of the core's own: the given texts,
    // each ended by the line end given (support::LogLines), the last one without it.
    m.def("log_lines",
          [](const std::string& logger, int level, nb::handle texts, const std::string& lineEnd) {
              support::LogLines lines;
              bool first = true;
              for (nb::handle t : Taken(texts)) {
                  if (!first) lines.lineBreak(lineEnd);
                  lines << textOf(t);
                  first = false;
              }
              support::Logger(logger).log(static_cast<support::LogLevel>(level), lines);
          });
    // An error-level record with an OSError as its exception information.
    m.def("log_os_error", [](const std::string& logger, int errnum, const std::string& message) {
        support::Logger lg(logger);
        auto exc = support::LogException::from(OSError(errnum, std::strerror(errnum)));
        lg.exception(exc, message);
    });
    m.attr("debug_sections") = nb::bool_(QUELVOR_DEBUG_SECTIONS != 0);
    m.attr("stubs_built") = nb::bool_(QUELVOR_STUBS_BUILT != 0);
    m.def("set_time_scale", &support::Clock::setTimeScale, "factor"_a);
    m.def("time_scale", &support::Clock::timeScale);
    m.def("sleep", &support::Clock::sleep, "seconds"_a);
    // Ctrl-C at a chosen look for it: the main thread's next `checks` looks pass, the one after
    // them meets SIGINT (a negative count takes the hook away).
    m.def("interrupt_after_checks", &interruptAfterChecks, "checks"_a);
    m.def("write_file_atomic", [](const std::string& path, nb::bytes data) {
        support::writeFileAtomic(
            path, std::string_view(static_cast<const char*>(data.c_str()), data.size()));
    });
    // Overrides the operating-system name (None restores the host's).
    m.def(
        "set_system_name",
        [](std::optional<std::string> name) { support::setSystemNameOverride(std::move(name)); },
        "name"_a.none());
    m.def("system_name", &support::systemName);
    m.def("is_safe_path_component",
          [](const std::string& name) { return support::isSafePathComponent(name); });
    // The shown form of a URL and of a message that may quote URLs, on bytes (a message of the
    // HTTP library need not be UTF-8).
    m.def("redact_url", [](nb::bytes text) {
        const std::string shown = support::redactUrl(std::string_view(text.c_str(), text.size()));
        return nb::bytes(shown.data(), shown.size());
    });
    m.def("redact_urls_in", [](nb::bytes text) {
        const std::string shown =
            support::redactUrlsIn(std::string_view(text.c_str(), text.size()));
        return nb::bytes(shown.data(), shown.size());
    });
}

}  // namespace quelvor::bindings
