// The contracts DevConnection and DevScanner. Python classes may derive from them; a class
// that does not supply every operation of the contract cannot be instantiated.
#include <nanobind/trampoline.h>

#include "linkhub/common.h"
#include "linkhub/connection.h"
#include "linkhub/scanner.h"

namespace quelvor::bindings {

using linkhub::DevConnection;
using linkhub::DevScanner;
using support::Value;
using commonkit::RetPtr;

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
        throw TypeError("Can't instantiate abstract class " + nb::cast<std::string>(type.attr("__name__")) +
                        " without an implementation for abstract method" + (count > 1 ? "s " : " ") + missing);
}

namespace {

// Calls the Python implementation of a contract operation.
#define QUELVOR_PY_OVERRIDE(name)                                                           \
    GilAcquire gil;                                                                         \
    nb::detail::ticket ticket(nb_trampoline, name, nb::detail::str_hash(name), true);       \
    nb::object method = nb_trampoline.base().attr(ticket.key)

class PyDevConnection : public DevConnection {
public:
    NB_TRAMPOLINE(DevConnection);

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
        nb::object r = method(toPython(cmd), toPython(rspType), toPython(third));
        return nb::cast<RetPtr>(r);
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
        nb::object r = scanMode.isNone() ? method() : method(toPython(scanMode));
        return nb::cast<RetPtr>(r);
    }
    std::vector<std::string> recvQueue() const override {
        GilAcquire gil;
        nb::handle self = nb_trampoline.base();
        if (!nb::hasattr(self, "_recv_queue")) return {};
        std::vector<std::string> out;
        for (nb::handle rec : self.attr("_recv_queue")) out.push_back(nb::cast<std::string>(nb::str(rec)));
        return out;
    }
    std::string typeName() const override { return "DevScanner"; }
};

#undef QUELVOR_PY_OVERRIDE

}  // namespace

QUELVOR_BIND(order::linkhub, "linkhub") {
    registerObjectType<DevConnection>();
    registerObjectType<DevScanner>();

    nb::class_<DevConnection, PyDevConnection> conn(m, "DevConnection", nb::dynamic_attr());
    nb::handle connType = conn;
    conn.def("__init__",
             [connType](nb::pointer_and_handle<DevConnection> v) {
                 checkAbstract(v.h, connType,
                               {"initConnection", "getConnAvailable", "setConnTimeout", "sendCmd",
                                "closeConnection"});
                 new (v.p) PyDevConnection();
             })
        .def("initConnection", &DevConnection::initConnection)
        .def("getConnAvailable", [](DevConnection& c) { return optionalBool(c.getConnAvailable()); })
        .def("setConnTimeout", &DevConnection::setConnTimeout, "timeout"_a = nb::none())
        .def("sendCmd", &DevConnection::sendCmd, "cmd"_a, "rspType"_a = rspNone(), "user_delay"_a = 0)
        .def("closeConnection", &DevConnection::closeConnection)
        .def_prop_ro("_logger", [](nb::handle) { return nb::module_::import_("logging").attr("getLogger")("Comm"); });

    nb::class_<DevScanner, PyDevScanner> scanner(m, "DevScanner", nb::dynamic_attr());
    nb::handle scannerType = scanner;
    scanner
        .def("__init__",
             [scannerType](nb::pointer_and_handle<DevScanner> v) {
                 checkAbstract(v.h, scannerType, {"scan"});
                 new (v.p) PyDevScanner();
             })
        .def("scan", [](DevScanner& s) { return s.scan(Value()); })
        .def_prop_ro("_logger", [](nb::handle) { return nb::module_::import_("logging").attr("getLogger")("Comm"); });
}

}  // namespace quelvor::bindings
