#include "support/console_py.h"

#include <nanobind/nanobind.h>

#include <string_view>

#include "support/console.h"
#include "support/gil.h"
#include "support/interrupt_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

void writeToSysStdout(std::string_view text) {
    if (!pythonAlive()) return;
    GilAcquire gil;
    try {
        nb::object out = nb::module_::import_("sys").attr("stdout");
        if (out.is_none()) return;  // pythonw, or a script that closed its output
        out.attr("write")(nb::str(text.data(), text.size()));
    } catch (nb::python_error& e) {
        dropUnlessInterrupt(e, "quelvor console output");
    }
}

void flushSysStdout() {
    if (!pythonAlive()) return;
    GilAcquire gil;
    try {
        nb::object out = nb::module_::import_("sys").attr("stdout");
        if (!out.is_none()) out.attr("flush")();
    } catch (nb::python_error& e) {
        dropUnlessInterrupt(e, "quelvor console output");
    }
}

}  // namespace

void installConsoleWriter() {
    support::setConsoleWriter(&writeToSysStdout, &flushSysStdout);
}

}  // namespace quelvor::bindings
