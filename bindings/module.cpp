// The one extension module, quelvor._native. Every module of the package is a submodule of it
// (quelvor._native.commonkit, ...), so that all types live in one extension and are shared
// without cross-extension pitfalls; python/quelvor/<module>.py re-exports them.
//
// Each binding file defines init functions, and kModules below calls them in dependency order:
// a module after the modules whose types it uses or imports, a derived class after its base.
// The order is written out here rather than left to static initialisation, so it is the same on
// every platform and reads in one place.
//
// Adding a module (or a part of one split over several files):
//   1. in its binding file, write the bindings in `void bindSomething(nb::module_& m) { ... }`
//      inside namespace quelvor::bindings (include "support/binding.h");
//   2. declare it in the list of declarations below;
//   3. add {"dotted.module.path", &bindSomething} to kModules after everything it depends on
//      (device families after "qrndev.device"; test hooks go to "_testing" at the end).
// A file written with the former `QUELVOR_BIND(order, "path") {` opening converts by replacing
// that line with `void bindSomething(nb::module_& m) {` and doing steps 2 and 3, with the entry
// placed where its order band put it.
#include <cstdlib>
#include <string>

#include "qrndev/families.h"
#include "support/binding.h"
#include "support/call_door_py.h"
#include "support/class_assign_py.h"
#include "support/console_py.h"
#include "support/device_lock_py.h"
#include "support/errors_py.h"
#include "support/exit_gate_py.h"
#include "support/hooks_py.h"
#include "support/instances_py.h"
#include "support/interrupt_py.h"

namespace quelvor::bindings {

void bindQRNPublic(nb::module_& m);           // QRNPublic.cpp
void bindQRNPublicSurface(nb::module_& m);    // QRNPublic_surface.cpp
void bindQRNPublicConverter(nb::module_& m);  // QRNPublic_converter.cpp
void bindQRNPublicDuo(nb::module_& m);        // QRNPublic_duo.cpp
void bindQRNLogging(nb::module_& m);          // QRNLogging.cpp
void bindCommonkit(nb::module_& m);           // commonkit.cpp
void bindLinkhubContracts(nb::module_& m);    // linkhub/base.cpp
void bindLinkhubComPort(nb::module_& m);      // linkhub/comport.cpp
void bindLinkhubLan(nb::module_& m);          // linkhub/lan.cpp
void bindLinkhubTcp(nb::module_& m);          // linkhub/tcp_conn.cpp
void bindLinkhubUsb(nb::module_& m);          // linkhub/usb.cpp
void bindLinkhubService(nb::module_& m);      // linkhub/linkhub.cpp
void bindLinkhubWeb(nb::module_& m);          // linkhub/web.cpp
void bindCalibstoreBeams(nb::module_& m);     // qrndev/calibstore_beams.cpp
namespace calibstore {
void bindCalibstore(nb::module_& m);             // qrndev/calibstore.cpp
void bindCalibstoreCalibration(nb::module_& m);  // qrndev/calibstore_calibration.cpp
void bindCalibstoreKits(nb::module_& m);         // qrndev/calibstore_kits.cpp
}  // namespace calibstore
void bindDevice(nb::module_& m);              // qrndev/device.cpp
void bindArraybaseNumeric(nb::module_& m);    // qrndev/arraybase_numeric.cpp
void bindSurfacemath(nb::module_& m);         // qrndev/surfacemath.cpp
void bindArraybaseStrell(nb::module_& m);     // qrndev/arraybase_strell.cpp
void bindArraycard(nb::module_& m);           // qrndev/arraycard.cpp
void bindArraymini(nb::module_& m);           // qrndev/arraymini.cpp
void bindArraysingle(nb::module_& m);         // qrndev/arraysingle.cpp
void bindSurfacectl(nb::module_& m);          // qrndev/surfacectl.cpp
void bindPowerprobe(nb::module_& m);          // qrndev/powerprobe.cpp
void bindQRNPublicQuadpanel(nb::module_& m);  // qrndev/quadpanel.cpp
void bindQuadpanel(nb::module_& m);           // qrndev/quadpanel.cpp
void bindFreqshift(nb::module_& m);           // qrndev/freqshift.cpp
void bindFreqmodule(nb::module_& m);          // qrndev/freqmodule.cpp
void bindFreqcase(nb::module_& m);            // qrndev/freqcase.cpp
void bindFreqblock(nb::module_& m);           // qrndev/freqblock.cpp
void bindConstants(nb::module_& m);           // qrndev/constants.cpp
void bindSteershapes(nb::module_& m);         // qrndev/modules/steershapes.cpp
void bindSteerbank(nb::module_& m);           // qrndev/steerbank.cpp
void bindQuicksteer(nb::module_& m);          // qrndev/quicksteer.cpp
void bindArraydual(nb::module_& m);           // qrndev/arraydual.cpp
void bindFrontdesk(nb::module_& m);           // frontdesk.cpp
void bindRecordclient(nb::module_& m);        // db/recordclient.cpp
void bindFwflash(nb::module_& m);             // fwflash/fwflash.cpp
void bindGateload(nb::module_& m);            // gateload.cpp
void bindFwflashTesting(nb::module_& m);      // fwflash/fwflash.cpp
void bindComPortTesting(nb::module_& m);      // linkhub/comport.cpp
void bindLanTesting(nb::module_& m);          // linkhub/lan.cpp
void bindTcpTesting(nb::module_& m);          // linkhub/tcp_conn.cpp
void bindTesting(nb::module_& m);             // testing.cpp
void bindDeviceTesting(nb::module_& m);       // testing_device.cpp
void bindTestingPytext(nb::module_& m);       // testing_pytext.cpp
void bindTablesTesting(nb::module_& m);       // testing_tables.cpp
void bindTestingDecimal(nb::module_& m);      // testing_decimal.cpp
void bindArraybaseTesting(nb::module_& m);    // testing_arraybase.cpp

namespace {

struct ModuleEntry {
    const char* path;  // the module inside the package, dotted ("qrndev.calibstore")
    ModuleInit init;
};

// In dependency order.
constexpr ModuleEntry kModules[] = {
    {"QRNPublic", &bindQRNPublic},
    {"QRNPublic", &bindQRNPublicSurface},
    {"QRNPublic", &bindQRNPublicConverter},
    {"QRNPublic", &bindQRNPublicDuo},
    {"QRNPublic", &bindQRNPublicQuadpanel},
    {"QRNLogging", &bindQRNLogging},
    {"commonkit", &bindCommonkit},
    // linkhub: the contracts, the scanners and connections, then the services that use them.
    {"linkhub", &bindLinkhubContracts},
    {"linkhub", &bindLinkhubComPort},
    {"linkhub", &bindLinkhubLan},
    {"linkhub", &bindLinkhubTcp},
    {"linkhub", &bindLinkhubUsb},
    {"linkhub", &bindLinkhubService},
    {"linkhub", &bindLinkhubWeb},
    // calibstore: the beam-pattern store, the enumerations, then the table classes.
    {"qrndev.calibstore", &bindCalibstoreBeams},
    {"qrndev.calibstore", &calibstore::bindCalibstore},
    {"qrndev.calibstore", &calibstore::bindCalibstoreCalibration},
    {"qrndev.calibstore", &calibstore::bindCalibstoreKits},
    // The device base, then the families and what they build on.
    {"qrndev.device", &bindDevice},
    {"qrndev.arraybase", &bindArraybaseNumeric},
    {"qrndev.surfacemath", &bindSurfacemath},
    {"qrndev.arraybase", &bindArraybaseStrell},
    {"qrndev.arraycard", &bindArraycard},
    {"qrndev.arraymini", &bindArraymini},
    {"qrndev.arraysingle", &bindArraysingle},
    {"qrndev.surfacectl", &bindSurfacectl},
    {"qrndev.powerprobe", &bindPowerprobe},
    {"qrndev.quadpanel", &bindQuadpanel},
    // The up/down converters: the base, then its variants.
    {"qrndev.freqshift", &bindFreqshift},
    {"qrndev.freqmodule", &bindFreqmodule},
    {"qrndev.freqcase", &bindFreqcase},
    {"qrndev.freqblock", &bindFreqblock},
    // The dual-polarisation box: its limits, the fast-beam records, store and mix-in, the box.
    {"qrndev.constants", &bindConstants},
    {"qrndev.modules.steershapes", &bindSteershapes},
    {"qrndev.steerbank", &bindSteerbank},
    {"qrndev.quicksteer", &bindQuicksteer},
    {"qrndev.arraydual", &bindArraydual},
    // The service that creates devices, then the tools.
    {"frontdesk", &bindFrontdesk},
    {"db.recordclient", &bindRecordclient},
    {"fwflash", &bindFwflash},
    {"gateload", &bindGateload},
    // Private hooks of the test suite.
    {"_testing", &bindFwflashTesting},
    {"_testing", &bindComPortTesting},
    {"_testing", &bindLanTesting},
    {"_testing", &bindTcpTesting},
    {"_testing", &bindTesting},
    {"_testing", &bindDeviceTesting},
    {"_testing", &bindTestingPytext},
    {"_testing", &bindTablesTesting},
    {"_testing", &bindTestingDecimal},
    {"_testing", &bindArraybaseTesting},
};

// The submodule for a dotted path, made on first use. Its __name__ is the public module name
// ("quelvor.commonkit"), so types show the module that scripts import them from; it is also
// entered in sys.modules as "quelvor._native.<path>" so the thin modules can import from it.
nb::module_ submodule(nb::module_& root, const std::string& path) {
    nb::module_ current = root;
    std::string done;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        done += (done.empty() ? "" : ".") + part;
        if (nb::hasattr(current, part.c_str())) {
            current = nb::borrow<nb::module_>(current.attr(part.c_str()));
        } else {
            // A fresh module object, not def_submodule: below the first level that would look
            // the module up by its public name ("quelvor.qrndev.surfacemath") in sys.modules and
            // could hand back, or hide, the package's own module file while it is importing.
            nb::str publicName(("quelvor." + done).c_str());
            nb::module_ sub = nb::steal<nb::module_>(PyModule_NewObject(publicName.ptr()));
            if (!sub.is_valid()) throw nb::python_error();
            current.attr(part.c_str()) = sub;
            nb::object modules = nb::module_::import_("sys").attr("modules");
            modules[nb::str(("quelvor._native." + done).c_str())] = sub;
            current = sub;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

}  // namespace

// The module's set-up, run by its execution (below).
void setUpNative(nb::module_ m);

namespace {

// The package runs in the main interpreter only: it keeps process-wide tables of one
// interpreter's objects (its classes, the guards of the interpreter's own setters, the objects
// not built), which another interpreter's objects would meet. A legacy subinterpreter ignores
// the module's declaration that it supports no other interpreter, so the check comes first, in
// the module's own init function, before anything of the binding library's or ours runs there.
bool refusedInThisInterpreter() {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
    PyErr_SetString(PyExc_ImportError,
                    "quelvor can be imported in the main interpreter only, not in a "
                    "subinterpreter: its native part keeps process-wide state made of the main "
                    "interpreter's objects");
    return true;
}

// Whether a module of the extension began its set-up in this process.
bool g_setUpBegun = false;

// The package's native part is set up once per process: its set-up registers the binding
// library's classes and enumerations and puts the guards in front of the interpreter's own
// setters, and a second run would meet them registered (which the binding library answers by
// ending the process). So a module made again (quelvor._native dropped from sys.modules, or
// every module of the package, and imported again) is refused with an ImportError before
// anything of the binding library's runs for it; the first module, held by whoever imported
// it, goes on working. (A reload runs no set-up: the interpreter skips the execution of a
// module that has its state.) A set-up that failed is not run again either: it may have
// registered part of the classes.
bool refusedSecondTime() {
    if (!g_setUpBegun) {
        g_setUpBegun = true;
        return false;
    }
    PyErr_SetString(PyExc_ImportError,
                    "quelvor._native cannot be imported more than once per process");
    return true;
}

// The module's execution: NB_MODULE's (nanobind 3.1, include/nanobind/nb_defs.h), the
// interpreter checked first, then that no module of the extension was set up before.
int execNative(PyObject* m) {
    if (refusedInThisInterpreter() || refusedSecondTime()) return -1;
    nb::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);
    if (!nb::detail::internals) return -1;
    try {
        setUpNative(nb::borrow<nb::module_>(m));
        return 0;
    } catch (nb::python_error& e) {
        e.restore();
        nb::chain_error(PyExc_ImportError,
                        "Encountered an error while initializing the extension.");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyObject* g_nativeDef = nullptr;

}  // namespace

}  // namespace quelvor::bindings

// The module's init function: NB_MODULE's, the interpreter checked first.
extern "C" [[maybe_unused]] NB_EXPORT PyObject* PyInit__native(void);
extern "C" PyObject* PyInit__native(void) {
    using namespace quelvor::bindings;
    if (refusedInThisInterpreter()) return nullptr;
    nb::detail::init_singletons();
    if (!nb::detail::nb_backend_init("_native")) return nullptr;
    if (!g_nativeDef)
        g_nativeDef = NB_CALL(module_new)("_native", nullptr, reinterpret_cast<void*>(&execNative),
                                          NB_ABI_MINOR_TAG);
    return g_nativeDef;
}

void quelvor::bindings::setUpNative(nb::module_ m) {
    using namespace quelvor::bindings;
    // Objects still alive when the interpreter exits are reported only on request (the test
    // suite asks, to catch reference leaks); a script's own leftovers are no reason for noise.
    const char* leakWarnings = std::getenv("QUELVOR_LEAK_WARNINGS");
    nb::set_leak_warnings(leakWarnings != nullptr && std::string(leakWarnings) == "1");
    installExceptionTranslator();
    installCoreHooks();
    installExitGate(m.ptr());
    installConsoleWriter();
    installInterruptCheck();
    for (const ModuleEntry& e : kModules) {
        nb::module_ sub = submodule(m, e.path);
        e.init(sub);
    }
    // Every device class is bound now: their operations hold the device's lock.
    lockDeviceOperations(m.attr("qrndev").attr("device").attr("Device"));
    // Every bound function, then, passes the exit's door.
    putCallDoors(m);
    // The objects of the bound classes whose construction never ran are known from here on.
    watchInstances(m);
    // No object of theirs moves to a class of another C++ object (an object's class assigned,
    // a class's bases).
    guardClassAssignment();
    // Every family's device types, which the service creates devices of.
    quelvor::qrndev::registerAllDeviceFamilies();
}
