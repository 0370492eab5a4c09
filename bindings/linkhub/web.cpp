// Web mode: _webConn and QRNWebCommService.
#include "linkhub/common.h"
#include "linkhub/web.h"

namespace quelvor::bindings {

using linkhub::_webConn;
using linkhub::QRNWebCommService;
using linkhub::WebCallbackPtr;
using support::Value;

namespace {

// A Python callable as the web callback. The callback's own exceptions pass through unchanged.
class PyWebCallback : public linkhub::WebCallback {
public:
    explicit PyWebCallback(nb::handle fn) : fn_(nb::borrow(fn)) {}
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
        nb::object answer = fn_(nb::str(sn.data(), sn.size()), toPython(cmd), toPython(rspType));
        return keepValue(answer);
    }
    const nb::object& function() const { return fn_; }

private:
    nb::object fn_;
};

WebCallbackPtr callbackOf(nb::handle fn) {
    if (fn.is_none()) return nullptr;
    return std::make_shared<PyWebCallback>(fn);
}

nb::object callbackObject(const WebCallbackPtr& cb) {
    if (auto* py = dynamic_cast<PyWebCallback*>(cb.get())) return py->function();
    return nb::none();
}

}  // namespace

QUELVOR_BIND(order::linkhubService, "linkhub") {
    registerObjectType<_webConn>();
    registerObjectType<QRNWebCommService>();

    nb::class_<_webConn>(m, "_webConn", nb::dynamic_attr())
        .def(
            "__init__",
            [](_webConn* self, nb::handle sn, nb::handle web_callback, nb::handle web_client_id) {
                std::string s = requireText(sn, "_webConn", "sn");
                std::string id = requireText(web_client_id, "_webConn", "web_client_id");
                new (self) _webConn(std::move(s), callbackOf(web_callback), std::move(id));
            },
            "sn"_a.none(), "web_callback"_a.none(), "web_client_id"_a.none())
        .def(
            "sendCmd",
            [](_webConn& c, nb::handle cmd, nb::handle rspType, nb::handle apply_sending) {
                return toPython(c.send(keepValue(cmd), keepValue(rspType), Value(truth(apply_sending))));
            },
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "apply_sending"_a.none() = true)
        .def(
            "set_web_callback",
            [](_webConn& c, nb::handle web_callback) { c.set_web_callback(callbackOf(web_callback)); },
            "web_callback"_a.none())
        .def(
            "setConnTimeout", [](_webConn& c, nb::handle timeout) { c.setConnTimeout(keepValue(timeout)); },
            "timeout"_a.none())
        .def_prop_ro("sn", [](const _webConn& c) { return c.sn; })
        .def_prop_ro("web_callback", [](const _webConn& c) { return callbackObject(c.web_callback()); })
        .def_prop_ro("web_client_id", [](const _webConn& c) { return c.web_client_id; })
        .def_prop_ro("_batch_cmd_list", [](const _webConn& c) {
            nb::list out;
            for (const Value& v : c.batchCommands()) out.append(toPython(v));
            return out;
        });

    nb::class_<QRNWebCommService>(m, "QRNWebCommService", nb::dynamic_attr())
        .def(
            "__init__",
            [](QRNWebCommService* self, nb::handle web_callback, nb::handle web_client_id) {
                std::string id = requireText(web_client_id, "QRNWebCommService", "web_client_id");
                new (self) QRNWebCommService(callbackOf(web_callback), std::move(id));
            },
            "web_callback"_a.none(), "web_client_id"_a.none())
        .def(
            "set_web_callback",
            [](QRNWebCommService& s, nb::handle web_callback) { s.set_web_callback(callbackOf(web_callback)); },
            "web_callback"_a.none())
        .def(
            "initDeviceConn",
            [](QRNWebCommService& s, nb::handle sn) {
                return s.initDeviceConn(requireText(sn, "initDeviceConn", "sn"));
            },
            "sn"_a.none())
        .def_prop_ro("_QRNWebCommService__logger",
                     [](nb::handle) { return nb::module_::import_("logging").attr("getLogger")("Comm"); });
}

}  // namespace quelvor::bindings
