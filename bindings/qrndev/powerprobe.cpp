// qrndev.powerprobe: the power detector class PD (qrndev/powerprobe/power_detector.h). The
// binding converts arguments and results; the one decision it takes rests on the Python object
// itself: a calibration configuration (and a cache a script assigns) must be exactly a dict.
// Construction takes exactly four positional values (the core's rule), keywords being refused by
// the argument parser. The private operations and the cache are bound under the names Python gives
// them inside the class (_PD__genCmd, _PD__cali_cache, ...). A script's class that defines
// initPdDev answers the initialisation with it.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/powerprobe/power_detector.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/gil.h"
#include "support/typecheck.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using powerprobe::PowerDetector;

namespace {

// A script's class that defines an operation initPdDev answers the initialisation with it, as a
// real operation takes precedence over the command-table entry of that name.
class PdTrampoline : public DeviceTrampoline<PowerDetector> {
public:
    using DeviceTrampoline<PowerDetector>::DeviceTrampoline;

    linkhub::Reply initReply() override {
        {
            GilAcquire gil;
            if (scriptClassAttribute("initPdDev").is_valid())
                return linkhub::Reply::fromRet(
                    *overrideResult(self().attr("initPdDev")(), "initPdDev"));
        }
        return PowerDetector::initReply();
    }
};

}  // namespace

void bindPowerprobe(nb::module_& m) {
    DeviceClassOptions<PowerDetector> options;
    options.positionalOnly = true;
    // Any number of values by position: another number than four is a ValueError of its own.
    options.parameters = "(self, *args)";
    options.checkArgCount = &powerprobe::checkConstructorArgCount;
    auto cls = bindDeviceClass<PowerDetector, PdTrampoline>(
        m, "PD",
        "Power detector on a serial port: voltage and power readings at a frequency, "
        "calibration configurations kept and sent again after the link recovers. Made by the "
        "service as PD(sn, address, devtype, connection).",
        options);
    cls.def(
           "getVoltageValue",
           [](PowerDetector& d, nb::handle freq) { return d.getVoltageValue(numberOrValue(freq)); },
           nb::sig("def getVoltageValue(self, freq: float) -> quelvor.commonkit.RetType"),
           "freq"_a.none(),
           "Reads the voltage at a frequency (freq in GHz, int or float, sent as given). RetData "
           "(OK): the voltage in mV. ERROR_PD_SOURCE (\"Please connect the signal source\") when "
           "the detector reads 0 (no signal); ERROR_COMM_INIT when the serial link is down and "
           "cannot be reopened; ERROR_PD_CALI when the link was reopened and re-sending the kept "
           "calibration fails; ERROR_SEND_CMD when the detector does not answer (\"Empty data "
           "from ComPort!\") or its reply cannot be read; another code of the detector's reply "
           "as it is.")
        .def(
            "getPowerValue",
            [](PowerDetector& d, nb::handle freq) { return d.getPowerValue(numberOrValue(freq)); },
            nb::sig("def getPowerValue(self, freq: float) -> quelvor.commonkit.RetType"),
            "freq"_a.none(),
            "Reads the power at a frequency (freq in GHz, int or float, sent as given). RetData "
            "(OK): the power in dBm. ERROR_PD_CALI (\"Please calibrate PD\") when the detector "
            "has no calibration for the frequency (setCaliConfig), also when the link was "
            "reopened and re-sending the kept calibration fails; ERROR_COMM_INIT when the serial "
            "link is down and cannot be reopened; ERROR_SEND_CMD when the detector does not "
            "answer (\"Empty data from ComPort!\") or its reply cannot be read; another code of "
            "the detector's reply as it is.")
        .def(
            "setCaliConfig",
            [](PowerDetector& d, nb::handle config) {
                exactDict(config, "config");
                return d.setCaliConfig(toValue(config).asMap());
            },
            nb::sig("def setCaliConfig(self, config: dict[str, dict[str, float]]) -> "
                    "quelvor.commonkit.RetType"),
            "config"_a.none(),
            "Sends a calibration configuration and keeps it, to be sent again after the link "
            "recovers: a dict from frequency key (\"20GHz\") to its lowPower and highPower (dBm) "
            "and lowVolt and highVolt (mV). Another kind than a dict raises TypeError (through "
            "FrontDesk: ERROR). RetData None; the code is the detector's reply code: OK, "
            "ERROR_PD_CALI when it refuses the calibration; ERROR_SEND_CMD when it does not "
            "answer or its reply cannot be read.")
        .def("_reboot", &PowerDetector::reboot)
        .def(
            "_PD__genCmd",
            [](const PowerDetector& d, nb::handle cmdId, nb::handle data) {
                return d.genCmd(toValue(cmdId), toValue(data));
            },
            "cmdId"_a.none(), "data"_a.none().sig("''") = "")
        .def(
            "_PD__getPDValue",
            [](PowerDetector& d, nb::handle cmdId, nb::handle freq) {
                return d.getPDValue(toValue(cmdId), numberOrValue(freq));
            },
            "cmd_id"_a.none(), "freq"_a.none())
        .def("_PD__recoverInitAndCali", &PowerDetector::recoverInitAndCali)
        .def("_PD__reCaliConfig", &PowerDetector::reCaliConfig)
        // A read gives a copy of the cache; assigning a dict replaces it.
        .def_prop_rw(
            "_PD__cali_cache",
            [](const PowerDetector& d) { return toPython(Value(d.caliCache())); },
            [](PowerDetector& d, nb::handle cache) {
                exactDict(cache, "_PD__cali_cache");
                d.setCaliCache(toValue(cache).asMap());
            },
            QUELVOR_ACCESSORS(PowerDetector, "_PD__cali_cache"), nb::arg("value").none());
}

}  // namespace quelvor::bindings
