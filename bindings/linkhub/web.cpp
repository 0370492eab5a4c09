// Web mode: _webConn and QRNWebCommService.
#include "linkhub/web.h"

#include "linkhub/common.h"
#include "support/gc_py.h"
#include "support/interrupt_py.h"

namespace quelvor::bindings {

using linkhub::QRNWebCommService;
using linkhub::WebCallbackPtr;
using linkhub::WebConn;
using support::Value;

namespace {

// A Python callable as the web callback. The callback's own exceptions pass through unchanged.
class PyWebCallback : public linkhub::WebCallback, public PyHeld {
public:
    // borrow takes a new reference to the callable, so it stays alive for as long as this callback
    // does.
    explicit PyWebCallback(nb::handle fn) : fn_(nb::borrow(fn)) {}
    // Copying fn_ adds a Python reference, which needs the GIL. Each copy holds its own reference
    // to the same callable.
    WebCallbackPtr share() const override {
        GilAcquire gil;
        return std::make_shared<PyWebCallback>(fn_);
    }
    nb::object pyObject() const override { return fn_; }
    PyObject* held() const noexcept override { return fn_.ptr(); }
    // While the interpreter lives, the reference is dropped under the GIL. After shutdown it is
    // released without a decrement, so no Python call is made.
    ~PyWebCallback() override {
        if (pythonAlive()) {
            GilAcquire gil;
            fn_.reset();
        } else {
            fn_.release();
        }
    }
    Value call(const std::string& sn, const Value& cmd, const Value& rspType) override {
        GilAcquire gil;
        // An interrupt raised by the callback passes every handler of the device code.
        nb::object answer = callPython(
            [&] { return fn_(nb::str(sn.data(), sn.size()), toPython(cmd), toPython(rspType)); });
        return keepValue(answer);
    }
    Value handOverQueue(const std::string& sn, const Value& queue, const Value& rspType) override {
        GilAcquire gil;
        // The queue is converted once. The same list object is passed to the callback and cleared
        // afterwards, so a callback that keeps the list sees it emptied. If the callback raises,
        // the clear is skipped.
        nb::object list = toPython(queue);
        nb::object answer =
            callPython([&] { return fn_(nb::str(sn.data(), sn.size()), list, toPython(rspType)); });
        // The list the callback was given stands for the queue, which is now empty.
        if (nb::isinstance<nb::list>(list)) list.attr("clear")();
        return keepValue(answer);
    }
    const nb::object& function() const { return fn_; }

private:
    nb::object fn_;
};

WebCallbackPtr callbackOf(nb::handle fn) {
    // None means no callback: a null pointer, which callbackObject turns back into None.
    if (fn.is_none()) return nullptr;
    return std::make_shared<PyWebCallback>(fn);
}

nb::object callbackObject(const WebCallbackPtr& cb) {
    // Only a callback made here from a Python callable can give that callable back. Any other
    // WebCallback kind reads as None.
    if (auto* py = dynamic_cast<PyWebCallback*>(cb.get())) return py->function();
    return nb::none();
}

// The held callback is visited first, then each queued value. The first nonzero visitor result is
// returned at once, as tp_traverse requires.
int visitConn(const WebConn& c, visitproc visit, void* arg) {
    if (int rc = visitHeld(c.heldCallback(), visit, arg)) return rc;
    for (const Value& v : c.heldQueue())
        if (int rc = visitValue(v, visit, arg)) return rc;
    return 0;
}

int connTraverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a heap type holds a reference to its type, which tp_traverse must visit.
    Py_VISIT(Py_TYPE(self));
    // An instance whose C++ object is not constructed has nothing else to visit.
    if (!nb::inst_ready(self)) return 0;
    return visitConn(*nb::inst_ptr<WebConn>(self), visit, arg);
}

int connClear(PyObject* self) {
    // Only a constructed connection is cleared. tp_clear returns 0 in every case.
    if (nb::inst_ready(self)) nb::inst_ptr<WebConn>(self)->clear();
    return 0;
}

int serviceTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    const auto& s = *nb::inst_ptr<QRNWebCommService>(self);
    if (int rc = visitHeld(s.heldCallback(), visit, arg)) return rc;
    // A connection that only the table holds is the service's own.
    for (const auto& entry : s.heldTable())
        if (entry.second.use_count() == 1)
            if (int rc = visitConn(*entry.second, visit, arg)) return rc;
    return 0;
}

int serviceClear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<QRNWebCommService>(self)->clear();
    return 0;
}

// These slots give the types GC traversal and clearing. Each array ends with the {0, nullptr}
// sentinel.
PyType_Slot connSlots[] = {
    {Py_tp_traverse, (void*)connTraverse}, {Py_tp_clear, (void*)connClear}, {0, nullptr}};
PyType_Slot serviceSlots[] = {
    {Py_tp_traverse, (void*)serviceTraverse}, {Py_tp_clear, (void*)serviceClear}, {0, nullptr}};

}  // namespace

nb::object makeWebService(nb::handle cls, nb::handle webCallback, nb::handle webClientId) {
    // The C++ service is built directly only for the exact class with no client id, and it is
    // given std::nullopt. __init__ always passes a string id, so it never makes that state. A
    // subclass, or a given id, goes through the class call and its __init__.
    if (webClientId.is_none() && cls.is(nb::type<QRNWebCommService>()))
        return nb::cast(std::make_shared<QRNWebCommService>(callbackOf(webCallback), std::nullopt));
    return cls(webCallback, webClientId);
}

void bindLinkhubWeb(nb::module_& m) {
    registerObjectType<WebConn>();
    registerObjectType<QRNWebCommService>();

    nb::class_<WebConn>(m, "_webConn", nb::type_slots(connSlots))
        .def(
            "__init__",
            [](WebConn* self, nb::handle sn, nb::handle webCallback, nb::handle webClientId) {
                // sn is checked before web_client_id, so when both are bad the error names sn.
                std::string s = requireText(sn, "_webConn", "sn");
                std::string id = requireText(webClientId, "_webConn", "web_client_id");
                new (self) WebConn(std::move(s), callbackOf(webCallback), std::move(id));
            },
            "sn"_a.none(), "web_callback"_a.none(), "web_client_id"_a.none())
        .def(
            "sendCmd",
            [](WebConn& c, nb::handle cmd, nb::handle rspType, nb::handle apply_sending) {
                // apply_sending is reduced to its Python truth value before the call. cmd and
                // rspType are passed as given, and the answer is converted back to Python.
                return toPython(
                    c.send(keepValue(cmd), keepValue(rspType), Value(truth(apply_sending))));
            },
            nb::sig("def sendCmd(self, cmd: str | bytes, rspType: quelvor.commonkit._RspType = "
                    "quelvor.commonkit._RspType.RSP_NONE, "
                    "apply_sending: bool = True) -> typing.Any"),
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "apply_sending"_a.none() = true)
        .def(
            "set_web_callback",
            [](WebConn& c, nb::handle webCallback) { c.setWebCallback(callbackOf(webCallback)); },
            nb::sig("def set_web_callback(self, web_callback: typing.Callable[..., typing.Any] | "
                    "None) -> None"),
            "web_callback"_a.none())
        .def(
            "setConnTimeout",
            [](WebConn& c, nb::handle timeout) { c.setConnTimeout(keepValue(timeout)); },
            nb::sig("def setConnTimeout(self, timeout: int) -> None"), "timeout"_a.none())
        .def_prop_ro(
            "sn", [](const WebConn& c) { return c.sn; }, QUELVOR_ACCESSORS(WebConn, "sn"))
        .def_prop_ro(
            "web_callback", [](const WebConn& c) { return callbackObject(c.webCallback()); },
            QUELVOR_ACCESSORS(WebConn, "web_callback"))
        .def_prop_ro(
            "web_client_id", [](const WebConn& c) { return c.webClientId; },
            QUELVOR_ACCESSORS(WebConn, "web_client_id"))
        .def_prop_ro(
            "_batch_cmd_list",
            [](const WebConn& c) {
                // A new list is built on each read, so editing it leaves the connection's batch
                // unchanged.
                nb::list out;
                for (const Value& v : c.batchCommands()) out.append(toPython(v));
                return out;
            },
            QUELVOR_ACCESSORS(WebConn, "_batch_cmd_list"));

    nb::class_<QRNWebCommService>(m, "QRNWebCommService", nb::type_slots(serviceSlots),
                                  "The link service of a web front end: every device "
                                  "connection hands its commands to the web callback.\n\n"
                                  "QRNWebCommService(web_callback, web_client_id)")
        .def(
            "__init__",
            [](QRNWebCommService* self, nb::handle webCallback, nb::handle webClientId) {
                // The id is checked as text before the service is built, so a service made this
                // way always has a client id.
                std::string id = requireText(webClientId, "QRNWebCommService", "web_client_id");
                new (self) QRNWebCommService(callbackOf(webCallback), std::move(id));
            },
            nb::sig("def __init__(self, web_callback: typing.Callable[..., typing.Any] | None, "
                    "web_client_id: str) -> None"),
            "web_callback"_a.none(), "web_client_id"_a.none())
        .def(
            "set_web_callback",
            [](QRNWebCommService& s, nb::handle webCallback) {
                s.setWebCallback(callbackOf(webCallback));
            },
            nb::sig("def set_web_callback(self, web_callback: typing.Callable[..., typing.Any] | "
                    "None) -> None"),
            "web_callback"_a.none(), "Replaces the web callback of the service.")
        .def(
            "initDeviceConn",
            [](QRNWebCommService& s, nb::handle sn) {
                // sn is checked as text before the service is asked for the connection.
                return s.initDeviceConn(requireText(sn, "initDeviceConn", "sn"));
            },
            nb::sig("def initDeviceConn(self, sn: str) -> _webConn"), "sn"_a.none(),
            "Makes and keeps the web connection of a device (serial number sn) and returns it.")
        .def_prop_ro(
            "_QRNWebCommService__web_callback",
            [](const QRNWebCommService& s) { return callbackObject(s.webCallback()); },
            QUELVOR_ACCESSORS(QRNWebCommService, "_QRNWebCommService__web_callback"))
        .def_prop_ro(
            "_QRNWebCommService__web_client_id",
            [](const QRNWebCommService& s) { return s.webClientId(); },
            QUELVOR_ACCESSORS(QRNWebCommService, "_QRNWebCommService__web_client_id"))
        .def_prop_ro(
            "_QRNWebCommService__devConn",
            [](const QRNWebCommService& s) {
                // A fresh dict is built on each read, keyed by serial number. Each value is the
                // Python object for the shared connection.
                nb::dict d;
                for (const auto& [sn, conn] : s.connections())
                    d[nb::str(sn.c_str())] = nb::cast(conn);
                return d;
            },
            QUELVOR_ACCESSORS(QRNWebCommService, "_QRNWebCommService__devConn"))
        .def_prop_ro(
            "_QRNWebCommService__logger",
            [](const QRNWebCommService&) {
                // The logger is fetched on every read. logging gives back the same logger for the
                // same name, so every service shows the one "Comm" logger.
                return nb::module_::import_("logging").attr("getLogger")("Comm");
            },
            QUELVOR_ACCESSORS(QRNWebCommService, "_QRNWebCommService__logger"));
}

}  // namespace quelvor::bindings
