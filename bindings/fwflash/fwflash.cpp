// fwflash: the firmware-update object FwFlash, its two enumerations, the module functions of
// the command-line updater and the host firewall query, and the module's settings. The binding
// converts arguments and results and keeps the Python objects a script sees on the object; the
// update's steps, checks and messages are the core's (core/fwflash). What it decides rests on a
// Python object itself:
//   - a script's link service is used through its own methods, and a missing one is replaced by
//     a new Python LinkHub (which the object then exposes);
//   - the settings are read from the loaded module's attributes (a script may change them);
//   - the kept image and the parsed image map share one bytes object, and that object is
//     uploaded where it lies;
//   - __parseScanedResult refills the caller's own list, also when the parse fails.
#include "fwflash/fwflash.h"

#include <Python.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstring>

#include "fwflash/digest.h"
#include "fwflash/download.h"
#include "fwflash/firewall.h"
#include "fwflash/tftp.h"
#include "fwflash/updater.h"
#include "linkhub/common.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/files.h"
#include "support/gil.h"
#include "support/paths.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/typecheck.h"

namespace quelvor::bindings {

using fwflash::FwFlash;
using support::Value;

namespace {

// A Python callable kept by the core (a test hook): its reference is dropped safely also when
// the core lets go of it during the interpreter's shutdown.
struct HeldCallable {
    explicit HeldCallable(nb::handle f) : fn(nb::borrow(f)) {}
    ~HeldCallable() { releaseObject(fn); }
    nb::object fn;
};

// A script's link service (a LinkHub, or any object with its three operations).
class PyLinkService : public fwflash::DfuLinkService {
public:
    explicit PyLinkService(nb::handle obj) : obj_(nb::borrow(obj)) {}
    ~PyLinkService() override { releaseObject(obj_); }
    commonkit::RetPtr connectDevice(const Value& sn, const Value& address) override {
        GilAcquire gil;
        nb::object lan = pyEnumMember(support::infoOf<qrnpublic::DevInterface>(),
                                      static_cast<std::int64_t>(qrnpublic::DevInterface::LAN));
        return resultOf(obj_.attr("connectDevice")(toPython(sn), toPython(address), lan));
    }
    commonkit::RetPtr sendDevice(const Value& sn, const Value& command) override {
        GilAcquire gil;
        nb::object kind = pyEnumMember(support::infoOf<commonkit::RspType>(),
                                       static_cast<std::int64_t>(commonkit::RspType::RSP_STRING));
        return resultOf(obj_.attr("sendDevice")(toPython(sn), toPython(command), kind));
    }
    commonkit::RetPtr disConnDevice(const Value& sn) override {
        GilAcquire gil;
        return resultOf(obj_.attr("disConnDevice")(toPython(sn)));
    }
    const nb::object& object() const { return obj_; }

private:
    nb::object obj_;
};

// A setting of the loaded fwflash module as it stands now (a script or the environment may have
// set it), or the extension's value before that module is loaded.
nb::object moduleSetting(const char* name) {
    nb::object mod = nb::module_::import_("sys").attr("modules").attr("get")("quelvor.fwflash");
    if (mod.is_none() || !nb::hasattr(mod, name))
        mod = nb::module_::import_("quelvor._native.fwflash");
    return mod.attr(name);
}

// An entry of the parsed image map: a dict that Python holds is read in place (only the entry
// is converted, never the image bytes beside it); a map the core holds is read directly.
std::optional<Value> parsedEntryInPlace(const Value& parsed, const std::string& key) {
    const auto* ref =
        parsed.isObject() ? dynamic_cast<const PyRef*>(parsed.asObject().get()) : nullptr;
    if (!ref) return fwflash::mapEntry(parsed, key);
    GilAcquire gil;
    if (!PyDict_CheckExact(ref->object().ptr())) return fwflash::mapEntry(parsed, key);
    PyObject* item = PyDict_GetItemString(ref->object().ptr(), key.c_str());
    if (!item) return std::nullopt;
    return toValue(item);
}

std::optional<std::string> imageKeyFromModule() {
    GilAcquire gil;
    nb::object key = moduleSetting("_IMAGE_KEY_BASE");
    if (!PyUnicode_Check(key.ptr())) return std::nullopt;
    return utf8Of(key);
}

double uploadTimeLimitFromModule() {
    GilAcquire gil;
    return realOf(moduleSetting("_TFTP_UPLOAD_TIME_LIMIT"),
                  {"transmit", "_TFTP_UPLOAD_TIME_LIMIT"});
}

fwflash::FwFlash& self(nb::handle h) {
    return nb::cast<FwFlash&>(h);
}

std::shared_ptr<FwFlash> makeFwFlash(nb::handle info, nb::handle commServ) {
    exactDict(info, "dfu_dev_info");
    Value dev = toValue(info);
    auto fw = std::make_shared<FwFlash>(dev.resolved().asMap());
    if (!commServ.is_none()) fw->commServ_ = std::make_shared<PyLinkService>(commServ);
    fw->linkServiceFactory = [] {
        GilAcquire gil;
        nb::object hub = nb::module_::import_("quelvor._native.linkhub").attr("LinkHub")();
        return std::make_shared<PyLinkService>(hub);
    };
    fw->imageKeyBase = imageKeyFromModule;
    fw->uploadTimeLimit = uploadTimeLimitFromModule;
    fw->parsedEntry = parsedEntryInPlace;
    return fw;
}

nb::object verOrNone(const std::shared_ptr<commonkit::VER>& v) {
    return v ? nb::cast(v) : nb::none();
}

[[noreturn]] void endProcess(const fwflash::ProcessExit& e) {
    nb::module_::import_("os").attr("_exit")(e.code);
    std::_Exit(e.code & 0xFF);  // os._exit does not return
}

std::string bytesOf(nb::handle data) {
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
    std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

// The image bytes as one Python object, kept once read: the very object that the parsed image
// map holds under "image_data" when both hold the same bytes, as the image reader set them. The
// core's copy is released once Python holds the bytes in both places.
nb::object imageDataOf(FwFlash& f) {
    const std::optional<std::string_view> bytes = fwflash::imageBytesView(f.imageData_);
    if (!bytes) return readSlot(f.imageData_);
    nb::object obj;
    nb::object parsed = readSlot(f.dfuStruct_);
    if (PyDict_CheckExact(parsed.ptr())) {
        PyObject* shared = PyDict_GetItemString(parsed.ptr(), "image_data");
        if (shared && PyBytes_CheckExact(shared) &&
            static_cast<std::size_t>(PyBytes_GET_SIZE(shared)) == bytes->size() &&
            std::memcmp(PyBytes_AS_STRING(shared), bytes->data(), bytes->size()) == 0)
            obj = nb::borrow(shared);
    }
    if (!obj.is_valid()) obj = toPython(f.imageData_);
    f.imageData_ = Value(support::ObjectPtr(std::make_shared<PyRef>(obj)));
    return obj;
}

// The kept image as bytes that the upload may read in place: the Python bytes object the
// object holds (nothing: the core's own image, or none).
std::optional<nb::object> keptPyImage(FwFlash& f) {
    if (!f.imageData_.isObject()) return std::nullopt;
    auto* ref = dynamic_cast<PyRef*>(f.imageData_.asObject().get());
    if (!ref || !PyBytes_CheckExact(ref->object().ptr())) return std::nullopt;
    return ref->object();
}

}  // namespace

void bindFwflash(nb::module_& m) {
    nb::enum_<fwflash::DfuType> dfuType = bindEnum<fwflash::DfuType>(m);
    dfuType.attr("__str__") = nb::cpp_function(
        [](nb::handle member) {
            return fwflash::dfuTypeText(static_cast<fwflash::DfuType>(
                enumMemberValue(support::infoOf<fwflash::DfuType>(), member)));
        },
        nb::is_method(), nb::name("__str__"), nb::scope(placeOf(dfuType)));
    nb::enum_<fwflash::DfuHeader> dfuHeader = bindEnum<fwflash::DfuHeader>(m);
    dfuHeader.attr("__str__") = nb::cpp_function(
        [](nb::handle member) {
            return fwflash::headerKey(static_cast<fwflash::DfuHeader>(
                enumMemberValue(support::infoOf<fwflash::DfuHeader>(), member)));
        },
        nb::is_method(), nb::name("__str__"), nb::scope(placeOf(dfuHeader)));
    m.attr("_DFUH") = dfuHeader;
    m.attr("_IMAGE_KEY_BASE") = fwflash::imageKeyBaseSetting();
    m.attr("_TFTP_UPLOAD_TIME_LIMIT") = fwflash::kTftpUploadTimeLimit;
    // The kept image reaches Python as one bytes object.
    registerObjectType([](nb::handle) { return support::ObjectPtr(); },
                       [](const support::ObjectPtr& o) -> nb::object {
                           auto* image = dynamic_cast<const fwflash::ImageBytes*>(o.get());
                           if (!image) return {};
                           return nb::bytes(image->data().data(), image->data().size());
                       });

    m.def(
        "__parseScanedResult",
        [](nb::handle devList) {
            exactList(devList, "dev_list");
            support::List records = toValue(devList).resolved().asList();
            auto refill = [&] {
                nb::cast<nb::list>(devList).attr("__setitem__")(
                    nb::slice(nb::none(), nb::none(), nb::none()), toPython(Value(records)));
            };
            try {
                support::Map result = fwflash::parseScanedResult(records);
                refill();
                return toPython(Value(std::move(result)));
            } catch (...) {
                refill();
                throw;
            }
        },
        "dev_list"_a);
    m.def(
        "__findTargetDevice",
        [](nb::handle sn, nb::handle ip) {
            try {
                return toPython(fwflash::findTargetDevice(toValue(sn), toValue(ip)));
            } catch (const fwflash::ProcessExit& e) {
                endProcess(e);
            }
        },
        "target_sn"_a.none(), "target_ip"_a.none());
    m.def("__get_linux_distribution",
          [] { return toPython(Value(fwflash::linuxDistributionRecord())); });
    m.def(
        "getCurrentFirewall",
        [](nb::handle /*address*/) { return toPython(Value(fwflash::currentFirewall())); },
        nb::sig("def getCurrentFirewall(address: str = '127.0.0.1') -> dict[str, typing.Any]"),
        "address"_a.none() = "127.0.0.1",
        "Returns current firewall enable status or not, but only Ubuntu must giving root "
        "privileges\n\n"
        "Returns:\n    dict: firewall enable status");
    m.def(
        "__postDFUCheck",
        [](nb::handle ip, nb::handle ver, nb::handle waitS) {
            return fwflash::postDFUCheck(strOf(ip), toValue(ver), toValue(waitS));
        },
        "target_ip"_a.none(), "ver"_a.none(), "wait_s"_a.none().sig("10") = 10);
    m.def(
        "main",
        [](TextSequence argv) {
            try {
                return fwflash::updaterMain(argv.value);
            } catch (const fwflash::ProcessExit& e) {
                endProcess(e);
            }
        },
        "argv"_a);

    nb::class_<FwFlash> cls(
        m, "FwFlash", nb::dynamic_attr(),
        "Firmware update of one LAN device over TFTP.\n\n"
        "FwFlash(dfu_dev_info, comm_serv=None): dfu_dev_info is a dict with \"sn\", "
        "\"address\" (IPv4 text), \"dev_type\" (integer), \"in_dfu\" (device in boot-loader "
        "mode) and optionally \"hw_ver\", \"loader_ver\"; comm_serv the LinkHub used to reach "
        "the device (a new one when None).\n\n"
        "Steps: checkDFUHeader(image), setToDFUMode(commands), transmit(), waitAndVerify(); or "
        "processDFUInDFUMode(image) for a device already in boot-loader mode.");
    cls.def(
           "__init__",
           [](FwFlash* p, nb::handle info, nb::handle commServ) {
               auto made = makeFwFlash(info, commServ);
               new (p) FwFlash(std::move(*made));
           },
           nb::sig("def __init__(self, dfu_dev_info: dict[str, typing.Any], comm_serv: "
                   "quelvor.linkhub.LinkHub | None = None) -> None"),
           "dfu_dev_info"_a.none(), "comm_serv"_a.none() = nb::none())
        .def(
            "_FwFlash__upload_buffer_to_tftp",
            [](FwFlash& f, nb::handle client, nb::handle remote, nb::handle data,
               nb::handle timeout) {
                fwflash::UploadRequest req;
                nb::object opts = client.attr("options");
                if (!opts.is_none())
                    for (nb::handle k : Taken(opts)) {
                        nb::object v = opts[k];
                        req.options.emplace_back(strOf(k), strOf(v));
                    }
                std::string payload = bytesOf(data);
                req.host = utf8Of(client.attr("host"));
                const std::int64_t port = int64Of(client.attr("iport"), "iport");
                if (port < 0 || port > 65535) throw OverflowError("port must be 0-65535.");
                req.port = static_cast<std::uint16_t>(port);
                req.remoteName = strOf(remote);
                req.data = payload;
                req.timeout = realOf(timeout, {"_FwFlash__upload_buffer_to_tftp", "timeout"});
                f.uploadBuffer(std::move(req));
            },
            "client"_a.none(), "remote_filename"_a.none(), "data_bytes"_a.none(),
            "timeout"_a.none())
        .def(
            "_FwFlash__is_url", [](FwFlash&, nb::handle s) { return fwflash::isUrl(utf8Of(s)); },
            "string"_a.none())
        .def(
            "_FwFlash__download_file",
            [](FwFlash&, const std::string& url, nb::handle local) {
                fwflash::downloadToPath(url, fsPathOf(local));
            },
            "url"_a, "local_path"_a)
        .def(
            "_parseDFUFile",
            [](FwFlash& f, nb::handle path) { return f.parseDFUFile(exactText(path, "img_path")); },
            "img_path"_a.none())
        .def(
            "getParsedHeader",
            [](nb::handle h) { return readSlot(self(h).dfuStruct_)[nb::str("header")]; },
            nb::sig("def getParsedHeader(self) -> dict[str, typing.Any]"),
            "Get the parsed header information from the last parsed DFU file.\n\n"
            "Call checkDFUHeader first.")
        .def(
            "checkDFUHeader",
            [](FwFlash& f, nb::handle path) {
                return f.checkDFUHeader(exactText(path, "image_path"));
            },
            nb::sig("def checkDFUHeader(self, image_path: str) -> quelvor.commonkit.RetType"),
            "image_path"_a.none(),
            "Check if the DFU file is valid and return its header information")
        .def(
            "setToDFUMode",
            [](FwFlash& f, nb::handle cmds, nb::handle rebootTime) {
                exactList(cmds, "cmd_list");
                // The wait is read when the core asks for it, once the device is connected (a
                // failed connection ends the call whatever it holds), as time.sleep takes a
                // length: a float, or an integer by its __index__ (a numpy integer); anything
                // else goes on for the core to refuse.
                return toPython(f.setToDFUMode(toValue(cmds).resolved().asList(), [rebootTime] {
                    GilAcquire gil;
                    return numberOrValue(rebootTime, ByFloat::No);
                }));
            },
            nb::sig("def setToDFUMode(self, cmd_list: list[str], reboot_time: float | "
                    "typing.SupportsIndex = 8) -> quelvor.commonkit.VER | str | None"),
            "cmd_list"_a.none(), "reboot_time"_a.none() = 8,
            "Connects to the device and sends the commands of cmd_list that switch it to "
            "boot-loader mode, then waits reboot_time seconds (the image header's reboot_time "
            "where the kept image gives one). Returns the firmware version read before the "
            "switch (VER), the empty text when the list holds no version query, or None when "
            "the connection fails, whatever the wait. Once connected, a wait that cannot be "
            "slept closes the connection and raises before anything is sent, as time.sleep "
            "raises (TypeError for no number, ValueError for a negative one, OverflowError for "
            "one too long).")
        .def(
            "transmit",
            [](FwFlash& f, nb::handle check, nb::handle timeout) {
                // A bytes object the object holds is uploaded in place; the local reference
                // keeps it alive while the upload runs without the interpreter's lock.
                std::optional<nb::object> image = keptPyImage(f);
                std::optional<std::string_view> view;
                if (image)
                    view =
                        std::string_view(PyBytes_AS_STRING(image->ptr()),
                                         static_cast<std::size_t>(PyBytes_GET_SIZE(image->ptr())));
                return f.transmit(truth(check), toValue(timeout), view);
            },
            nb::sig("def transmit(self, check_firewall: bool = True, timeout: float = 14) -> "
                    "quelvor.commonkit.RetType"),
            "check_firewall"_a.none() = true, "timeout"_a.none() = 14,
            "Uploads the checked image to the device over TFTP; timeout: seconds per block. "
            "check_firewall: the local firewall state is asked and named in a failure message. "
            "Returns OK (no RetData) after a complete upload, else ERROR_DFU_TRANSMIT.")
        .def(
            "waitAndVerify",
            [](FwFlash& f, nb::handle before, nb::handle waitS) {
                std::int64_t w = truncatedInt64Of(waitS, Arg::declared("wait_s"));
                return f.waitAndVerify(keepValue(before), w);
            },
            nb::sig("def waitAndVerify(self, fw_ver_before: object = None, wait_s: int = 12) -> "
                    "quelvor.commonkit.RetType"),
            "fw_ver_before"_a.none() = nb::none(), "wait_s"_a.none() = 12,
            "Waits up to wait_s seconds for the device to come back and reads its firmware "
            "version. RetData (OK): the new version (VER); ERROR when the device does not answer "
            "or the version is not the image's. fw_ver_before is only logged.")
        .def(
            "processDFUInDFUMode",
            [](FwFlash& f, nb::handle path, nb::handle before) {
                return f.processDFUInDFUMode(exactText(path, "image_path"), keepValue(before));
            },
            nb::sig("def processDFUInDFUMode(self, image_path: str, fw_ver_before: object = None) "
                    "-> quelvor.commonkit.RetType"),
            "image_path"_a.none(), "fw_ver_before"_a.none() = nb::none(),
            "Updates a device that is already in boot-loader mode: checks the image, transmits "
            "it and verifies the new version (as waitAndVerify). Returns ERROR when the device "
            "was not seen in boot-loader mode, else the first failing step's result or the "
            "verification's.")
        .def_prop_ro(
            "_FwFlash__sn", [](FwFlash& f) { return toPython(f.sn_); },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__sn"))
        .def_prop_ro(
            "_FwFlash__address", [](FwFlash& f) { return toPython(f.address_); },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__address"))
        .def_prop_ro(
            "_FwFlash__devtype", [](FwFlash& f) { return toPython(f.devtype_); },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__devtype"))
        .def_prop_ro(
            "_FwFlash__in_dfu", [](FwFlash& f) { return f.inDfu_; },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__in_dfu"))
        .def_prop_ro(
            "_FwFlash__hw_ver", [](FwFlash& f) { return verOrNone(f.hwVer_); },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__hw_ver"))
        .def_prop_ro(
            "_FwFlash__loader_ver", [](FwFlash& f) { return verOrNone(f.loaderVer_); },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__loader_ver"))
        .def_prop_ro(
            "_FwFlash__comm_serv",
            [](FwFlash& f) -> nb::object {
                auto py = std::dynamic_pointer_cast<PyLinkService>(f.commServ_);
                return py ? py->object() : nb::none();
            },
            QUELVOR_ACCESSORS(FwFlash, "_FwFlash__comm_serv"))
        .def_prop_rw(
            "_image_data", &imageDataOf,
            [](FwFlash& f, nb::handle v) { f.imageData_ = keepValue(v); },
            QUELVOR_ACCESSORS(FwFlash, "_image_data"), nb::arg("value").none())
        .def_prop_rw(
            "_bin_path", [](FwFlash& f) { return readSlot(f.binPath_); },
            [](FwFlash& f, nb::handle v) { f.binPath_ = keepValue(v); },
            QUELVOR_ACCESSORS(FwFlash, "_bin_path"), nb::arg("value").none())
        .def_prop_rw(
            "_dfu_struct", [](FwFlash& f) { return readSlot(f.dfuStruct_); },
            [](FwFlash& f, nb::handle v) { f.dfuStruct_ = keepValue(v); },
            QUELVOR_ACCESSORS(FwFlash, "_dfu_struct"), nb::arg("value").none());
}

void bindFwflashTesting(nb::module_& m) {
    // The updater's LAN scan answers with this callable's result (a RetType); None restores it.
    m.def(
        "set_fwflash_scan",
        [](nb::handle fn) {
            if (fn.is_none()) {
                fwflash::setScanOverride(std::nullopt);
                return;
            }
            auto f = std::make_shared<HeldCallable>(fn);
            fwflash::setScanOverride([f]() {
                GilAcquire gil;
                return resultOf(f->fn());
            });
        },
        "fn"_a.none());
    // Firewall tools answer through callable(argv, timeout) -> (status, stdout bytes).
    m.def(
        "set_firewall_runner",
        [](nb::handle fn) {
            if (fn.is_none()) {
                fwflash::setCommandRunnerOverride(std::nullopt);
                return;
            }
            auto f = std::make_shared<HeldCallable>(fn);
            fwflash::setCommandRunnerOverride(
                [f](const std::vector<std::string>& argv, double timeout) {
                    GilAcquire gil;
                    nb::tuple r = nb::cast<nb::tuple>(f->fn(nb::cast(argv), timeout));
                    return fwflash::CommandOutput{intArg(r[0]), bytesOf(r[1])};
                });
        },
        "fn"_a.none());
    m.def(
        "set_os_release_paths",
        [](std::optional<std::vector<std::string>> paths) {
            fwflash::setOsReleasePathsOverride(std::move(paths));
        },
        "paths"_a.none());
    m.def(
        "set_ufw_conf_path",
        [](std::optional<std::string> path) { fwflash::setUfwConfPathOverride(std::move(path)); },
        "path"_a.none());
    // The URL download with its limits: the bytes fetched (the temporary file is gone after).
    m.def(
        "download_limited",
        [](const std::string& url, double timeout, std::size_t maxBytes) {
            auto file = fwflash::downloadToTemp(url, ".bin", timeout, maxBytes);
            std::string data = support::readFile(support::pathFromUtf8(file->path()), maxBytes);
            return nb::make_tuple(nb::bytes(data.data(), data.size()), file->path());
        },
        "url"_a, "timeout"_a, "max_bytes"_a);
    // The library's command runner itself, for its own tests.
    m.def(
        "run_command",
        [](std::vector<std::string> argv, double timeout) {
            auto r = fwflash::runCommand(argv, timeout);
            return nb::make_tuple(r.status, nb::bytes(r.out.data(), r.out.size()));
        },
        "argv"_a, "timeout"_a);
    // One upload with the library's TFTP client: (blocks, retransmissions, block size).
    m.def(
        "tftp_upload",
        [](const std::string& host, int port,
           std::vector<std::pair<std::string, std::string>> options, const std::string& name,
           nb::bytes data, double timeout) {
            fwflash::TftpClient c(host, static_cast<std::uint16_t>(port), std::move(options));
            std::string payload(data.c_str(), data.size());
            fwflash::TftpUploadStats s = c.upload(name, payload, timeout);
            return nb::make_tuple(s.blocks, s.retransmissions, s.blockSize);
        },
        "host"_a, "port"_a, "options"_a, "name"_a, "data"_a, "timeout"_a);
}

}  // namespace quelvor::bindings
