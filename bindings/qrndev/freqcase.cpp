// quelvor._native.qrndev.freqcase: the up/down-converter box Wendle, a UDConverter with its own
// frequency commands, static IP and state text. The operations it shares with UDConverter come
// from the base's binding and run Wendle's hooks; the state operations take the box's own items.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/freqcase/wendle.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/enums_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using freqcase::Wendle;
using freqshift::UDConverter;
using qrnpublic::UDState;
using support::Value;

void bindFreqcase(nb::module_& m) {
    DeviceClassOptions<Wendle> options;
    options.positionalOnly = true;
    auto cls = bindDeviceClass<Wendle, DeviceTrampoline<Wendle>, UDConverter>(
        m, "Wendle",
        "The up/down-converter box: newline-ended text commands, static IP, and the state as one "
        "text of digits.",
        options);
    cls.def("queryStaticIP", [](Wendle& d) { return d.queryStaticIP(); })
        .def(
            "resetStaticIP",
            [](Wendle& d, nb::handle reboot) { return d.resetStaticIP(truth(reboot)); },
            "reboot"_a.none() = false)
        .def(
            "getUDState",
            [](Wendle& d, nb::handle item) {
                return d.getUDState(toEnum<UDState>(item, "getUDState", "item"));
            },
            "item"_a.none() = UDState::NO_SET)
        .def(
            "setUDState",
            [](Wendle& d, nb::handle newState, nb::handle item) {
                return d.setUDState(toValue(newState), toValue(item));
            },
            "newState"_a.none(), "item"_a.none() = UDState::NO_SET)
        .def(
            "_Wendle__checkUDState",
            [](Wendle& d, nb::handle text, nb::handle item) {
                return d.checkUDState(toValue(text),
                                      toEnum<UDState>(item, "__checkUDState", "item_get"));
            },
            "state_str"_a.none(), "item_get"_a.none() = UDState::NO_SET)
        .def_prop_ro("_Wendle__state", [](const Wendle& d) { return d.state(); })
        .def_prop_ro("_delta_mgt", [](const Wendle& d) -> nb::object {
            if (!d.deltaManager()) return nb::none();
            return nb::cast(d.deltaManager());
        });

    freqcase::registerWendle();
}

}  // namespace quelvor::bindings
