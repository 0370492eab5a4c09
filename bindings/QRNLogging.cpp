// quelvor.QRNLogging: the class that applies the package's logging configuration, and the file
// handler that configuration names for its log files.
#include "QRNLogging.h"

#include <nanobind/stl/string.h>

#include <memory>

#include "support/binding.h"
#include "support/call_door_py.h"
#include "support/coerce.h"
#include "support/files.h"
#include "support/gil.h"
#include "support/text_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

namespace {

// sys.stderr, read from the interpreter's sys module directly (no import); none when unset.
void writeToStderr(const std::string& line) {
    PyObject* err = PySys_GetObject("stderr");  // borrowed
    if (!err || err == Py_None) return;
    nb::handle stream(err);
    stream.attr("write")(line);
    stream.attr("flush")();
}

// The state of a handler's log file across its opens (qrnlogging::LogFileWatch), kept in the
// handler's own attributes as a capsule; made at the first look.
constexpr const char* kWatchAttr = "_logFileWatch";
constexpr const char* kWatchCapsule = "quelvor.QRNLogging.LogFileWatch";

qrnlogging::LogFileWatch& watchOf(nb::handle handler) {
    nb::object held = nb::getattr(handler, kWatchAttr, nb::none());
    if (PyCapsule_IsValid(held.ptr(), kWatchCapsule))
        return *static_cast<qrnlogging::LogFileWatch*>(
            PyCapsule_GetPointer(held.ptr(), kWatchCapsule));
    auto* watch = new qrnlogging::LogFileWatch();
    nb::object capsule = nb::steal(PyCapsule_New(watch, kWatchCapsule, [](PyObject* c) {
        delete static_cast<qrnlogging::LogFileWatch*>(PyCapsule_GetPointer(c, kWatchCapsule));
    }));
    if (!capsule.is_valid()) {
        delete watch;
        throw nb::python_error();
    }
    handler.attr(kWatchAttr) = capsule;
    return *watch;
}

// The handler's _open: the file as the core opens it (appending, never through a link at its
// name, nor through one at its folder's that is not this user's own), as a text stream with
// the handler's encoding. When the core refuses it, the stream writes into the null device, so
// the script goes on; standard error gets the watch's line when the file stops being written or
// resumes. Nothing here imports (open is the builtin taken when the class was made): a record
// logged while the interpreter finalizes, after logging's shutdown closed the file (the
// service's last line, when a module-level FrontDesk goes), opens it again as well.
nb::object openLogStream(nb::handle handler, nb::handle open) {
    nb::object name = handler.attr("baseFilename");
    qrnlogging::LogFileWatch& watch = watchOf(handler);
    const qrnlogging::LogFileOpening opened = watch.open(utf8Of(name));
    // The descriptor goes to the stream through its opener: once taken, the stream closes it,
    // also when the text layer then fails (an unknown encoding); until then it is closed here.
    auto taken = std::make_shared<bool>(false);
    nb::object opener = nb::cpp_function([taken, fd = opened.fd](nb::handle, nb::handle) {
        *taken = true;
        return fd;
    });
    try {
        if (!opened.notice.empty()) writeToStderr(opened.notice + "\n");
        nb::object shown = opened.refusal.empty() ? name : nb::str(support::kNullDevice);
        return open(shown, "a", "encoding"_a = handler.attr("encoding"),
                    "errors"_a = handler.attr("errors"), "opener"_a = opener);
    } catch (...) {
        if (!*taken) support::closeFile(opened.fd);
        throw;
    }
}

// The descriptor a handler's stream writes to; -1 for a stream without one (a script's own
// stream put in with setStream), whose file is then never checked.
int descriptorOf(nb::handle stream) {
    try {
        return intArg(stream.attr("fileno")());
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) &&
            !e.matches(PyExc_AttributeError))
            throw;
        return -1;
    }
}

// The handler's shouldRollover: first, a file at the handler's name that is no longer the one
// it writes (deleted, renamed away, replaced by a link) is let go, so that this record opens the
// file again, with the first open's checks, and no line goes past the size limit into a file
// nobody sees; a refused file is let go as well when its retry is due (the watch says when), so
// that this record tries it again. Then the standard check of the size. The common case, the
// file of our own at its name, asks the core one question and nothing of the watch.
nb::object shouldRollover(nb::handle handler, nb::handle record, nb::handle standardCheck) {
    nb::object stream = handler.attr("stream");
    if (!stream.is_none()) {
        const std::string path = utf8Of(handler.attr("baseFilename"));
        const int fd = descriptorOf(stream);
        if (!qrnlogging::writesLogFileAt(path, fd) && watchOf(handler).mustReopen(path, fd)) {
            handler.attr("stream") = nb::none();
            stream.attr("close")();
        }
    }
    return standardCheck(handler, record);
}

// logging.handlers.RotatingFileHandler with the core's way of opening the file and its check
// of the file at each record.
nb::object makeLogFileHandler(nb::module_& m) {
    nb::object base = nb::module_::import_("logging.handlers").attr("RotatingFileHandler");
    nb::object open = nb::module_::import_("builtins").attr("open");
    nb::object standardCheck = base.attr("shouldRollover");
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "_LogFileHandler";
    body["__doc__"] =
        "The rotating file handler of the package's log files. Its file is opened for "
        "appending without following a link at its name, nor one at its folder's that is not "
        "this user's own; a link there, or a file that is not this user's own, is refused with "
        "one line on standard error and its records dropped until a later record finds the "
        "file fit again (tried when its name changes, else at most once a second), with one "
        "line more when it resumes. "
        "A file at its name that is no longer the one it writes (deleted, "
        "renamed away, replaced) is opened again, with the same checks, before the next record.";
    // logging calls the handler from any thread at any time, the interpreter's exit included:
    // its methods stay outside the exit's door, and their bodies are Python scopes of the core,
    // which the exit waits for.
    body["_open"] = keepOutsideDoor(nb::cpp_function(
        [open](nb::handle self) {
            GilAcquire scope;
            return openLogStream(self, open);
        },
        nb::is_method(), nb::name("_open"), nb::sig("def _open(self) -> typing.TextIO")));
    body["shouldRollover"] = keepOutsideDoor(nb::cpp_function(
        [standardCheck](nb::handle self, nb::handle record) {
            GilAcquire scope;
            return shouldRollover(self, record, standardCheck);
        },
        nb::is_method(), nb::name("shouldRollover"),
        nb::sig("def shouldRollover(self, record: logging.LogRecord) -> bool")));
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
