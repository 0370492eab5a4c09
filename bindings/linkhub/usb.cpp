// The USB scanner, the USB-to-SPI connection and their enumerations.
#include "linkhub/common.h"
#include "linkhub/usb_conn.h"
#include "linkhub/usb_scanner.h"

namespace quelvor::bindings {

using linkhub::_SPIRet;
using linkhub::_SPITracSeq;
using linkhub::_USBConn;
using linkhub::_USBScanner;
using linkhub::DevConnection;
using linkhub::DevScanner;
using support::Value;

namespace {

// The bytes of a bytes or bytearray argument; TypeError otherwise.
std::string byteArg(nb::handle h, const char* func, const char* arg) {
    PyObject* o = h.ptr();
    if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o));
    if (PyByteArray_Check(o)) return std::string(PyByteArray_AS_STRING(o), PyByteArray_GET_SIZE(o));
    throw TypeError(std::string(func) + "() argument '" + arg +
                    "' must be bytes or bytearray, not " + typeName(h));
}

nb::list recordList(const DevScanner& s) {
    nb::list out;
    for (const auto& r : s.recvQueue()) out.append(nb::str(r.c_str(), r.size()));
    return out;
}

}  // namespace

QUELVOR_BIND(order::linkhubImpl, "linkhub") {
    bindEnum<_SPITracSeq>(m, "SPI tranaction flow.");
    bindEnum<_SPIRet>(m, "SPI return code from device.");

    nb::class_<_USBScanner, DevScanner>(m, "_USBScanner")
        .def(nb::init<>())
        .def("scan", [](_USBScanner& s) { return s.scan(); })
        .def_prop_ro("_recv_queue", &recordList);

    nb::object seqOriginal = pyEnumMember(support::infoOf<_SPITracSeq>(), 0);
    nb::class_<_USBConn, DevConnection>(m, "_USBConn")
        .def(nb::init<std::string>(), "sn"_a = "")
        .def("initConnection", &_USBConn::initConnection)
        .def("getConnAvailable", [](_USBConn& c) { return optionalBool(c.getConnAvailable()); })
        .def(
            "setConnTimeout", [](_USBConn& c, nb::handle t) { c.setConnTimeout(toValue(t)); },
            "timeout"_a.none() = nb::none())
        .def(
            "sendCmd",
            [](_USBConn& c, nb::handle cmd, nb::handle rspType, nb::handle user_delay) {
                return c.sendCmd(keepValue(cmd), toValue(rspType), toValue(user_delay));
            },
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0.01)
        .def("closeConnection", &_USBConn::closeConnection)
        .def_rw("_usb_serial", &_USBConn::_usb_serial)
        .def_prop_ro("_USBConn__UsbReady",
                     [](const _USBConn& c) { return optionalBool(c.usbReady()); })
        .def(
            "_USBConn__checkReadback",
            [](_USBConn& c, nb::handle readback, nb::handle cmd_id) {
                return c.__checkReadback(toValue(readback), toValue(cmd_id));
            },
            "readback"_a.none(), "cmd_id"_a.none() = nb::none())
        .def(
            "_USBConn__dumpBytesArray",
            [](_USBConn& c, nb::handle byte_array, nb::handle seq) {
                std::string bytes = byteArg(byte_array, "__dumpBytesArray", "byte_array");
                auto step = toEnum<_SPITracSeq>(seq, "__dumpBytesArray", "seq");
                return toPython(Value(c.__dumpBytesArray(bytes, step)));
            },
            "byte_array"_a.none(), "seq"_a.none() = seqOriginal);
}

}  // namespace quelvor::bindings
