// quelvor.frontdesk: FrontDesk, the object a script creates to reach the system.
//
// The service works on script objects throughout: device objects of any class the registry
// names (Python classes included), a link service and a logging class that the script may
// replace through the module's attributes, web callbacks, and a logger that travels with a
// saved state. Its fields therefore live in the instance dictionary under the names a script
// sees (`running`, `_FrontDesk__deviceList`, ...), which is also what a saved state holds; the
// operations read them there. Record parsing, paths and the device-type rules are core code
// (core/frontdesk, core/support/files).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "QRNPublic.h"
#include "commonkit.h"
#include "frontdesk/scan.h"
#include "linkhub/common.h"
#include "qrndev/device.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors_py.h"
#include "support/files.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using commonkit::makeRet;
using commonkit::RetPtr;
using qrnpublic::RetCode;

namespace {

// Field names, as a Python class with these private names would store them.
constexpr const char* kWorkingRoot = "_FrontDesk__working_root";
constexpr const char* kFilesDir = "_FrontDesk__files_dir";
constexpr const char* kLogDir = "_FrontDesk__log_dir";
constexpr const char* kLogger = "_FrontDesk__logger";
constexpr const char* kComm = "_FrontDesk__comm";
constexpr const char* kScanInfo = "_FrontDesk__scan_info";
constexpr const char* kDeviceList = "_FrontDesk__deviceList";

constexpr int kDebug = 10;
constexpr int kInfo = 20;
constexpr int kWarning = 30;
constexpr int kError = 40;

struct FrontDesk {};

// A name looked up on the service that the service does not define.
struct Forwarder {
    nb::object service;
    nb::str name;
};

nb::object frontdeskModule() {
    return nb::module_::import_("quelvor.frontdesk");
}

// A name of the module's namespace (a script may have replaced it there).
nb::object moduleName(const char* name) {
    return frontdeskModule().attr(name);
}

// The instance dictionary (made on first use), without a look-up by name.
nb::dict fields(nb::handle self) {
    PyObject* d = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (!d) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

nb::object field(nb::handle self, const char* name) {
    return fields(self)[name];
}

std::string text(nb::handle h) {
    return nb::cast<std::string>(nb::str(h));
}

nb::object pyText(const std::string& s) {
    return nb::str(s.data(), s.size());
}

// Logs on the service logger; the message is formatted by logging only when enabled.
template <class... A>
void logAt(nb::handle logger, int level, const char* fmt, A&&... args) {
    if (!truth(logger.attr("isEnabledFor")(level))) return;
    logger.attr("log")(level, fmt, std::forward<A>(args)...);
}

// An error-level record carrying the exception being handled, with its stack trace.
void logException(nb::handle logger, nb::handle exc, const std::string& msg) {
    logger.attr("error")(pyText(msg), "exc_info"_a = exc);
}

nb::object excOf(const nb::python_error& e) {
    return nb::borrow(e.value());
}

void print(const std::string& line) {
    nb::module_::import_("builtins").attr("print")(pyText(line));
}

std::string forwardSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// os.fspath(obj) as text; TypeError as Python gives it for anything else.
std::string pathText(nb::handle obj) {
    nb::object p = nb::module_::import_("os").attr("fspath")(obj);
    if (!nb::isinstance<nb::str>(p))
        throw TypeError(
            "argument should be a str or an os.PathLike object where __fspath__ "
            "returns a str, not '" +
            typeName(p) + "'");
    return nb::cast<std::string>(p);
}

// A folder name given by the caller joined to the root as the platform's path join does it,
// with the join's own refusal of a name that is no path text.
std::string joinName(const std::string& root, nb::handle name) {
    nb::object joined = nb::module_::import_("os").attr("path").attr("join")(pyText(root), name);
    return pathText(joined);
}

nb::object result(RetCode code, nb::handle msg = nb::none(), nb::handle data = nb::none()) {
    nb::object ret = nb::cast(makeRet(code));
    if (!msg.is_none()) ret.attr("RetMsg") = msg;
    if (!data.is_none()) ret.attr("RetData") = data;
    return ret;
}

// A failure result whose message is logged at error level first.
nb::object failure(nb::handle self, RetCode code, const std::string& msg) {
    nb::dict f = fields(self);
    if (f.contains(kLogger)) f[kLogger].attr("error")(pyText(msg));
    return result(code, pyText(msg));
}

bool isOk(nb::handle ret) {
    return ret.attr("RetCode").equal(pyEnumMember(support::infoOf<RetCode>(), 0));
}

// Re-raises what is not an ordinary error (an interrupt, an exit request).
void rethrowIfNotException(nb::python_error& e) {
    if (!e.matches(PyExc_Exception)) throw;
}

// ---- folders --------------------------------------------------------------------------------

bool createDirectory(nb::handle self, const std::string& directory) {
    try {
        support::makeDirectories(directory);
        return true;
    } catch (const Error& e) {
        nb::dict f = fields(self);
        if (f.contains(kLogger)) {
            nb::object exc = pyException(e);
            f[kLogger].attr("error")("Error creating directory '%s': %s", pyText(directory),
                                     pyText(e.text()), "exc_info"_a = exc);
        }
        print("Wrong permission to create " + forwardSlashes(support::absolutePath(directory)) +
              "! please check your permission -> init failed");
        return false;
    }
}

nb::object initRoot(const std::string& root, const std::string& files, const std::string& logs) {
    return moduleName("_Utils").attr("_initRoot")(pyText(root), pyText(files), pyText(logs));
}

void construct(nb::handle self, nb::handle web_callback, nb::handle web_client_id,
               nb::handle working_root) {
    nb::dict f = fields(self);
    f["running"] = false;
    f["version"] = moduleName("__version__");
    std::string root = working_root.is_none() ? support::currentDirectory()
                                              : support::absolutePath(pathText(working_root));
    f[kWorkingRoot] = pyText(root);
    std::string files = support::joinPath(root, "files");
    std::string logs = support::joinPath(root, "quelvor_log");
    f[kFilesDir] = pyText(files);
    f[kLogDir] = pyText(logs);
    if (!createDirectory(self, files) || !createDirectory(self, logs)) return;
    try {
        initRoot(root, files, logs);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        print("Error setting root directories: " + text(e.value()));
        return;
    }
    moduleName("QRNLogging")().attr("applyLogger")();

    nb::module_ logging = nb::module_::import_("logging");
    const bool webClient = truth(web_client_id);
    nb::object logger;
    if (webClient) {
        nb::dict extra;
        extra["user"] = web_client_id;
        logger = logging.attr("LoggerAdapter")(logging.attr("getLogger")("FrontDeskJson"), extra);
    } else {
        logger = logging.attr("getLogger")("FrontDesk");
    }
    f[kLogger] = logger;
    const bool web = !web_callback.is_none();
    logAt(logger, kInfo, "========= QVLService v%s - %s =========", f["version"],
          web ? "web" : "local");
    logAt(logger, kInfo, "Working Root directory: %s",
          pyText(forwardSlashes(support::absolutePath(root))));
    logAt(logger, kInfo, "Files        directory: %s",
          pyText(forwardSlashes(support::absolutePath(files))));
    logAt(logger, kInfo, "Log file     directory: %s",
          pyText(forwardSlashes(support::absolutePath(logs))));
    f["running"] = true;
    logAt(logger, kInfo, "Init successfully");
    f[kComm] = web ? makeWebService(moduleName("QRNWebCommService"), web_callback, web_client_id)
                   : moduleName("LinkHub")();
    f["web_client_id"] = web_client_id;
    f[kScanInfo] = nb::dict();
    f[kDeviceList] = nb::dict();
}

nb::object rootDirectories(nb::handle self) {
    nb::dict f = fields(self);
    nb::dict d;
    d["root_directory"] = f[kWorkingRoot];
    d["files_dir"] = f[kFilesDir];
    d["log_dir"] = f[kLogDir];
    return d;
}

nb::object setRootDirectory(nb::handle self, nb::handle base_dir, nb::handle files_dir_name,
                            nb::handle log_dir_name) {
    nb::dict f = fields(self);
    nb::object logger = f[kLogger];
    try {
        std::string root = base_dir.is_none() ? support::currentDirectory()
                                              : support::absolutePath(pathText(base_dir));
        std::string files = joinName(root, files_dir_name);
        std::string logs = joinName(root, log_dir_name);
        if (!createDirectory(self, files))
            return result(RetCode::ERROR, pyText("Failed to create files directory: " + files));
        if (!createDirectory(self, logs))
            return result(RetCode::ERROR, pyText("Failed to create log directory: " + logs));
        nb::object oldRoot = f[kWorkingRoot], oldFiles = f[kFilesDir], oldLogs = f[kLogDir];
        f[kWorkingRoot] = pyText(root);
        f[kFilesDir] = pyText(files);
        f[kLogDir] = pyText(logs);
        try {
            initRoot(root, files, logs);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            std::string msg = "Error updating root directories: " + text(e.value());
            logException(logger, excOf(e), msg);
            return result(RetCode::ERROR, pyText(msg));
        }
        logAt(logger, kInfo, "Directories updated:");
        logAt(logger, kInfo, "  Root directory: %s -> %s", oldRoot, f[kWorkingRoot]);
        logAt(logger, kInfo, "  Files dir: %s -> %s", oldFiles, f[kFilesDir]);
        logAt(logger, kInfo, "  Log dir: %s -> %s", oldLogs, f[kLogDir]);
        return result(RetCode::OK, nb::none(), rootDirectories(self));
    } catch (nb::python_error& e) {
        rethrowIfNotException(e);
        std::string msg = "Error setting working directories: " + text(e.value());
        logException(logger, excOf(e), msg);
        return result(RetCode::ERROR, pyText(msg));
    } catch (const Error& e) {
        std::string msg = "Error setting working directories: " + e.text();
        logException(logger, pyException(e), msg);
        return result(RetCode::ERROR, pyText(msg));
    }
}

// ---- scanning -------------------------------------------------------------------------------

nb::object parseScanned(nb::handle self, nb::handle dev_list) {
    nb::object logger = field(self, kLogger);
    nb::dict info;
    nb::list copy = nb::list(dev_list);
    dev_list.attr("clear")();
    const bool debug = truth(logger.attr("isEnabledFor")(kDebug));
    for (nb::handle rec : copy) {
        if (!nb::isinstance<nb::str>(rec))
            throw AttributeError("'" + typeName(rec) + "' object has no attribute 'split'");
        frontdesk::ScanRecord r = frontdesk::parseScanRecord(nb::cast<std::string>(rec));
        dev_list.attr("append")(pyText(r.normalised()));
        nb::object sn = pyText(r.sn);
        info[sn] = nb::make_tuple(pyText(r.address), r.devType, r.dfu);
        if (debug) {
            const char* tag = "_parseScanedResult";
            logger.attr("debug")("[%s] SN          : %s", tag, sn);
            logger.attr("debug")("[%s] ADDRESS     : %s", tag, pyText(r.address));
            logger.attr("debug")("[%s] DEVICE_TYPE : %s", tag, r.devType);
            logger.attr("debug")("[%s] DFU_STATUS  : %s", tag, r.dfu ? "True" : "False");
        }
    }
    return info;
}

nb::object deInitDev(nb::handle self, nb::handle sn);

nb::object scanDevices(nb::handle self, nb::handle interface, nb::handle callback,
                       nb::handle keepDevs) {
    if (!nb::isinstance<nb::list>(keepDevs))
        throw TypeError("scanDevices() argument 'keepDevs' must be list, not " +
                        typeName(keepDevs));
    nb::dict f = fields(self);
    const bool webScan = truth(callback);
    nb::list sns = nb::list(f[kDeviceList].attr("keys")());
    for (nb::handle sn : sns) {
        if (webScan && keepDevs.attr("__contains__")(sn).equal(nb::bool_(true))) continue;
        self.attr("DeInitDev")(sn);
    }
    nb::object iface = nb::borrow(interface);
    if (nb::isinstance<nb::int_>(interface))
        iface = pyEnumType(support::infoOf<qrnpublic::DevInterface>())(interface);
    nb::object mode = toPython(support::Value(commonkit::ScanMode::SCAN_NORMAL));
    nb::object ret =
        webScan ? nb::borrow(callback)(mode, iface) : f[kComm].attr("scanDevices")(mode, iface);
    nb::object records = ret.attr("RetData");
    if (!isOk(ret)) {
        if (!truth(records)) return ret;
        logAt(f[kLogger], kWarning,
              "There is some errors while scanning but still found devices in another interface");
    }
    nb::dict info = nb::borrow<nb::dict>(parseScanned(self, records));
    // A device type that never runs a boot loader is never reported in one, whatever its
    // identification reply holds.
    for (nb::handle rec : records) {
        frontdesk::ScanRecord r = frontdesk::parseScanRecord(nb::cast<std::string>(rec));
        if (frontdesk::neverInBootLoader(r.devType))
            info[pyText(r.sn)] = nb::make_tuple(pyText(r.address), r.devType, false);
    }
    f[kScanInfo] = info;
    return ret;
}

nb::object getScanInfo(nb::handle self, nb::handle sn, nb::handle filter) {
    nb::dict f = fields(self);
    nb::dict info = nb::borrow<nb::dict>(f[kScanInfo]);
    nb::dict work;
    if (!sn.is_none()) {
        if (!info.contains(sn))
            return failure(self, RetCode::ERROR_SCAN,
                           "CAN NOT find key:'" + text(sn) + "' from scan result");
        work[sn] = info[sn];
    } else {
        work = nb::borrow<nb::dict>(info.attr("copy")());
    }
    auto is = [&](qrnpublic::ScanFilter m) {
        return filter.is(
            pyEnumMember(support::infoOf<qrnpublic::ScanFilter>(), static_cast<std::int64_t>(m)));
    };
    if (is(qrnpublic::ScanFilter::NONE)) {
        work.clear();
    } else if (is(qrnpublic::ScanFilter::NORMAL) || is(qrnpublic::ScanFilter::DFU)) {
        const bool keepDfu = is(qrnpublic::ScanFilter::DFU);
        nb::dict kept;
        for (auto [k, v] : work)
            if (truth(v[2]) == keepDfu) kept[k] = v;
        work = kept;
    }
    return result(RetCode::OK, nb::none(), work);
}

// ---- device creation and removal ------------------------------------------------------------

bool isWebClient(nb::handle self) {
    nb::dict f = fields(self);
    return f.contains("web_client_id") && truth(f["web_client_id"]);
}

std::int64_t devTypeArgument(nb::handle dev_type) {
    if (nb::isinstance<nb::int_>(dev_type)) return nb::cast<std::int64_t>(dev_type);
    if (nb::isinstance<nb::float_>(dev_type)) return nb::cast<std::int64_t>(nb::int_(dev_type));
    throw TypeError("initDev() argument 'dev_type' must be int, not " + typeName(dev_type));
}

nb::object initDev(nb::handle self, nb::handle snArg, nb::handle addressArg, nb::handle devArg,
                   nb::handle customArg) {
    std::string sn = requireText(snArg, "initDev", "sn");
    std::string address = requireText(addressArg, "initDev", "address");
    nb::object devType = nb::int_(devTypeArgument(devArg));
    const bool custom = truth(customArg);
    nb::dict f = fields(self);
    nb::object logger = f[kLogger];
    nb::dict devices = nb::borrow<nb::dict>(f[kDeviceList]);
    nb::object snObj = pyText(sn);

    const bool direct = !address.empty() && truth(moduleName("QRNDevType")(devType));
    if (direct) {
        logAt(logger, kInfo, "Directly init device: %s with address: %s, dev_type: %s", snObj,
              pyText(address), devType);
    } else {
        nb::object info = getScanInfo(self, snObj, nb::none());
        if (!isOk(info)) return info;
        nb::object entry = info.attr("RetData")[snObj];
        if (!nb::isinstance<nb::tuple>(entry) || nb::len(entry) != 3)
            return result(RetCode::ERROR_SCAN, pyText("Invalid scan result: " + text(entry)));
        address = text(entry[0]);
        devType = entry[1];
        if (devices.contains(snObj)) {
            std::string msg = "There is device with the same SN(" + sn + "), skip this init";
            logger.attr("warning")(pyText(msg));
            return result(RetCode::OK, pyText(msg));
        }
    }
    // The serial number names the device's table files: a name that could leave the files
    // folder, or widen a file pattern, never becomes a device.
    if (!qrndev::isSafeSerialNumber(sn))
        return failure(self, RetCode::ERROR_INIT_OBJECT,
                       "Invalid serial number: " + nb::cast<std::string>(nb::repr(snObj)));
    try {
        nb::object classInfo = moduleName("getDevClassInfo")(devType);
        nb::object module = classInfo[0];
        nb::object className = classInfo[1];
        if (truth(logger.attr("isEnabledFor")(kDebug)))
            logger.attr("debug")("Loading %s from: %s dir : %s", className, module,
                                 nb::module_::import_("builtins").attr("dir")(module));
        nb::object comm = f[kComm];
        nb::object conn;
        if (!isWebClient(self)) {
            nb::object iface;
            if (address.empty()) {
                iface = comm.attr("getDeviceInterface")(snObj);
            } else {
                auto known = frontdesk::interfaceForDevType(nb::cast<std::int64_t>(devType));
                if (!known)
                    return failure(self, RetCode::ERROR_INIT_OBJECT,
                                   "Unknown device type for direct init: " + text(devType));
                iface = toPython(support::Value(*known));
            }
            comm.attr("connectDevice")(snObj, pyText(address), iface);
            conn = comm.attr("getDeviceConn")(snObj).attr("RetData");
        } else {
            conn = comm.attr("initDeviceConn")(snObj);
        }
        if (conn.is_none())
            return failure(self, RetCode::ERROR_DISCONNECT, "Fail to connect device: " + sn);
        nb::object cls = module.attr(nb::str(className));
        nb::object dev = cls(snObj, pyText(address), devType, conn);
        devices[snObj] = dev;
        return dev.attr("_instanceInit")(custom);
    } catch (nb::python_error& e) {
        rethrowIfNotException(e);
        logException(logger, excOf(e), "Dev init exception");
        return result(RetCode::ERROR_INIT_OBJECT, pyText("Dev init exception"));
    } catch (const Error& e) {
        logException(logger, pyException(e), "Dev init exception");
        return result(RetCode::ERROR_INIT_OBJECT, pyText("Dev init exception"));
    }
}

nb::object deInitDev(nb::handle self, nb::handle sn) {
    nb::dict devices = nb::borrow<nb::dict>(field(self, kDeviceList));
    if (!devices.contains(sn))
        return failure(self, RetCode::ERROR_GET_SN, "[DeInit] Can not find sn: " + text(sn));
    nb::object dev = devices[sn];
    if (truth(dev.attr("is_web_mode"))) {
        nb::object conn = dev.attr("connection");
        if (truth(conn.attr("web_callback"))) conn.attr("sendCmd")("disconnect");
    }
    devices.attr("pop")(sn);
    logAt(field(self, kLogger), kDebug, "DeInit for %s", sn);
    return result(RetCode::OK);
}

nb::object getDeviceConnection(nb::handle self, nb::handle sn) {
    nb::dict devices = nb::borrow<nb::dict>(field(self, kDeviceList));
    if (!devices.contains(sn))
        return failure(self, RetCode::ERROR_GET_SN, "Can not find sn: " + text(sn));
    return result(RetCode::OK, nb::none(), devices[sn].attr("connection"));
}

// ---- teardown, saving, web callback ---------------------------------------------------------

// Every device is de-initialised; one that fails (its web front end raising, say) is logged and
// the walk goes on, so the others' front ends are still told.
void teardown(nb::handle self) {
    nb::dict f = fields(self);
    if (!f.contains(kLogger) || !f.contains(kDeviceList)) return;
    nb::object logger = f[kLogger];
    try {
        logAt(logger, kDebug, "DeInit Quelvor Service");
        nb::list sns = nb::list(f[kDeviceList].attr("keys")());
        for (nb::handle sn : sns) {
            try {
                self.attr("DeInitDev")(sn);
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_Exception)) throw;
                logger.attr("error")("Error in DeInitDev: %s", e.value(), "exc_info"_a = excOf(e));
            }
        }
    } catch (nb::python_error&) {
        // An interrupt, or logging itself failing while the interpreter shuts down: a
        // finaliser has nowhere to report it.
    }
}

// Destruction: the instance deallocator of the binding layer runs no finaliser of its own, so
// the service's deallocator runs the teardown first (as the interpreter does for a class with
// __del__) and then hands the object to the binding layer's deallocator.
destructor bindingDealloc = nullptr;

void finalizeService(PyObject* self) {
    PyObject *type, *value, *trace;  // an error being handled when the service goes away
    PyErr_Fetch(&type, &value, &trace);
    try {
        teardown(self);
    } catch (nb::python_error&) {
        // Reading the fields failed while the interpreter shuts down: nothing to tear down.
    } catch (const std::exception&) {
        // Likewise for the binding layer; a finaliser never raises.
    }
    PyErr_Restore(type, value, trace);
}

void deallocService(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // the teardown kept it alive
    bindingDealloc(self);
}

nb::object getState(nb::handle self) {
    nb::dict f = fields(self);
    if (f.contains(kDeviceList))
        for (auto [sn, dev] : nb::borrow<nb::dict>(f[kDeviceList]))
            dev.attr("connection").attr("set_web_callback")(nb::none());
    nb::dict state = nb::borrow<nb::dict>(f.attr("copy")());
    state.attr("pop")(kComm, nb::none());
    return state;
}

void setState(nb::handle self, nb::handle state) {
    if (!nb::isinstance<nb::dict>(state))
        throw TypeError("a saved service state is a dict, not " + typeName(state));
    for (auto [k, v] : nb::borrow<nb::dict>(state))
        if (!nb::isinstance<nb::str>(k)) throw TypeError("field names of a saved state are str");
    nb::dict f = fields(self);
    f.clear();
    f.update(nb::borrow<nb::dict>(state));
}

void setWebCallback(nb::handle self, nb::handle web_callback) {
    if (!isWebClient(self)) return;
    nb::dict f = fields(self);
    logAt(f[kLogger], kInfo, "%s web callback", web_callback.is_none() ? "Clear" : "Set");
    nb::object comm = moduleName("QRNWebCommService")(web_callback, f["web_client_id"]);
    f[kComm] = comm;
    for (auto [sn, dev] : nb::borrow<nb::dict>(f[kDeviceList]))
        dev.attr("connection") = comm.attr("initDeviceConn")(dev.attr("sn"));
}

// ---- forwarding -----------------------------------------------------------------------------

// Interned Python texts for the forwarding path, which runs on every device call.
struct ForwardKeys {
    nb::str logger{kLogger};
    nb::str devices{kDeviceList};
    nb::str isEnabledFor{"isEnabledFor"};
    nb::str sn{"sn"};
    nb::object debug = nb::int_(kDebug);
};

const ForwardKeys& forwardKeys() {
    // Kept for the life of the process: the interpreter may still call a forwarder while the
    // extension's statics are being destroyed.
    static const ForwardKeys* keys = new ForwardKeys();
    return *keys;
}

// kwargs: the keyword arguments' dict, or null when there are none.
nb::object forward(const Forwarder& fw, nb::handle args, PyObject* kwargsOrNull) {
    const ForwardKeys& keys = forwardKeys();
    const bool hasKwargs = kwargsOrNull && PyDict_GET_SIZE(kwargsOrNull) > 0;
    nb::handle self = fw.service;
    nb::dict f = fields(self);
    nb::handle logger = PyDict_GetItemWithError(f.ptr(), keys.logger.ptr());
    if (!logger) throw AttributeError("'FrontDesk' object has no logger: it did not start");
    auto name = [&fw] { return nb::cast<std::string>(fw.name); };
    nb::object enabled = nb::steal(
        PyObject_CallMethodOneArg(logger.ptr(), keys.isEnabledFor.ptr(), keys.debug.ptr()));
    if (!enabled.is_valid()) throw nb::python_error();
    if (truth(enabled)) {
        nb::object kwText = hasKwargs ? nb::str(nb::handle(kwargsOrNull)) : nb::str("{}");
        logger.attr("debug")(
            pyText("Calling func: '" + name() + "()' with " + text(args) + " and " + text(kwText)));
    }
    try {
        PyObject* const* argv = &PyTuple_GET_ITEM(args.ptr(), 0);
        Py_ssize_t nargs = PyTuple_GET_SIZE(args.ptr());
        nb::object sn = nb::none();
        if (nargs > 0) {
            sn = nb::borrow(argv[0]);
            ++argv;
            --nargs;
        }
        nb::object kw;
        if (hasKwargs) {
            kw = nb::borrow(kwargsOrNull);
            if (PyDict_Contains(kwargsOrNull, keys.sn.ptr()) == 1) {
                kw = nb::steal(PyDict_Copy(kwargsOrNull));
                sn = kw.attr("pop")(keys.sn);
            }
        }
        if (!truth(sn))
            return failure(self, RetCode::ERROR_GET_SN,
                           "Invalid parameter: parameters is empty, please input device sn or "
                           "check this function exists or not");
        PyObject* devices = PyDict_GetItemWithError(f.ptr(), keys.devices.ptr());
        if (!devices) throw nb::python_error();
        PyObject* dev = PyDict_GetItemWithError(devices, sn.ptr());
        if (!dev) {
            if (PyErr_Occurred()) throw nb::python_error();
            return failure(self, RetCode::ERROR_GET_SN, "Can not find sn: " + text(sn));
        }
        // Only a missing attribute means the device lacks the operation; any other error
        // raised while looking it up (a failing property, say) is an error of the call.
        nb::object op = nb::steal(PyObject_GetAttr(dev, fw.name.ptr()));
        if (!op.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            return failure(self, RetCode::ERROR_METHOD_NOT_FOUND,
                           "Device not support func: '" + name() + "'");
        }
        PyObject* out;
        if (kw.is_valid() && PyDict_GET_SIZE(kw.ptr()) > 0) {
            const Py_ssize_t total = PyTuple_GET_SIZE(args.ptr());
            nb::object rest = nb::steal(PyTuple_GetSlice(args.ptr(), total - nargs, total));
            if (!rest.is_valid()) throw nb::python_error();
            out = PyObject_Call(op.ptr(), rest.ptr(), kw.ptr());
        } else {
            // The remaining positional arguments straight from the caller's tuple.
            out = PyObject_Vectorcall(op.ptr(), argv, static_cast<size_t>(nargs), nullptr);
        }
        if (!out) throw nb::python_error();
        return nb::steal(out);
    } catch (nb::python_error& e) {
        rethrowIfNotException(e);
        std::string msg = "Exception from calling: " + name();
        logException(logger, excOf(e), msg);
        return result(RetCode::ERROR, pyText(msg));
    } catch (const Error& e) {
        std::string msg = "Exception from calling: " + name();
        logException(logger, pyException(e), msg);
        return result(RetCode::ERROR, pyText(msg));
    }
}

// The call slot of a forwarder: straight from the interpreter's call, without the binding
// layer's argument matching, since every forwarded device call passes through it.
PyObject* forwarderCall(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
        return forward(*nb::inst_ptr<Forwarder>(self), args, kwargs).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const Error& e) {
        nb::object exc = pyException(e);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyType_Slot forwarderSlots[] = {{Py_tp_call, (void*)forwarderCall}, {0, nullptr}};

}  // namespace

void bindFrontdesk(nb::module_& m) {
    nb::class_<Forwarder>(m, "_Forwarder", nb::type_slots(forwarderSlots))
        .def_ro("name", &Forwarder::name)
        .def("__repr__", [](const Forwarder& fw) {
            return "<forwarded operation " + nb::cast<std::string>(fw.name) + ">";
        });

    // One list, made once, that every scanDevices call without keepDevs shares.
    static nb::list* sharedKeepDevs = new nb::list();
    nb::object lan = pyEnumMember(support::infoOf<qrnpublic::DevInterface>(),
                                  static_cast<std::int64_t>(qrnpublic::DevInterface::LAN));
    nb::object all = pyEnumMember(support::infoOf<qrnpublic::ScanFilter>(),
                                  static_cast<std::int64_t>(qrnpublic::ScanFilter::ALL));

    nb::class_<FrontDesk> cls(m, "FrontDesk", nb::dynamic_attr(),
                              "The service object: working folders, scanning, device creation, and "
                              "every device operation by serial number.");
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<FrontDesk> v, nb::handle web_callback,
              nb::handle web_client_id, nb::handle working_root) {
               new (v.p) FrontDesk();
               nb::inst_mark_ready(v.h);
               construct(v.h, web_callback, web_client_id, working_root);
           },
           "web_callback"_a.none() = nb::none(), "web_client_id"_a.none() = nb::none(),
           "working_root"_a.none() = nb::none())
        .def("__reduce__",
             [](nb::handle self) {
                 return nb::make_tuple(self.type(), nb::tuple(), self.attr("__getstate__")());
             })
        .def("__del__", [](nb::handle self) { teardown(self); })
        .def("__getstate__", [](nb::handle self) { return getState(self); })
        .def(
            "__setstate__", [](nb::handle self, nb::handle state) { setState(self, state); },
            "state"_a.none())
        .def("__dealloc__", [](nb::handle self) { fields(self)["running"] = false; })
        .def("__getattr__",
             [](nb::handle self, nb::str name) { return Forwarder{nb::borrow(self), name}; })
        .def(
            "_createDirectory",
            [](nb::handle self, nb::handle directory) {
                return createDirectory(self, pathText(directory));
            },
            "directory"_a.none())
        .def("queryQuelvorVer",
             [](nb::handle self) {
                 return result(RetCode::OK, nb::none(), fields(self)["version"]);
             })
        .def(
            "_setWebCallback", [](nb::handle self, nb::handle cb) { setWebCallback(self, cb); },
            "web_callback"_a.none())
        .def("setRootDirectory", &setRootDirectory, "base_dir"_a.none() = nb::none(),
             "files_dir_name"_a.none() = "files", "log_dir_name"_a.none() = "quelvor_log")
        .def("getRootDirectory",
             [](nb::handle self) { return result(RetCode::OK, nb::none(), rootDirectories(self)); })
        .def("scanDevices", &scanDevices, "interface"_a.none() = lan,
             "callback"_a.none() = nb::none(), "keepDevs"_a.none() = *sharedKeepDevs)
        .def("getScanInfo", &getScanInfo, "sn"_a.none() = nb::none(), "filter"_a.none() = all)
        .def("initDev", &initDev, "sn"_a.none(), "address"_a.none() = "", "dev_type"_a.none() = -1,
             "is_custom_calibration"_a.none() = false)
        .def("DeInitDev", &deInitDev, "sn"_a.none())
        .def("getDeviceConnection", &getDeviceConnection, "sn"_a.none())
        .def("_parseScanedResult", &parseScanned, "dev_list"_a.none())
        .def(
            "_testDoc",
            [](nb::handle, nb::handle, nb::handle) {
                return pyEnumMember(support::infoOf<qrnpublic::DevInterface>(),
                                    static_cast<std::int64_t>(qrnpublic::DevInterface::LAN));
            },
            "sn"_a.none(), "args"_a.none());

    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    bindingDealloc = type->tp_dealloc;
    type->tp_dealloc = deallocService;
    type->tp_finalize = finalizeService;
}

}  // namespace quelvor::bindings
