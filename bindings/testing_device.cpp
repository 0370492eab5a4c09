// quelvor._native._testing.DeviceFamily and ProbeDevice: device families written in C++ for the
// tests of the device base and of its binding helper, until the real families exist; and the
// registry hooks that give a test's own class a device type and put the families' own back.
// DeviceFamily adds one entry, marks one base entry as missing on this model, and asks for the
// firmware version once its command table is built, as the beamformer families do. ProbeDevice
// (a temperature probe) records the size of its command table when its set-up runs.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/device.h"
#include "qrndev/families.h"
#include "support/binding.h"
#include "support/call_door_py.h"
#include "support/device_class.h"
#include "support/device_lock_py.h"
#include "support/exit_gate_py.h"
#include "support/pytext.h"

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
        linkhub::Reply r = sendEntry("_ping");
        if (!r.isOk()) return std::move(r).toRet();
        std::string t = r.text() ? *r.text() : support::str(r.dataValue());
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return commonkit::okRet(t);
    }
    std::string typeName() const override { return "DeviceFamily"; }
};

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
    using namespace nb::literals;
    // Registers a class of the test's own (module path, class name) for a type number, member
    // of QRNDevType or not; the interface is the standard table's (none for another number).
    m.def(
        "register_dev_class",
        [](std::int64_t dev_type, const std::string& module, const std::string& class_name) {
            qrndev::DeviceType entry;
            entry.type = dev_type;
            entry.module = module;
            entry.className = class_name;
            qrndev::registerDeviceType(std::move(entry));
        },
        "dev_type"_a, "module"_a, "class_name"_a);
    m.def("unregister_dev_class", &qrndev::unregisterDeviceType, "dev_type"_a);
    m.def("register_device_families", &qrndev::registerAllDeviceFamilies,
          "Puts back the library's own registry entry of every family's device types (a test may "
          "have replaced some with classes of its own).");
    m.def("holds_device", &holdsDevice, "fn"_a,
          "Whether calling fn (a bound function) holds the lock of the device it is called on.");
    m.def("passes_door", &passesDoor, "fn"_a,
          "Whether calling fn (a bound function) passes the door of the interpreter's exit.");
    m.def(
        "door_watched", [] { return detail::g_doorWatch.on.load(std::memory_order_relaxed); },
        "Whether the door of every call looks at the call's arguments: objects of the library's "
        "classes whose construction has not run may exist (or the exit began).");
    m.def(
        "device_held",
        [](nb::handle dev) {
            support::ReentrantLock* lock = deviceLockOf(dev.ptr());
            return lock && lock->heldByCaller();
        },
        "dev"_a, "Whether the calling thread holds the operation lock of the device dev.");
    m.def(
        "device_lock_waiting",
        [](nb::handle dev) {
            support::ReentrantLock* lock = deviceLockOf(dev.ptr());
            return lock ? lock->waiting() : 0;
        },
        "dev"_a, "The threads waiting for the operation lock of the device dev.");

    bindDeviceClass<DeviceFamily>(m, "DeviceFamily", "A device family for the tests.")
        .def("shout", [](DeviceFamily& d) { return d.shout(); });
    bindDeviceClass<ProbeDevice>(m, "ProbeDevice", "A temperature probe (tests only).")
        .def_prop_ro(
            "table_size_when_created", [](const ProbeDevice& d) { return d.tableSizeWhenCreated; },
            QUELVOR_ACCESSORS(ProbeDevice, "table_size_when_created"));
}

}  // namespace quelvor::bindings
