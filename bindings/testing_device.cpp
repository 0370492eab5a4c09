// quelvor._native._testing.ProbeDevice: a small device family bound with bindDeviceClass, for the
// tests of that helper (a temperature probe with two commands of its own on top of the base's).
#include "qrndev/device.h"
#include "support/binding.h"
#include "support/device_class.h"

namespace quelvor::bindings {

namespace {

class ProbeDevice : public qrndev::Device {
public:
    using Device::Device;

    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("queryTemp", support::Value("TEMP?"), commonkit::RspType::RSP_INT);
        cmdList().set("setGain", support::Value("GAIN "), commonkit::RspType::RSP_NONE);
    }
    void onCreated() override { tableSizeWhenCreated = cmdList().size(); }

    std::size_t tableSizeWhenCreated = 0;
};

}  // namespace

void bindDeviceTesting(nb::module_& m) {
    bindDeviceClass<ProbeDevice>(m, "ProbeDevice", "A temperature probe (tests only).")
        .def_prop_ro("table_size_when_created",
                     [](const ProbeDevice& d) { return d.tableSizeWhenCreated; });
}

}  // namespace quelvor::bindings
