// gateload: FpgaTool, the FPGA programming client, with its module constants and settings. The
// binding converts arguments and results and holds the Python objects a script sees on the tool
// (its connection object and progress callback); the commands, checks, flow and messages are the
// core's (core/gateload). What it decides rests on a Python object itself:
//   - a connection of exactly the library's _TCPConn class is used directly, any other object
//     (a script's subclass included) through its own methods;
//   - the progress callback is called, and disconnect closes an own link, when the callback or
//     the connection object is truthy;
//   - the module settings are read from the loaded module's attributes (a script may change
//     them), and a whitelist is asked with Python's `in`;
//   - an exception that a script's connection raises is carried through the core and raised again
//     as that very exception.
#include <Python.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "fwflash/digest.h"
#include "gateload/fpga_tool.h"
#include "linkhub/common.h"
#include "support/text_py.h"
#include "support/typecheck.h"

namespace quelvor::bindings {

using gateload::FpgaCommand;
using gateload::FpgaTool;
using support::Value;

namespace {

// Runs a call into the core; a script's exception that the core let travel is raised again as
// itself.
template <class F>
auto passScriptErrors(F&& f) -> decltype(f()) {
    // The core's result is returned unchanged; only a ScriptError is intercepted here, so any
    // other exception from the core reaches the binding just as the core threw it.
    try {
        return f();
    } catch (const gateload::ScriptError& e) {
        // Nothing follows this call in the function, so the stored Python exception it raises is
        // what the script sees, with its own type and attributes, instead of a converted core
        // error.
        e.rethrowOriginal();
    }
}

// Calls a script's object. An exception of ordinary kind travels through the core as a
// ScriptError that holds the exception itself; interruptions and exit requests travel as they are.
template <class F>
auto callScript(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (nb::python_error& e) {
        // Only subclasses of Exception are wrapped; KeyboardInterrupt and SystemExit derive from
        // BaseException alone, so they are rethrown untouched and pass the core's handlers as they
        // are.
        if (!e.matches(PyExc_Exception)) throw;
        std::string text;
        try {
            // The text the core carries is the exception's str(), e.g. 'timeout' for
            // RuntimeError('timeout').
            text = strOf(e.value());
        } catch (nb::python_error&) {
            text = typeName(e.value());  // an exception whose str() fails itself
        }
        // current_exception captures the python_error being handled, so the ScriptError keeps the
        // original Python exception object for passScriptErrors to raise again later.
        throw gateload::ScriptError(text, std::current_exception());
    }
}

// Adapts any Python connection object to the core's FpgaLink by calling its sendCmd, sendRawBytes,
// recvRawBytes and closeConnection by name; each operation acquires the GIL itself before touching
// the object and passes script exceptions through callScript.
class PyFpgaLink : public gateload::FpgaLink {
public:
    // borrow takes a new reference, so the script's object stays alive as long as the link does,
    // even after the script drops its own reference.
    explicit PyFpgaLink(nb::handle obj) : obj_(nb::borrow(obj)) {}
    // releaseObject drops the reference under the GIL while Python is running and leaves it alone
    // once the interpreter is gone, so destroying a link late at exit does not touch a finished
    // interpreter.
    ~PyFpgaLink() override { releaseObject(obj_); }
    linkhub::Reply exchange(std::string_view frame) override {
        GilAcquire gil;
        return callScript([&] {
            // The response kind passed to the script is always RSP_LIST, built as the Python enum
            // member from its integer value.
            nb::object kind = pyEnumMember(support::infoOf<commonkit::RspType>(),
                                           static_cast<std::int64_t>(commonkit::RspType::RSP_LIST));
            nb::object r = obj_.attr("sendCmd")(nb::bytes(frame.data(), frame.size()), kind);
            commonkit::RetPtr ret;
            // With conversion off, try_cast accepts only an actual bound RetType; a cast that
            // yields a null pointer also falls through to the RetData path below.
            if (nb::try_cast(r, ret, false) && ret) return linkhub::Reply::fromRet(*ret);
            // Another result object is read by its RetData alone (missing, it raises as reading
            // the attribute does).
            return linkhub::Reply::fromRet(
                commonkit::RetType(qrnpublic::RetCode::OK, Value(), toValue(r.attr("RetData"))));
        });
    }
    void sendRawBytes(std::string_view frame) override {
        GilAcquire gil;
        callScript([&] { obj_.attr("sendRawBytes")(nb::bytes(frame.data(), frame.size())); });
    }
    std::string recvRawBytes(const Value& size) override {
        GilAcquire gil;
        return callScript([&] {
            // The size is turned back into the Python object it was made from and handed to the
            // script's recvRawBytes unchanged.
            nb::object data = obj_.attr("recvRawBytes")(toPython(size));
            // PyBytes_Check accepts bytes and its subclasses only; a bytearray or str result is
            // refused here.
            if (!PyBytes_Check(data.ptr())) throw TypeError("recvRawBytes() must give bytes");
            return std::string(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()));
        });
    }
    void closeConnection() override {
        GilAcquire gil;
        callScript([&] { obj_.attr("closeConnection")(); });
    }

private:
    nb::object obj_;
};

// A setting of the loaded gateload module as it stands now (a script may have changed it), or
// the extension's value before that module is loaded.
nb::object moduleSetting(const char* name) {
    // The module is looked up in sys.modules instead of imported, so a module that is not loaded
    // yet is not imported as a side effect; get gives None for it.
    nb::object mod = nb::module_::import_("sys").attr("modules").attr("get")("quelvor.gateload");
    // The fallback also covers a loaded module that lacks the attribute, e.g. one from which a
    // script has deleted the setting.
    if (mod.is_none() || !nb::hasattr(mod, name))
        mod = nb::module_::import_("quelvor._native.gateload");
    return mod.attr(name);
}

// Reads each setting afresh on every call, so a value a script assigns on the module takes effect
// at the tool's next check, with no cached copy to refresh.
class ModuleSettings : public gateload::FpgaSettings {
public:
    std::optional<std::string> imageKeyBase() const override {
        GilAcquire gil;
        nb::object key = moduleSetting("_IMAGE_KEY_BASE");
        // A key that is not a str (None or bytes, for instance) is reported to the core as no key
        // at all rather than as an error.
        if (!PyUnicode_Check(key.ptr())) return std::nullopt;
        return utf8Of(key);
    }
    bool deviceSupported(std::int64_t deviceType) const override {
        GilAcquire gil;
        nb::object whitelist = moduleSetting("_DEVICE_WHITELIST");
        // PySequence_Contains evaluates Python's `in`, so a script may replace the whitelist with
        // a list, tuple or set and the lookup still works; it gives 1, 0 or -1.
        int found = PySequence_Contains(whitelist.ptr(), nb::int_(deviceType).ptr());
        // -1 means the containment test itself raised (e.g. the setting was set to None); the
        // pending Python error is raised as a python_error.
        if (found < 0) throw nb::python_error();
        return found == 1;
    }
    std::string fpgaVerMinDev32() const override {
        GilAcquire gil;
        // str() of the setting, so a script may store the version as any object whose str() gives
        // the version text.
        return strOf(moduleSetting("_FPGA_VER_MIN_DEV32"));
    }
    std::string fpgaFwVerMin() const override {
        GilAcquire gil;
        return strOf(moduleSetting("_FPGA_FW_VER_MIN"));
    }
    double programTimeLimit() const override {
        GilAcquire gil;
        return realOf(moduleSetting("_FPGA_PROGRAM_TIME_LIMIT"),
                      {"_fpgaProgramFile", "_FPGA_PROGRAM_TIME_LIMIT"});
    }
};

// FpgaTool with the Python objects a script sees on it.
struct PyFpgaTool : FpgaTool {
    using FpgaTool::FpgaTool;
    // The object _conn returns: the script's connection itself, or, for a link the tool opened,
    // the TcpConn behind it; disconnect acts only when this is truthy.
    nb::object connObj;
    // Read by the progress function on every report, so a callback replaced during a run affects
    // the reports that follow.
    nb::object callback;
};

// The link for a script's connection object: the library's own TCP link used directly, any
// other object (a script's subclass of it included, whose overrides must be called) by name.
gateload::FpgaLinkPtr linkOf(nb::handle conn) {
    std::shared_ptr<linkhub::TcpConn> tcp;
    // Exact type test rather than isinstance: a script's subclass of TcpConn would also cast, but
    // using its C++ object directly would skip the subclass's overridden methods.
    if (conn.type().is(nb::type<linkhub::TcpConn>()) && nb::try_cast(conn, tcp, false) && tcp)
        return gateload::tcpLinkOf(tcp);
    // No method is checked here; a missing one raises AttributeError only when the core first
    // calls it, and callScript carries it as a ScriptError.
    return std::make_shared<PyFpgaLink>(conn);
}

std::int64_t deviceTypeArg(nb::handle h) {
    return truncatedInt64Of(h, Arg::declared("device_type"));
}

Value cmdArg(nb::handle h) {
    // bytes stay a bytes value; anything else is sent as its str() text, e.g. the int 3 becomes
    // '3'.
    if (PyBytes_Check(h.ptr()))
        return Value::bytes(std::string(PyBytes_AS_STRING(h.ptr()), PyBytes_GET_SIZE(h.ptr())));
    return Value(strOf(h));
}

std::string cmdBytes(nb::handle cmd) {
    if (PyBytes_Check(cmd.ptr()))
        return std::string(PyBytes_AS_STRING(cmd.ptr()), PyBytes_GET_SIZE(cmd.ptr()));
    // A str is encoded as UTF-8 before sending.
    if (PyUnicode_Check(cmd.ptr())) return utf8Of(cmd);
    // Any other type raises the AttributeError that calling .encode() on it in Python would give,
    // e.g. "'int' object has no attribute 'encode'" for 5.
    throw AttributeError("'" + typeName(cmd) + "' object has no attribute 'encode'");
}

// A port number (a declared int) as the socket calls take it: OverflowError beyond 0..65535,
// never wrapped.
int portNumber(nb::handle port) {
    const std::int64_t n = int64Of(port, Arg::declared("port"));
    // The range is checked on the 64-bit value before narrowing, so 70000 raises OverflowError
    // instead of becoming 4464 as a 16-bit port.
    if (n < 0 || n > 65535) throw OverflowError("port must be 0-65535.");
    return static_cast<int>(n);
}

// Placement-constructs the tool in nanobind's storage; arguments are checked and the link is
// chosen first, so a failure leaves no constructed tool behind.
void init(PyFpgaTool* p, nb::handle connection, nb::handle address, nb::handle port) {
    // address is checked before port, so when both are wrong the address error is the one
    // reported.
    if (!address.is_none() && !PyUnicode_Check(address.ptr()))
        wrongKind("address", "Optional[str]", address);
    const int portValue = portNumber(port);
    std::optional<std::string> addr;
    if (!address.is_none()) addr = utf8Of(address);
    gateload::LinkChoice choice;
    try {
        // A null link asks the core to open its own link to address:port; a script's object is
        // wrapped by linkOf first.
        choice = gateload::chooseLink(connection.is_none() ? nullptr : linkOf(connection), addr,
                                      portValue);
    } catch (const gateload::ConnectFailed& e) {
        // The core's ConnectFailed becomes Python's built-in ConnectionError carrying the core's
        // message.
        PyErr_SetString(PyExc_ConnectionError, e.message.c_str());
        throw nb::python_error();
    }
    // choice.owned tells the tool whether the link is its own, which disconnect uses to decide on
    // closing it.
    new (p) PyFpgaTool(choice.link, choice.owned, std::make_shared<ModuleSettings>());
    p->connObj =
        connection.is_none() ? nb::cast(gateload::tcpConnOf(choice.link)) : nb::borrow(connection);
    p->callback = nb::none();
    p->progress = [p](const char* phase, std::int64_t done, std::int64_t total) {
        // The first test skips taking the GIL in the usual case of no callback; the test is
        // repeated under the GIL because a script thread may replace the callback in between.
        if (!p->callback.is_valid() || p->callback.is_none()) return;  // no lock needed to see that
        GilAcquire gil;
        // A falsy callback (0 or '' as well as None) is skipped; phase, done and total are passed
        // positionally.
        if (p->callback.is_valid() && truth(p->callback)) p->callback(phase, done, total);
    };
}

// The tool's commands of the plain and the argument form, by their names in Python.
struct NamedCommand {
    const char* name;
    FpgaCommand command;
    const char* arg;  // nullptr: no argument
    const char* doc;
    const char* sig = nullptr;  // the declared signature of a command with an argument
};
// Each entry becomes one method in bindGateload: an entry whose arg is null takes no parameter,
// the others take one bytes or str value converted by cmdArg.
constexpr NamedCommand kNamedCommands[] = {
    {"_fpgaCtrlInit", FpgaCommand::CtrlInit, nullptr, "Initialize the FPGA control."},
    {"_fpgaGetId", FpgaCommand::GetId, nullptr, "Get the FPGA ID."},
    {"_fpgaGetVersion", FpgaCommand::GetVersion, nullptr, "Get the FPGA version."},
    {"_fpgaCfgMode", FpgaCommand::CfgMode, "mode", "Configure the FPGA mode.",
     "def _fpgaCfgMode(self, mode: bytes | str) -> object"},
    {"_fpgaErase", FpgaCommand::Erase, "erase_bits", "Erase the FPGA memory.",
     "def _fpgaErase(self, erase_bits: bytes | str) -> object"},
    {"_fpgaRstPagePtr", FpgaCommand::RstPagePtr, "section", "Reset the FPGA page pointer.",
     "def _fpgaRstPagePtr(self, section: bytes | str) -> object"},
    {"_fpgaDone", FpgaCommand::Done, nullptr, "Mark the FPGA programming as done."},
    {"_fpgaRefresh", FpgaCommand::Refresh, nullptr, "Refresh the FPGA."},
    {"_fpgaReinit", FpgaCommand::Reinit, nullptr, "Reinitialize the FPGA and FW."},
    {"_fpgaGetInfo", FpgaCommand::GetInfo, nullptr, "Get the FPGA information."},
    {"_fpgaGetControlFwVer", FpgaCommand::GetControlFwVer, nullptr,
     "Get the FPGA control firmware version."},
    {"_fpgaGetSerialNumber", FpgaCommand::GetSerialNumber, nullptr, "Get the FPGA serial number."},
};

}  // namespace

void bindGateload(nb::module_& m) {
    // Module constants are set once at import; ModuleSettings reads the ones it uses back from the
    // module on each use, so a script's reassignment changes the tool's checks.
    m.attr("_RECV_SIZE") = gateload::kRecvSize;
    m.attr("_FPGA_FW_VER_MIN") = gateload::kFpgaFwVerMin;
    m.attr("_FPGA_VER_MIN_DEV28") = gateload::kFpgaVerMinDev28;
    m.attr("_FPGA_VER_MIN_DEV32") = gateload::kFpgaVerMinDev32;
    m.attr("_FPGA_PROGRAM_TIME_LIMIT") = gateload::kProgramTimeLimit;
    m.attr("_IMAGE_KEY_BASE") = fwflash::imageKeyBaseSetting();

    // dynamic_attr lets a script attach its own attributes to a tool instance.
    nb::class_<PyFpgaTool> cls(m, "FpgaTool", nb::dynamic_attr(),
                               "Programs a device's FPGA image over its command link.\n\n"
                               "FpgaTool(connection=None, address=None, port=5025): the link "
                               "is connection (the library's TCP link or any object with its "
                               "operations) or, without one, a new TCP link to address:port "
                               "that the tool owns and disconnect closes.");
    // .none() on every argument lets None reach init itself, which treats a None connection or
    // address as absent; a None port goes on to portNumber's int conversion.
    cls.def("__init__", &init,
            nb::sig("def __init__(self, connection: object | None = None, address: str | None = "
                    "None, port: int = 5025) -> None"),
            "connection"_a.none() = nb::none(), "address"_a.none() = nb::none(),
            "port"_a.none() = 5025, "Initialize the FPGA tool.")
        .def(
            "_getRecv",
            [](PyFpgaTool& t, nb::handle logPrint, nb::handle size, nb::handle isdecode) {
                return passScriptErrors([&] {
                    // log_print and isdecode are taken by Python truthiness, so 0 or an empty
                    // string count as False.
                    return toPython(t.getRecv(truth(logPrint), toValue(size), truth(isdecode)));
                });
            },
            nb::sig("def _getRecv(self, log_print: bool = False, size: object = 1024, isdecode: "
                    "bool = True) -> object"),
            "log_print"_a.none() = false, "size"_a.none() = gateload::kRecvSize,
            "isdecode"_a.none() = true, "Receive data from the FPGA.")
        .def(
            "_sendCmd",
            [](PyFpgaTool& t, nb::handle cmd, nb::handle logPrint, nb::handle size,
               nb::handle isdecode) {
                return passScriptErrors([&] {
                    return toPython(
                        t.sendCmd(cmdBytes(cmd), truth(logPrint), toValue(size), truth(isdecode)));
                });
            },
            nb::sig("def _sendCmd(self, cmd: bytes | str, log_print: bool = False, size: object = "
                    "1024, isdecode: bool = True) -> object"),
            "cmd"_a.none(), "log_print"_a.none() = false, "size"_a.none() = gateload::kRecvSize,
            "isdecode"_a.none() = true, "Send a command to the FPGA and receive the response.");
    // Each entry is bound as its own method, and each lambda captures only its command value.
    for (const NamedCommand& c : kNamedCommands) {
        const FpgaCommand command = c.command;
        if (!c.arg) {
            cls.def(
                c.name,
                [command](PyFpgaTool& t) {
                    return passScriptErrors([&] { return toPython(t.command(command)); });
                },
                c.doc);
        } else {
            cls.def(
                c.name,
                [command](PyFpgaTool& t, nb::handle a) {
                    return passScriptErrors(
                        [&] { return toPython(t.command(command, cmdArg(a))); });
                },
                nb::sig(c.sig), nb::arg(c.arg).none(), c.doc);
        }
    }
    cls.def(
           "_fpgaProgram",
           [](PyFpgaTool& t, nb::handle block) {
               // Only bytes or a subclass is accepted; a bytearray or memoryview gets the
               // wrong-kind error before the core is called.
               if (!PyBytes_Check(block.ptr())) wrongKind("data_block", "bytes", block);
               // The view points into the bytes object's buffer without copying; block is held by
               // the call's arguments, so the buffer stays valid for the whole call.
               std::string_view data(PyBytes_AS_STRING(block.ptr()), PyBytes_GET_SIZE(block.ptr()));
               return passScriptErrors([&] { return t.fpgaProgram(data); });
           },
           "data_block"_a.none(), "Program the FPGA with the given data block.")
        .def(
            "_fpgaRead",
            [](PyFpgaTool& t) {
                std::string d = passScriptErrors([&] { return t.fpgaRead(); });
                // Returned as Python bytes, not str, so the data read comes back byte for byte.
                return nb::bytes(d.data(), d.size());
            },
            "Read data from the FPGA.")
        .def(
            "_fpgaProgramFile",
            [](PyFpgaTool& t, nb::handle path, nb::handle type) {
                // Both arguments are converted before passScriptErrors, so an argument error is
                // raised directly and the core is not called at all.
                std::string p = exactText(path, "image_path");
                std::int64_t deviceType = deviceTypeArg(type);
                return passScriptErrors([&] { return t.programFile(p, deviceType); });
            },
            nb::sig("def _fpgaProgramFile(self, image_path: str, device_type: int = 32) -> bool"),
            "image_path"_a.none(), "device_type"_a.none() = 32,
            "Process FPGA update with the given image path.")
        .def(
            "_checkUpdateFile",
            [](PyFpgaTool& t, nb::handle path) {
                // Unlike the link commands, this call is not wrapped in passScriptErrors.
                return t.checkUpdateFile(exactText(path, "image_path"));
            },
            nb::sig("def _checkUpdateFile(self, image_path: str) -> bool"), "image_path"_a.none(),
            "Check if the update file is valid.")
        .def(
            "_checkFileHeader",
            [](PyFpgaTool& t, nb::handle path) {
                return t.checkFileHeader(exactText(path, "image_path"));
            },
            nb::sig("def _checkFileHeader(self, image_path: str) -> bool"), "image_path"_a.none())
        .def(
            "_checkControlFwVersion",
            [](PyFpgaTool& t) {
                return passScriptErrors([&] { return t.checkControlFwVersion(); });
            },
            "Check if the control firmware version is compatible.")
        .def(
            "initFpga",
            [](PyFpgaTool& t, nb::handle type, nb::handle disable) {
                std::int64_t deviceType = deviceTypeArg(type);
                // disable_fw_check goes by truthiness; a true value asks the core to skip the
                // firmware version check.
                bool skipCheck = truth(disable);
                return passScriptErrors([&] { return t.initFpga(deviceType, skipCheck); });
            },
            nb::sig("def initFpga(self, device_type: int, disable_fw_check: bool = False) -> "
                    "quelvor.commonkit.RetType"),
            "device_type"_a.none(), "disable_fw_check"_a.none() = false,
            "Initialize FPGA.\n\nArgs:\n    device_type: The type of the FPGA device.\n"
            "    disable_fw_check: If True, skip firmware version check.\n\nReturns:\n"
            "    RetType: dict of success, error_message, device_count, device_info, fpga_id and "
            "fw_version")
        .def(
            "set_progress_callback",
            [](PyFpgaTool& t, nb::handle cb) { t.callback = nb::borrow(cb); },
            nb::sig("def set_progress_callback(self, callback: typing.Callable[..., typing.Any] | "
                    "None) -> None"),
            "callback"_a.none(),
            "Set progress callback function.\n\nArgs:\n    callback: The callback function to be "
            "called on progress updates.")
        .def(
            "processFpgaUpdate",
            [](PyFpgaTool& t, nb::handle path, nb::handle type) {
                std::optional<std::string> p;
                // None leaves image_path absent, passed to the core as nullopt; any other value
                // must be text as exactText requires.
                if (!path.is_none()) p = exactText(path, "image_path");
                std::int64_t deviceType = deviceTypeArg(type);
                return passScriptErrors([&] { return t.processFpgaUpdate(p, deviceType); });
            },
            nb::sig("def processFpgaUpdate(self, image_path: str | None = None, device_type: int = "
                    "32) -> quelvor.commonkit.RetType"),
            "image_path"_a.none() = nb::none(), "device_type"_a.none() = 32,
            "Process FPGA update with the given image path.\n\nArgs:\n"
            "    image_path: The path to the FPGA image file.\n"
            "    device_type: The type of the device (default is 32).\n\nReturns:\n"
            "    RetType: RetData is a dict of 'success': bool, 'error_message': str, "
            "'fw_version': str")
        .def(
            "disconnect",
            [](PyFpgaTool& t) {
                // Nothing happens when _conn is falsy, e.g. after a script set it to None;
                // otherwise the core's disconnect runs, and it closes the link only when the tool
                // owns it.
                if (truth(t.connObj)) passScriptErrors([&] { t.disconnect(); });
            },
            nb::sig("def disconnect(self) -> None"), "Close the connection and clean up.")
        .def_prop_rw(
            "_conn", [](PyFpgaTool& t) { return t.connObj; },
            [](PyFpgaTool& t, nb::handle c) {
                t.connObj = nb::borrow(c);
                // The Python object and the core link are replaced together so that what _conn
                // returns and what the core talks to stay the same object; a None value is also
                // wrapped by linkOf.
                t.conn_ = linkOf(c);
            },
            QUELVOR_ACCESSORS(PyFpgaTool, "_conn"), nb::arg("value").none())
        .def_prop_rw(
            "_owns_conn", [](PyFpgaTool& t) { return t.ownsConn_; },
            [](PyFpgaTool& t, nb::handle v) { t.ownsConn_ = truth(v); },
            QUELVOR_ACCESSORS(PyFpgaTool, "_owns_conn"), nb::arg("value").none())
        .def_prop_rw(
            "progress_callback", [](PyFpgaTool& t) { return t.callback; },
            [](PyFpgaTool& t, nb::handle v) { t.callback = nb::borrow(v); },
            QUELVOR_DECLARED_ACCESSORS(PyFpgaTool, "progress_callback"),
            nb::for_getter(nb::sig("def progress_callback(self, /) -> "
                                   "typing.Callable[..., typing.Any] | None")),
            nb::for_setter(nb::sig("def progress_callback(self, value: "
                                   "typing.Callable[..., typing.Any] | None, /) -> None")),
            nb::arg("value").none());
    // The whitelist is exported as a new Python list copied from the core's table, so a script may
    // append to it and deviceSupported sees the change through `in`.
    nb::list whitelist;
    for (auto t : gateload::kDeviceWhitelist) whitelist.append(t);
    m.attr("_DEVICE_WHITELIST") = whitelist;
}

}  // namespace quelvor::bindings
