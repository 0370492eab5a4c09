// quelvor._native._testing.DeviceFamily: a device family written in C++ for the tests of the
// device base and of its binding helper, until the real families exist. It adds one entry, marks
// one base entry as missing on this model, and asks for the firmware version once its command
// table is built, as the beamformer families do.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/device_class.h"
#include "support/pytext.h"
#include "support/registry.h"

namespace quelvor::bindings {

namespace {

class DeviceFamily : public qrndev::Device {
public:
    using Device::Device;
    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("_ping", "PING", commonkit::RspType::RSP_STRING);
        cmdList().setUnsupported("_qMAC");
    }
    void onCreated() override { queryFWVer(); }
    // A family operation on the typed reply: the reply text, upper-cased.
    commonkit::RetPtr shout() {
        linkhub::Reply r = runEntry("_ping");
        if (!r.isOk()) return std::move(r).toRet();
        std::string t = r.text() ? *r.text() : support::str(r.dataValue());
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return commonkit::okRet(t);
    }
    std::string typeName() const override { return "DeviceFamily"; }
};

}  // namespace

QUELVOR_BIND(order::testing, "_testing") {
    bindDeviceClass<DeviceFamily>(m, "DeviceFamily", "A device family for the tests.")
        .def("shout", [](DeviceFamily& d) { return d.shout(); });
}

}  // namespace quelvor::bindings
