// quelvor.QRNLogging: the class that applies the package's logging configuration, and the file
// handler that configuration names for its log files.
#include "QRNLogging.h"

#include <nanobind/stl/string.h>

#include "support/binding.h"
#include "support/files.h"
#include "support/gil.h"
#include "support/text_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

namespace {

// The handler's _open: the file as the core opens it (appending, never through a link at its
// name), as a text stream with the handler's encoding. When the core refuses it, its refusal
// goes to standard error and the handler writes into the null device, so the script goes on.
nb::object openLogStream(nb::handle handler) {
    nb::object open = nb::module_::import_("builtins").attr("open");
    const qrnlogging::LogFileOpening opened =
        qrnlogging::openLogFile(utf8Of(handler.attr("baseFilename")));
    const auto openText = [&](nb::handle file) {
        return open(file, "a", "encoding"_a = handler.attr("encoding"),
                    "errors"_a = handler.attr("errors"));
    };
    if (opened.fd >= 0) {
        try {
            return openText(nb::int_(opened.fd));
        } catch (...) {
            support::closeFile(opened.fd);
            throw;
        }
    }
    nb::object err = nb::module_::import_("sys").attr("stderr");
    if (!err.is_none()) {
        err.attr("write")(opened.refusal + "\n");
        err.attr("flush")();
    }
    return openText(nb::module_::import_("os").attr("devnull"));
}

// logging.handlers.RotatingFileHandler with the core's way of opening the file.
nb::object makeLogFileHandler(nb::module_& m) {
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "_LogFileHandler";
    body["__doc__"] =
        "The rotating file handler of the package's log files. Its file is opened for "
        "appending without following a link at its name; a link there, or a file that is not "
        "this user's own, is refused with one line on standard error and its records dropped.";
    body["_open"] = nb::cpp_function(&openLogStream, nb::is_method(), nb::name("_open"),
                                     nb::sig("def _open(self) -> typing.TextIO"));
    nb::object base = nb::module_::import_("logging.handlers").attr("RotatingFileHandler");
    return nb::module_::import_("builtins")
        .attr("type")("_LogFileHandler", nb::make_tuple(base), body);
}

}  // namespace

void bindQRNLogging(nb::module_& m) {
    nb::class_<qrnlogging::QRNLogging>(m, "QRNLogging",
                                       "Applies the package's logging configuration.")
        .def(nb::init<>())
        .def("applyLogger", &qrnlogging::QRNLogging::applyLogger,
             nb::sig("def applyLogger(self) -> None"),
             "Applies the package's logging configuration, with log files in the working "
             "root's log folder.");
    m.attr("_LogFileHandler") = makeLogFileHandler(m);
}

}  // namespace quelvor::bindings
