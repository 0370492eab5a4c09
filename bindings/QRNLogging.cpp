// quelvor.QRNLogging: the class that applies the package's logging configuration, and the file
// handler and the formatter that configuration names for its log files.
#include "QRNLogging.h"

#include <nanobind/stl/string.h>

#include "support/binding.h"
#include "support/call_door_py.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/files.h"
#include "support/gil.h"
#include "support/hooks_py.h"
#include "support/logging.h"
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
// A weak reference to the stream the handler's _open made last.
constexpr const char* kOpenedAttr = "_logFileStream";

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
// resumes. Nothing here imports (open, and partial, are taken when the class was made): a record
// logged while the interpreter finalizes, after logging's shutdown closed the file (the
// service's last line, when a module-level FrontDesk goes), opens it again as well.
struct StreamMakers {
    nb::object open;     // builtins.open
    nb::object partial;  // functools.partial
    nb::object opener;   // the opener below, made once
};

// The opener open() calls (path, flags) to have the descriptor: the one _open hands it, the only
// item of `handed`, which it takes out.
nb::object takeHandedDescriptor(nb::list handed, nb::handle, nb::handle) {
    return handed.attr("pop")();
}

nb::object openLogStream(nb::handle handler, const StreamMakers& makers) {
    nb::object name = handler.attr("baseFilename");
    qrnlogging::LogFileWatch& watch = watchOf(handler);
    const qrnlogging::LogFileOpening opened = watch.open(utf8Of(name));
    // The descriptor goes to the stream through its opener: once taken, the stream closes it,
    // also when the text layer then fails (an unknown encoding); until then it is closed here.
    nb::list handed;
    bool inList = false;
    try {
        handed.append(opened.fd);
        inList = true;
        if (!opened.notice.empty()) writeToStderr(opened.notice + "\n");
        nb::object shown = opened.refusal.empty() ? name : nb::str(support::kNullDevice);
        nb::object stream = makers.open(shown, "a", "encoding"_a = handler.attr("encoding"),
                                        "errors"_a = handler.attr("errors"),
                                        "opener"_a = makers.partial(makers.opener, handed));
        nb::object ref = nb::steal(PyWeakref_NewRef(stream.ptr(), nullptr));
        if (!ref.is_valid()) throw nb::python_error();
        handler.attr(kOpenedAttr) = ref;
        return stream;
    } catch (...) {
        // Taken once the opener took it out of the list.
        if (!inList || PyList_GET_SIZE(handed.ptr()) != 0) support::closeFile(opened.fd);
        throw;
    }
}

// True when stream is the one the handler's _open made last; any other (a stream the script put
// in with setStream, standard error say) is the script's own: the handler never checks, rolls
// over or closes it.
bool openedByHandler(nb::handle handler, nb::handle stream) {
    nb::object ref = nb::getattr(handler, kOpenedAttr, nb::none());
    if (!PyWeakref_CheckRef(ref.ptr())) return false;
    return nb::steal(PyObject_CallNoArgs(ref.ptr())).is(stream);
}

// Lets go of a stream of the script's own, left open, so that logging's close or rollover that
// follows closes only a stream the handler opened (each record was flushed as it was written).
void leaveScriptsStream(nb::handle handler) {
    nb::object stream = handler.attr("stream");
    if (!stream.is_none() && !openedByHandler(handler, stream)) handler.attr("stream") = nb::none();
}

// The descriptor a handler's stream writes to; -1 for a stream without one.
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
// file of our own at its name, asks the core one question and nothing of the watch. A stream of
// the script's own is neither checked nor rolled over (a rollover closes the stream).
nb::object shouldRollover(nb::handle handler, nb::handle record, nb::handle standardCheck) {
    nb::object stream = handler.attr("stream");
    if (!stream.is_none()) {
        if (!openedByHandler(handler, stream)) return nb::bool_(false);
        const std::string path = utf8Of(handler.attr("baseFilename"));
        const int fd = descriptorOf(stream);
        if (!qrnlogging::writesLogFileAt(path, fd) && watchOf(handler).mustReopen(path, fd)) {
            handler.attr("stream") = nb::none();
            stream.attr("close")();
        }
    }
    return standardCheck(handler, record);
}

// The handler's doRollover: logging's own, but a stream of the script's own stays the
// handler's, and no file is rotated while the records go to it.
void rollOver(nb::handle handler, nb::handle standardRollover) {
    nb::object stream = handler.attr("stream");
    if (!stream.is_none() && !openedByHandler(handler, stream)) return;
    standardRollover(handler);
}

// The handler's close: logging's own, under the handler's lock, but a stream of the script's own
// is let go of, left open.
void closeHandler(nb::handle handler, nb::handle standardClose) {
    handler.attr("acquire")();
    try {
        leaveScriptsStream(handler);
        standardClose(handler);
    } catch (...) {
        handler.attr("release")();
        throw;
    }
    handler.attr("release")();
}

// logging.handlers.RotatingFileHandler with the core's way of opening the file and its check
// of the file at each record.
nb::object makeLogFileHandler(nb::module_& m) {
    nb::object base = nb::module_::import_("logging.handlers").attr("RotatingFileHandler");
    // The opener is named as a def in _open would be, and stays outside the door with _open.
    const StreamMakers makers{
        nb::module_::import_("builtins").attr("open"),
        nb::module_::import_("functools").attr("partial"),
        keepOutsideDoor(nb::cpp_function(
            &takeHandedDescriptor, nb::name("opener"), "handed"_a, "path"_a.none(),
            "flags"_a.none(),
            nb::scope(placeNamed(m.attr("__name__"), "_LogFileHandler._open.<locals>"))))};
    nb::object standardCheck = base.attr("shouldRollover");
    nb::object standardClose = base.attr("close");
    nb::object standardRollover = base.attr("doRollover");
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
        "renamed away, replaced) is opened again, with the same checks, before the next record. "
        "A stream the script gives it (setStream) stays its stream until the script gives it "
        "another or closes the handler: the records are written to it as they come, never "
        "checked, and doRollover then rotates no file and keeps the stream; closing the handler "
        "lets go of the stream and leaves it open.";
    // Each method is named in the class's place (_LogFileHandler.close).
    const auto place = [&] { return placeNamed(m.attr("__name__"), "_LogFileHandler"); };
    // logging calls the handler from any thread at any time, the interpreter's exit included:
    // its methods stay outside the exit's door, and their bodies are Python scopes of the core,
    // which the exit waits for.
    body["_open"] = keepOutsideDoor(nb::cpp_function(
        [makers](nb::handle self) {
            GilAcquire scope;
            return openLogStream(self, makers);
        },
        nb::is_method(), nb::name("_open"), nb::scope(place()),
        nb::sig("def _open(self) -> typing.TextIO")));
    body["shouldRollover"] = keepOutsideDoor(nb::cpp_function(
        [standardCheck](nb::handle self, nb::handle record) {
            GilAcquire scope;
            return shouldRollover(self, record, standardCheck);
        },
        nb::is_method(), nb::name("shouldRollover"), nb::scope(place()),
        nb::sig("def shouldRollover(self, record: logging.LogRecord) -> bool")));
    body["close"] = keepOutsideDoor(nb::cpp_function(
        [standardClose](nb::handle self) {
            GilAcquire scope;
            closeHandler(self, standardClose);
        },
        nb::is_method(), nb::name("close"), nb::scope(place()),
        nb::sig("def close(self) -> None")));
    body["doRollover"] = keepOutsideDoor(nb::cpp_function(
        [standardRollover](nb::handle self) {
            GilAcquire scope;
            rollOver(self, standardRollover);
        },
        nb::is_method(), nb::name("doRollover"), nb::scope(place()),
        nb::sig("def doRollover(self) -> None")));
    return nb::module_::import_("builtins")
        .attr("type")("_LogFileHandler", nb::make_tuple(base), body);
}

// ---- the formatter ----------------------------------------------------------------------------

// Whether a code point is one the package's log form escapes (support::escapeLogText).
bool escapedInLog(Py_UCS4 c) {
    return c < 0x20 || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A str in the package's log form; the same object when nothing in it is escaped. Anything
// that is no str is given back as it is.
nb::object logTextOf(nb::handle text) {
    PyObject* o = text.ptr();
    if (!PyUnicode_Check(o)) return nb::borrow(text);
    const int kind = PyUnicode_KIND(o);
    const void* data = PyUnicode_DATA(o);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    Py_ssize_t i = 0;
    while (i < n && !escapedInLog(PyUnicode_READ(kind, data, i))) ++i;
    if (i == n) return nb::borrow(text);
    return pyText(support::escapeLogText(textOf(text)));
}

// True when c may be of the library's own layout: a line break's ("\r", "\n") or a tab.
bool isOwnLayout(Py_UCS4 c) {
    return c == '\r' || c == '\n' || c == '\t';
}

// The record's message in the pieces the sink marked (kOwnLinesAttr), when they still make the
// message that was formatted (a filter may have changed the record since), each run of the
// library's own layout nothing but "\r", "\n" and "\t"; else none.
nb::object ownLinesOf(nb::handle record) {
    nb::object pieces = nb::getattr(record, kOwnLinesAttr, nb::none());
    if (!PyTuple_CheckExact(pieces.ptr())) return nb::none();
    const Py_ssize_t n = PyTuple_GET_SIZE(pieces.ptr());
    if (n < 3 || n % 2 == 0) return nb::none();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* piece = PyTuple_GET_ITEM(pieces.ptr(), i);
        if (!PyUnicode_CheckExact(piece)) return nb::none();
        if (i % 2 == 0) continue;
        const Py_ssize_t len = PyUnicode_GET_LENGTH(piece);
        if (len == 0) return nb::none();
        for (Py_ssize_t k = 0; k < len; ++k)
            if (!isOwnLayout(PyUnicode_READ_CHAR(piece, k))) return nb::none();
    }
    nb::object message = nb::getattr(record, "message", nb::none());
    if (!PyUnicode_CheckExact(message.ptr())) return nb::none();
    nb::object joined = nb::steal(PyUnicode_Join(nb::str("").ptr(), pieces.ptr()));
    if (!joined.is_valid()) throw nb::python_error();
    const int same = PyUnicode_Compare(joined.ptr(), message.ptr());
    if (same == -1 && PyErr_Occurred()) throw nb::python_error();
    return same == 0 ? pieces : nb::none();
}

// The formatter's formatMessage: logging's own line, with every control character that any
// field brought in escaped (the format texts hold none). A message the core laid out itself
// keeps its own line breaks and tabs: it is formatted from a copy of the record whose text
// fields are escaped and whose message is its pieces joined, the texts escaped and the layout
// kept. The record itself is left as it is, for the handlers after this one.
nb::object formatMessage(nb::handle self, nb::handle record, nb::handle standardFormat) {
    nb::object pieces = ownLinesOf(record);
    if (pieces.is_none()) return logTextOf(standardFormat(self, record));
    nb::list parts;
    const Py_ssize_t n = PyTuple_GET_SIZE(pieces.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle piece = PyTuple_GET_ITEM(pieces.ptr(), i);
        parts.append(i % 2 == 0 ? logTextOf(piece) : nb::borrow(piece));
    }
    nb::object message = nb::steal(PyUnicode_Join(nb::str("").ptr(), parts.ptr()));
    if (!message.is_valid()) throw nb::python_error();
    nb::object copy;
    try {
        nb::dict fields;
        for (auto [key, value] : nb::borrow<nb::dict>(record.attr("__dict__")))
            fields[key] = logTextOf(value);
        fields["message"] = message;
        nb::handle objectType(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
        copy = objectType.attr("__new__")(record.type());
        copy.attr("__dict__") = fields;
    } catch (nb::python_error& e) {
        // A record of a class that cannot be copied so: the line with its breaks escaped too.
        if (!e.matches(PyExc_Exception)) throw;
        return logTextOf(standardFormat(self, record));
    }
    return standardFormat(self, copy);
}

// logging.Formatter whose formatMessage writes the package's log form (support::escapeLogText).
nb::object makeLogFormatter(nb::module_& m) {
    nb::object base = nb::module_::import_("logging").attr("Formatter");
    nb::object standardFormat = base.attr("formatMessage");
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "_LogFormatter";
    body["__doc__"] =
        "The formatter of the package's own log handlers. A record's line is logging's own, "
        "with every control character its fields hold (C0 and C1 controls, line and paragraph "
        "separators) written as Python's backslash escape (\\r, \\n, \\x1b, \\x9b, "
        "\\u2028), so that no text from outside begins a line of the log or acts on a "
        "terminal; the line breaks and tabs of a message the library lays out itself are kept. "
        "A traceback (exc_info, stack_info) is written as logging writes it. The record is not "
        "changed.";
    // logging calls it from any thread at any time, the interpreter's exit included.
    body["formatMessage"] = keepOutsideDoor(nb::cpp_function(
        [standardFormat](nb::handle self, nb::handle record) {
            GilAcquire scope;
            return formatMessage(self, record, standardFormat);
        },
        nb::is_method(), nb::name("formatMessage"),
        nb::scope(placeNamed(m.attr("__name__"), "_LogFormatter")),
        nb::sig("def formatMessage(self, record: logging.LogRecord) -> str")));
    return nb::module_::import_("builtins")
        .attr("type")("_LogFormatter", nb::make_tuple(base), body);
}

// The tools' console formatter's formatMessage: a record of one of the package's loggers
// (QRNLogging::isPackageLogger) in the package's log form (packageFormat, _LogFormatter's), any
// other, the script's own, as logging's own formatter writes it, its line breaks and tabs as
// given.
nb::object toolFormatMessage(nb::handle self, nb::handle record, nb::handle packageFormat,
                             nb::handle standardFormat) {
    nb::object name = nb::getattr(record, "name", nb::none());
    const bool own =
        PyUnicode_Check(name.ptr()) && qrnlogging::QRNLogging::isPackageLogger(textOf(name));
    return own ? packageFormat(self, record) : standardFormat(self, record);
}

// _LogFormatter for the console that loading a tool sets up: the package's records in its log
// form, a script's own as logging's basic set-up writes them.
nb::object makeToolFormatter(nb::module_& m, nb::handle logFormatter) {
    nb::object standardFormat =
        nb::module_::import_("logging").attr("Formatter").attr("formatMessage");
    nb::object packageFormat = logFormatter.attr("formatMessage");
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__qualname__"] = "_ToolFormatter";
    body["__doc__"] =
        "The formatter of the console handler that loading a tool module sets up. A record of "
        "one of the package's loggers (the library's named loggers, the device classes' "
        "loggers) is written as _LogFormatter writes it, its control characters escaped; any "
        "other record, the script's own, is written as logging's own formatter writes it, its "
        "line breaks and tabs as given. The record is not changed.";
    // logging calls it from any thread at any time, the interpreter's exit included.
    body["formatMessage"] = keepOutsideDoor(nb::cpp_function(
        [packageFormat, standardFormat](nb::handle self, nb::handle record) {
            GilAcquire scope;
            return toolFormatMessage(self, record, packageFormat, standardFormat);
        },
        nb::is_method(), nb::name("formatMessage"),
        nb::scope(placeNamed(m.attr("__name__"), "_ToolFormatter")),
        nb::sig("def formatMessage(self, record: logging.LogRecord) -> str")));
    return nb::module_::import_("builtins")
        .attr("type")("_ToolFormatter", nb::make_tuple(logFormatter), body);
}

}  // namespace

void bindQRNLogging(nb::module_& m) {
    nb::class_<qrnlogging::QRNLogging>(m, "QRNLogging",
                                       "Applies the package's logging configuration.")
        .def(nb::init<>())
        .def("applyLogger", &qrnlogging::QRNLogging::applyLogger,
             nb::sig("def applyLogger(self) -> None"),
             "Adds the package's log handlers, writing into the working root's log folder, to "
             "the package's loggers and to those of the device classes, and changes nothing "
             "else in the process's logging. Applied again, it puts no second handler on a "
             "logger; when the log folder changed, the handlers it made for the earlier one "
             "are taken off and closed.");
    m.attr("_LogFileHandler") = makeLogFileHandler(m);
    m.attr("_LogFormatter") = makeLogFormatter(m);
    m.attr("_ToolFormatter") = makeToolFormatter(m, m.attr("_LogFormatter"));
}

}  // namespace quelvor::bindings
