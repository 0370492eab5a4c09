// gateload: FpgaTool, the FPGA programming client, with its module constants and image key
// setting. A caller's connection object is used through its sendCmd, sendRawBytes and
// recvRawBytes (the library's _TCPConn directly); the tool's own link is a _TCPConn.
#include <Python.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "fwflash/digest.h"
#include "gateload/fpga_tool.h"
#include "linkhub/common.h"
#include "support/typecheck.h"

namespace quelvor::bindings {

using gateload::FpgaTool;
using support::Value;

namespace {

// Python exceptions of ordinary kind raised by a script's connection become core errors of the
// same kind, so the flow's own error handling sees them; interruptions pass unchanged.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        std::string msg = nb::cast<std::string>(nb::str(e.value()));
        PyErrorKind kind = PyErrorKind::Exception;
        if (e.matches(PyExc_AttributeError))
            kind = PyErrorKind::AttributeError;
        else if (e.matches(PyExc_TypeError))
            kind = PyErrorKind::TypeError;
        else if (e.matches(PyExc_ValueError))
            kind = PyErrorKind::ValueError;
        else if (e.matches(PyExc_KeyError))
            kind = PyErrorKind::KeyError;
        else if (e.matches(PyExc_OSError))
            kind = PyErrorKind::OSError;
        throw Error(kind, msg);
    }
}

class PyFpgaLink : public gateload::FpgaLink {
public:
    explicit PyFpgaLink(nb::handle obj) : obj_(nb::borrow(obj)) {}
    ~PyFpgaLink() override { releaseObject(obj_); }
    Value exchange(std::string_view frame) override {
        GilAcquire gil;
        return guarded([&] {
            nb::object kind = pyEnumMember(support::infoOf<commonkit::RspType>(),
                                           static_cast<std::int64_t>(commonkit::RspType::RSP_LIST));
            nb::object r = obj_.attr("sendCmd")(nb::bytes(frame.data(), frame.size()), kind);
            return toValue(r.attr("RetData"));
        });
    }
    void sendRawBytes(std::string_view frame) override {
        GilAcquire gil;
        guarded([&] { obj_.attr("sendRawBytes")(nb::bytes(frame.data(), frame.size())); });
    }
    std::string recvRawBytes(const Value& size) override {
        GilAcquire gil;
        return guarded([&] {
            nb::object data = obj_.attr("recvRawBytes")(toPython(size));
            if (!PyBytes_Check(data.ptr())) throw TypeError("recvRawBytes() must give bytes");
            return std::string(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()));
        });
    }
    void closeConnection() override {
        GilAcquire gil;
        guarded([&] { obj_.attr("closeConnection")(); });
    }

private:
    nb::object obj_;
};

// FpgaTool with the Python objects a script sees on it.
struct PyFpgaTool : FpgaTool {
    using FpgaTool::FpgaTool;
    nb::object connObj;
    nb::object callback;
};

// The library's own TCP link, not a script's subclass of it (whose overrides must be called).
bool isPlainTcpConn(nb::handle h) {
    return h.type().is(nb::type<linkhub::TcpConn>());
}

std::int64_t deviceTypeArg(nb::handle h) {
    return wholeNumber(h, "device_type");
}

Value cmdArg(nb::handle h) {
    if (PyBytes_Check(h.ptr()))
        return Value::bytes(std::string(PyBytes_AS_STRING(h.ptr()), PyBytes_GET_SIZE(h.ptr())));
    return Value(nb::cast<std::string>(nb::str(h)));
}

std::string cmdBytes(nb::handle cmd) {
    if (PyBytes_Check(cmd.ptr()))
        return std::string(PyBytes_AS_STRING(cmd.ptr()), PyBytes_GET_SIZE(cmd.ptr()));
    if (PyUnicode_Check(cmd.ptr())) return nb::cast<std::string>(cmd);
    throw AttributeError("'" + typeName(cmd) + "' object has no attribute 'encode'");
}

nb::object out(const Value& v) {
    return toPython(v);
}

// A setting of the loaded gateload module as it stands now (a script may have changed it),
// or the extension's value before that module is loaded.
nb::object moduleSetting(const char* name) {
    nb::object mod = nb::module_::import_("sys").attr("modules").attr("get")("quelvor.gateload");
    if (mod.is_none() || !nb::hasattr(mod, name))
        mod = nb::module_::import_("quelvor._native.gateload");
    return mod.attr(name);
}

void init(PyFpgaTool* p, nb::handle connection, nb::handle address, nb::handle port) {
    if (!address.is_none() && !PyUnicode_Check(address.ptr()))
        wrongType("address", "Optional[str]", address);
    if (!PyLong_Check(port.ptr())) wrongType("port", "int", port);
    if (!connection.is_none()) {
        std::shared_ptr<linkhub::TcpConn> tcp;
        gateload::FpgaLinkPtr link;
        if (isPlainTcpConn(connection) && nb::try_cast(connection, tcp, false) && tcp)
            link = gateload::tcpLinkOf(tcp);
        else
            link = std::make_shared<PyFpgaLink>(connection);
        new (p) PyFpgaTool(link, false);
        p->connObj = nb::borrow(connection);
    } else {
        if (address.is_none()) throw ValueError("Either connection or address must be provided");
        std::string addr = nb::cast<std::string>(address);
        int portNo = nb::cast<int>(port);
        gateload::FpgaLinkPtr link;
        try {
            link = gateload::openTcpLink(addr, portNo);
        } catch (const gateload::ConnectFailed& e) {
            PyErr_SetString(PyExc_ConnectionError, e.message.c_str());
            throw nb::python_error();
        }
        new (p) PyFpgaTool(link, true);
        p->connObj = nb::cast(gateload::tcpConnOf(link));
    }
    p->callback = nb::none();
    p->progress = [p](const char* phase, std::int64_t done, std::int64_t total) {
        if (!p->callback.is_valid() || p->callback.is_none()) return;  // no lock needed to see that
        GilAcquire gil;
        if (p->callback.is_valid() && truth(p->callback)) p->callback(phase, done, total);
    };
    p->imageKeyBase = [] {
        GilAcquire gil;
        nb::object key = moduleSetting("_IMAGE_KEY_BASE");
        if (!PyUnicode_Check(key.ptr())) throw ValueError("the image key setting must be a text");
        return nb::cast<std::string>(key);
    };
    p->deviceSupported = [](std::int64_t deviceType) {
        GilAcquire gil;
        nb::object whitelist = moduleSetting("_DEVICE_WHITELIST");
        int found = PySequence_Contains(whitelist.ptr(), nb::int_(deviceType).ptr());
        if (found < 0) throw nb::python_error();
        return found == 1;
    };
    p->fpgaVerMinDev32 = [] {
        GilAcquire gil;
        return nb::cast<std::string>(nb::str(moduleSetting("_FPGA_VER_MIN_DEV32")));
    };
    p->fpgaFwVerMin = [] {
        GilAcquire gil;
        return nb::cast<std::string>(nb::str(moduleSetting("_FPGA_FW_VER_MIN")));
    };
}

}  // namespace

void bindGateload(nb::module_& m) {
    m.attr("_RECV_SIZE") = gateload::kRecvSize;
    m.attr("_FPGA_FW_VER_MIN") = gateload::kFpgaFwVerMin;
    m.attr("_FPGA_VER_MIN_DEV28") = gateload::kFpgaVerMinDev28;
    m.attr("_FPGA_VER_MIN_DEV32") = gateload::kFpgaVerMinDev32;
    m.attr("_IMAGE_KEY_BASE") = fwflash::imageKeyBaseSetting();

    nb::class_<PyFpgaTool> cls(m, "FpgaTool", nb::dynamic_attr());
    cls.def("__init__", &init, "connection"_a.none() = nb::none(), "address"_a.none() = nb::none(),
            "port"_a.none() = 5025, "Initialize the FPGA tool.")
        .def(
            "_getRecv",
            [](PyFpgaTool& t, nb::handle logPrint, nb::handle size, nb::handle isdecode) {
                return out(t.getRecv(truth(logPrint), toValue(size), truth(isdecode)));
            },
            "log_print"_a.none() = false, "size"_a.none() = gateload::kRecvSize,
            "isdecode"_a.none() = true, "Receive data from the FPGA.")
        .def(
            "_sendCmd",
            [](PyFpgaTool& t, nb::handle cmd, nb::handle logPrint, nb::handle size,
               nb::handle isdecode) {
                return out(
                    t.sendCmd(cmdBytes(cmd), truth(logPrint), toValue(size), truth(isdecode)));
            },
            "cmd"_a.none(), "log_print"_a.none() = false, "size"_a.none() = gateload::kRecvSize,
            "isdecode"_a.none() = true, "Send a command to the FPGA and receive the response.");
    struct Simple {
        const char* name;
        const char* word;
        const char* doc;
    };
    for (const Simple& s :
         {Simple{"_fpgaCtrlInit", "FPGA_CTRL_INIT", "Initialize the FPGA control."},
          Simple{"_fpgaGetId", "FPGA_GET_ID", "Get the FPGA ID."},
          Simple{"_fpgaGetVersion", "GET_FPGA_VER", "Get the FPGA version."},
          Simple{"_fpgaDone", "FPGA_DONE", "Mark the FPGA programming as done."},
          Simple{"_fpgaRefresh", "FPGA_REFRESH", "Refresh the FPGA."},
          Simple{"_fpgaReinit", "REINIT_RF_MODULE", "Reinitialize the FPGA and FW."},
          Simple{"_fpgaGetInfo", "GET_FE_INFO", "Get the FPGA information."},
          Simple{"_fpgaGetControlFwVer", "GET_FW_VER", "Get the FPGA control firmware version."},
          Simple{"_fpgaGetSerialNumber", "GET_SN", "Get the FPGA serial number."}}) {
        std::string word = s.word;
        cls.def(s.name, [word](PyFpgaTool& t) { return out(t.simple(word.c_str())); }, s.doc);
    }
    struct WithArg {
        const char* name;
        const char* word;
        const char* arg;
        const char* doc;
    };
    for (const WithArg& s :
         {WithArg{"_fpgaCfgMode", "FPGA_CFG_MODE ", "mode", "Configure the FPGA mode."},
          WithArg{"_fpgaErase", "FPGA_ERASE ", "erase_bits", "Erase the FPGA memory."},
          WithArg{"_fpgaRstPagePtr", "FPGA_RST_PAGE_PTR ", "section",
                  "Reset the FPGA page pointer."}}) {
        std::string word = s.word;
        cls.def(
            s.name,
            [word](PyFpgaTool& t, nb::handle a) {
                return out(t.sendWithArg(word.c_str(), cmdArg(a)));
            },
            nb::arg(s.arg).none(), s.doc);
    }
    cls.def(
           "_fpgaProgram",
           [](PyFpgaTool& t, nb::handle block) {
               if (!PyBytes_Check(block.ptr())) wrongType("data_block", "bytes", block);
               return t.fpgaProgram(
                   std::string_view(PyBytes_AS_STRING(block.ptr()), PyBytes_GET_SIZE(block.ptr())));
           },
           "data_block"_a.none(), "Program the FPGA with the given data block.")
        .def(
            "_fpgaRead",
            [](PyFpgaTool& t) {
                std::string d = t.fpgaRead();
                return nb::bytes(d.data(), d.size());
            },
            "Read data from the FPGA.")
        .def(
            "_fpgaProgramFile",
            [](PyFpgaTool& t, nb::handle path, nb::handle type) {
                std::string p = exactText(path, "image_path");
                return t.programFile(p, deviceTypeArg(type));
            },
            "image_path"_a.none(), "device_type"_a.none() = 32,
            "Process FPGA update with the given image path.")
        .def(
            "_checkUpdateFile",
            [](PyFpgaTool& t, nb::handle path) {
                return t.checkUpdateFile(exactText(path, "image_path"));
            },
            "image_path"_a.none(), "Check if the update file is valid.")
        .def(
            "_checkFileHeader",
            [](PyFpgaTool& t, nb::handle path) {
                return t.checkFileHeader(exactText(path, "image_path"));
            },
            "image_path"_a.none())
        .def("_checkControlFwVersion", &FpgaTool::checkControlFwVersion,
             "Check if the control firmware version is compatible.")
        .def(
            "initFpga",
            [](PyFpgaTool& t, nb::handle type, nb::handle disable) {
                return t.initFpga(deviceTypeArg(type), truth(disable));
            },
            "device_type"_a.none(), "disable_fw_check"_a.none() = false,
            "Initialize FPGA.\n\nArgs:\n    device_type: The type of the FPGA device.\n"
            "    disable_fw_check: If True, skip firmware version check.\n\nReturns:\n"
            "    RetType: dict of success, error_message, device_count, device_info, fpga_id and "
            "fw_version")
        .def(
            "set_progress_callback",
            [](PyFpgaTool& t, nb::handle cb) { t.callback = nb::borrow(cb); }, "callback"_a.none(),
            "Set progress callback function.\n\nArgs:\n    callback: The callback function to be "
            "called on progress updates.")
        .def(
            "processFpgaUpdate",
            [](PyFpgaTool& t, nb::handle path, nb::handle type) {
                std::optional<std::string> p;
                if (!path.is_none()) p = exactText(path, "image_path");
                return t.processFpgaUpdate(p, deviceTypeArg(type));
            },
            "image_path"_a.none() = nb::none(), "device_type"_a.none() = 32,
            "Process FPGA update with the given image path.\n\nArgs:\n"
            "    image_path: The path to the FPGA image file.\n"
            "    device_type: The type of the device (default is 32).\n\nReturns:\n"
            "    RetType: RetData is a dict of 'success': bool, 'error_message': str, "
            "'fw_version': str")
        .def("disconnect", &FpgaTool::disconnect, "Close the connection and clean up.")
        .def_prop_rw(
            "_conn", [](PyFpgaTool& t) { return t.connObj; },
            [](PyFpgaTool& t, nb::handle c) {
                std::shared_ptr<linkhub::TcpConn> tcp;
                t.connObj = nb::borrow(c);
                if (c.is_none())
                    t.conn_ = nullptr;
                else if (isPlainTcpConn(c) && nb::try_cast(c, tcp, false) && tcp)
                    t.conn_ = gateload::tcpLinkOf(tcp);
                else
                    t.conn_ = std::make_shared<PyFpgaLink>(c);
            },
            nb::arg("value").none())
        .def_prop_rw(
            "_owns_conn", [](PyFpgaTool& t) { return t.ownsConn_; },
            [](PyFpgaTool& t, nb::handle v) { t.ownsConn_ = truth(v); }, nb::arg("value").none())
        .def_prop_rw(
            "progress_callback", [](PyFpgaTool& t) { return t.callback; },
            [](PyFpgaTool& t, nb::handle v) { t.callback = nb::borrow(v); },
            nb::arg("value").none());
    nb::list whitelist;
    for (auto t : gateload::kDeviceWhitelist) whitelist.append(t);
    m.attr("_DEVICE_WHITELIST") = whitelist;
}

}  // namespace quelvor::bindings
