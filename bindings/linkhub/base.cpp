// The contracts DevConnection and DevScanner. Python classes may derive from them; a class
// that does not supply every operation of the contract cannot be instantiated.
#include <nanobind/trampoline.h>

#include <limits>
#include <memory>

#include "linkhub/common.h"
#include "linkhub/connection.h"
#include "linkhub/outgoing.h"
#include "linkhub/scanner.h"
#include "support/coerce.h"
#include "support/errors_py.h"
#include "support/interrupt_py.h"
#include "support/sequence_py.h"

namespace quelvor::bindings {

using commonkit::RetPtr;
using linkhub::DevConnection;
using linkhub::DevScanner;
using support::Value;

void checkAbstract(nb::handle self, nb::handle base, std::initializer_list<const char*> methods) {
    nb::handle type = self.type();
    std::string missing;
    int count = 0;
    for (const char* m : methods) {
        if (type.is(base) || type.attr(m).is(base.attr(m))) {
            missing += std::string(count ? ", '" : "'") + m + "'";
            ++count;
        }
    }
    if (count)
        throw TypeError("Can't instantiate abstract class " + textOf(type.attr("__name__")) +
                        " without an implementation for abstract method" +
                        (count > 1 ? "s " : " ") + missing);
}

namespace {

// The _recv_queue of a scanner written in Python, as texts.
std::vector<std::string> recordsOf(nb::handle scanner) {
    GilAcquire gil;
    std::vector<std::string> out;
    if (!nb::hasattr(scanner, "_recv_queue")) return out;
    for (nb::handle rec : Taken(scanner.attr("_recv_queue"))) out.push_back(strOf(rec));
    return out;
}

// A script's method as the core calls it: an exception that must not be turned into a result
// (KeyboardInterrupt) passes every handler of the core (rethrowFromPython).
class PyMethod {
public:
    explicit PyMethod(nb::object method) : method_(std::move(method)) {}
    template <class... Args>
    nb::object operator()(Args&&... args) const {
        return callPython([&] { return method_(std::forward<Args>(args)...); });
    }

private:
    nb::object method_;
};

// A script's Python object held by a core class that forwards its operations to it.
class HeldPyObject : public PyHeld {
public:
    explicit HeldPyObject(nb::handle obj) : obj_(nb::borrow(obj)) {}
    ~HeldPyObject() override { releaseObject(obj_); }
    nb::object pyObject() const override { return obj_; }
    PyObject* held() const noexcept override { return obj_.ptr(); }
    std::string pyTypeName() const {
        GilAcquire gil;
        return bindings::typeName(obj_);
    }

protected:
    PyMethod call(const char* name) const {
        return PyMethod(callPython([&] { return obj_.attr(name); }));
    }

    nb::object obj_;
};

// Calls the Python implementation of a contract operation.
#define QUELVOR_PY_OVERRIDE(name)                                                     \
    GilAcquire gil;                                                                   \
    nb::detail::ticket ticket(nb_trampoline, name, nb::detail::str_hash(name), true); \
    PyMethod method(nb_trampoline.base().attr(ticket.key))

// The positional arguments of a script's sendCmd: the command and those of the rest a caller
// gave (a later one given implies the earlier one).
nb::tuple givenArgs(const Value& cmd, const std::optional<Value>& rspType,
                    const std::optional<Value>& third) {
    nb::list args;
    args.append(toPython(cmd));
    if (rspType || third) args.append(rspType ? toPython(*rspType) : rspNone());
    if (third) args.append(toPython(*third));
    return nb::tuple(args);
}

class PyDevConnection : public DevConnection, public linkhub::RebootableLink {
public:
    NB_TRAMPOLINE(DevConnection);

    bool initConnection(bool reboot) override {
        GilAcquire gil;
        return truth(PyMethod(nb_trampoline.base().attr("initConnection"))("reboot"_a = reboot));
    }

    bool initConnection() override {
        QUELVOR_PY_OVERRIDE("initConnection");
        return truth(method());
    }
    std::optional<bool> getConnAvailable() override {
        QUELVOR_PY_OVERRIDE("getConnAvailable");
        nb::object r = method();
        if (r.is_none()) return std::nullopt;
        return truth(r);
    }
    void setConnTimeout(const Value& timeout) override {
        QUELVOR_PY_OVERRIDE("setConnTimeout");
        method(toPython(timeout));
    }
    RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& third) override {
        QUELVOR_PY_OVERRIDE("sendCmd");
        return resultOf(method(toPython(cmd), toPython(rspType), toPython(third)));
    }
    RetPtr sendGiven(const Value& cmd, const std::optional<Value>& rspType,
                     const std::optional<Value>& third) override {
        QUELVOR_PY_OVERRIDE("sendCmd");
        return resultOf(method(*givenArgs(cmd, rspType, third)));
    }
    bool closeConnection() override {
        QUELVOR_PY_OVERRIDE("closeConnection");
        return truth(method());
    }
    std::string typeName() const override { return "DevConnection"; }
};

class PyDevScanner : public DevScanner {
public:
    NB_TRAMPOLINE(DevScanner);

    RetPtr scan(const Value& scanMode) override {
        QUELVOR_PY_OVERRIDE("scan");
        return resultOf(scanMode.isNone() ? method() : method(toPython(scanMode)));
    }
    std::vector<std::string> recvQueue() const override { return recordsOf(nb_trampoline.base()); }
    std::string typeName() const override { return "DevScanner"; }
};

#undef QUELVOR_PY_OVERRIDE

// Any Python object that offers a connection's operations (no DevConnection of its own), put in
// a LinkHub's table by a script.
class PyObjectConnection : public DevConnection,
                           public linkhub::RebootableLink,
                           public HeldPyObject {
public:
    explicit PyObjectConnection(nb::handle obj) : HeldPyObject(obj) {}

    bool initConnection() override {
        GilAcquire gil;
        return truth(call("initConnection")());
    }
    bool initConnection(bool reboot) override {
        GilAcquire gil;
        return truth(call("initConnection")("reboot"_a = reboot));
    }
    std::optional<bool> getConnAvailable() override {
        GilAcquire gil;
        nb::object r = call("getConnAvailable")();
        if (r.is_none()) return std::nullopt;
        return truth(r);
    }
    void setConnTimeout(const Value& timeout) override {
        GilAcquire gil;
        call("setConnTimeout")(toPython(timeout));
    }
    RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& third) override {
        GilAcquire gil;
        return resultOf(call("sendCmd")(toPython(cmd), toPython(rspType), toPython(third)));
    }
    RetPtr sendGiven(const Value& cmd, const std::optional<Value>& rspType,
                     const std::optional<Value>& third) override {
        GilAcquire gil;
        return resultOf(call("sendCmd")(*givenArgs(cmd, rspType, third)));
    }
    bool closeConnection() override {
        GilAcquire gil;
        return truth(call("closeConnection")());
    }
    std::string typeName() const override { return pyTypeName(); }
};

// Any Python object with a scan() and a _recv_queue, put in a LinkHub's table by a script.
class PyObjectScanner : public DevScanner, public HeldPyObject {
public:
    explicit PyObjectScanner(nb::handle obj) : HeldPyObject(obj) {}

    RetPtr scan(const Value& scanMode) override {
        GilAcquire gil;
        PyMethod scan = call("scan");
        return resultOf(scanMode.isNone() ? scan() : scan(toPython(scanMode)));
    }
    std::vector<std::string> recvQueue() const override { return recordsOf(obj_); }
    std::string typeName() const override { return pyTypeName(); }
};

}  // namespace

RetPtr resultOf(nb::handle answer) {
    RetPtr ret;
    if (nb::try_cast(answer, ret, false) && ret) return ret;
    return commonkit::makeRet(qrnpublic::RetCode::ERROR,
                              "not a result: " + textOf(nb::repr(answer)));
}

Value pauseOf(nb::handle h) {
    try {
        // An int (a truth value too) kept exactly, any other number as float() reads it (a 0-d
        // numpy array by its __float__, as its __index__ refuses a float); no number as it is,
        // for the exchange to refuse.
        return numberOrValue(h, ByFloat::First);
    } catch (nb::python_error& e) {
        if (mustPassThrough(e)) throw;
        // float() of a number beyond the float range (a Fraction's true division, say).
        if (e.matches(PyExc_OverflowError)) return Value(std::numeric_limits<double>::infinity());
        // Any other failure of the reading makes a pause that cannot be slept: the exchange that
        // reads it fails as for NaN, before anything is sent, and logs this failure.
        return Value(std::make_shared<linkhub::UnreadablePause>(typeName(h), coreErrorOf(e)));
    }
}

void releaseObject(nb::object& obj) {
    if (!obj.is_valid()) return;
    if (pythonAlive()) {
        GilAcquire gil;
        obj.reset();
    } else {
        obj.release();
    }
}

linkhub::DevConnectionPtr connectionFromPy(nb::handle obj) {
    linkhub::DevConnectionPtr conn;
    if (nb::try_cast(obj, conn, false) && conn) return conn;
    return std::make_shared<PyObjectConnection>(obj);
}

linkhub::DevScannerPtr scannerFromPy(nb::handle obj) {
    linkhub::DevScannerPtr scanner;
    if (nb::try_cast(obj, scanner, false) && scanner) return scanner;
    return std::make_shared<PyObjectScanner>(obj);
}

void bindLinkhubContracts(nb::module_& m) {
    registerObjectType<DevConnection>();
    registerObjectType<DevScanner>();

    nb::class_<DevConnection, PyDevConnection> conn(
        m, "DevConnection", nb::dynamic_attr(),
        "Base of a device connection. A script's own connection class derives from it and "
        "defines initConnection, getConnAvailable, setConnTimeout, sendCmd and "
        "closeConnection.");
    nb::handle connType = conn;
    conn.def("__init__",
             [connType](nb::pointer_and_handle<DevConnection> v) {
                 checkAbstract(v.h, connType,
                               {"initConnection", "getConnAvailable", "setConnTimeout", "sendCmd",
                                "closeConnection"});
                 new (v.p) PyDevConnection();
             })
        .def("initConnection", &DevConnection::initConnection,
             nb::sig("def initConnection(self) -> bool"),
             "Opens the connection; True when it is ready.")
        .def(
            "getConnAvailable", [](DevConnection& c) { return optionalBool(c.getConnAvailable()); },
            nb::sig("def getConnAvailable(self) -> bool | None"),
            "Whether the connection is usable (None: unknown).")
        .def("setConnTimeout", &DevConnection::setConnTimeout,
             nb::sig("def setConnTimeout(self, timeout: float | None = None) -> None"),
             "timeout"_a.none() = nb::none(),
             "Sets the reply time-out in seconds; None or 0 applies the kept one again.")
        .def("sendCmd", &DevConnection::sendCmd,
             nb::sig("def sendCmd(self, cmd: str | bytes, rspType: quelvor.commonkit._RspType = "
                     "quelvor.commonkit._RspType.RSP_NONE, user_delay: float = 0) -> "
                     "quelvor.commonkit.RetType"),
             "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0,
             "Sends one command and reads the reply as rspType asks (RSP_NONE: no reply). "
             "user_delay: seconds to wait before reading. RetData (OK): the reply (text, "
             "integer or truth value); a failed send gives ERROR_SEND_CMD, "
             "ERROR_SEND_CMD_TIMEOUT or ERROR_COMM_NOT_INIT.")
        .def("closeConnection", &DevConnection::closeConnection,
             nb::sig("def closeConnection(self) -> bool"),
             "Closes the connection; True when it was closed.")
        .def_prop_ro(
            "_logger",
            [](const DevConnection&) {
                return nb::module_::import_("logging").attr("getLogger")("Comm");
            },
            QUELVOR_ACCESSORS(DevConnection, "_logger"));

    nb::class_<DevScanner, PyDevScanner> scanner(
        m, "DevScanner", nb::dynamic_attr(),
        "Base of a device scanner for one interface. A script's own scanner derives from it and "
        "defines scan.");
    nb::handle scannerType = scanner;
    scanner
        .def("__init__",
             [scannerType](nb::pointer_and_handle<DevScanner> v) {
                 checkAbstract(v.h, scannerType, {"scan"});
                 new (v.p) PyDevScanner();
             })
        .def(
            "scan", [](DevScanner& s) { return s.scan(Value()); },
            nb::sig("def scan(self) -> quelvor.commonkit.RetType"),
            "Scans the interface. RetData (OK): the list of records \"sn,address,type\" "
            "found; ERROR_SCAN when the scan fails.")
        .def_prop_ro(
            "_logger",
            [](const DevScanner&) {
                return nb::module_::import_("logging").attr("getLogger")("Comm");
            },
            QUELVOR_ACCESSORS(DevScanner, "_logger"));
}

}  // namespace quelvor::bindings
