// The USB scanner, the USB-to-SPI connection and their enumerations.
#include <functional>
#include <memory>

#include "linkhub/common.h"
#include "linkhub/usb_conn.h"
#include "linkhub/usb_scanner.h"
#include "support/pytext.h"

namespace quelvor::bindings {

using linkhub::DevConnection;
using linkhub::DevScanner;
using linkhub::SpiRet;
using linkhub::SpiTracSeq;
using linkhub::UsbConn;
using linkhub::UsbScanner;
using support::Value;
namespace spi = io::spi;

namespace {

// The bytes of a bytes or bytearray argument; TypeError otherwise.
std::string byteArg(nb::handle h, const char* func, const char* arg) {
    // bytes and bytearray, including their subclasses, are both copied into a std::string, so the
    // caller's object can change afterwards without effect.
    PyObject* o = h.ptr();
    if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o));
    if (PyByteArray_Check(o)) return std::string(PyByteArray_AS_STRING(o), PyByteArray_GET_SIZE(o));
    // The message names the function and the argument, in the form of Python's own argument
    // errors.
    throw TypeError(std::string(func) + "() argument '" + arg +
                    "' must be bytes or bytearray, not " + typeName(h));
}

// Every read builds a fresh list of str copies, so editing the returned list leaves the scanner's
// queue unchanged. Assigning _recv_queue is how the queue is replaced.
nb::list recordList(const DevScanner& s) {
    nb::list out;
    // The length is passed, so a record is decoded whole rather than cut at a zero byte.
    for (const auto& r : s.recvQueue()) out.append(nb::str(r.c_str(), r.size()));
    return out;
}

// A read-only view of a connection's opened bridge (_USBConn__comm). It holds the bridge weakly,
// so a script that keeps it never keeps the bridge open: one that its connection released shows
// as closed.
class BridgeDeviceView {
public:
    // d must not be null. The serial is copied here so it stays readable after the bridge has been
    // released.
    explicit BridgeDeviceView(const std::shared_ptr<const spi::BridgeDevice>& d)
        : device_(d), id_(d.get()), serial_(d->serial()) {}

    const std::string& serial() const { return serial_; }
    bool isOpen() const {
        auto d = device_.lock();
        return d && d->isOpen();
    }
    std::string repr() const {
        return "<_BridgeDeviceView serial=" + support::strRepr(serial_) +
               (isOpen() ? ", open>" : ", closed>");
    }
    // Two views are equal when their weak pointers share an owner. owner_before still works after
    // the bridge has expired, so equality holds for closed views too.
    bool same(const BridgeDeviceView& o) const {
        return !device_.owner_before(o.device_) && !o.device_.owner_before(device_);
    }
    // Hashing the address stored at construction keeps __hash__ working after expiry, when device_
    // can no longer be locked.
    std::size_t hash() const { return std::hash<const void*>()(id_); }

private:
    std::weak_ptr<const spi::BridgeDevice> device_;
    const void* id_;  // identity only, never dereferenced
    std::string serial_;
};

}  // namespace

void bindLinkhubUsb(nb::module_& m) {
    bindEnum<SpiTracSeq>(m, "SPI tranaction flow.");
    bindEnum<SpiRet>(m, "SPI return code from device.");

    nb::class_<UsbScanner, DevScanner>(m, "_USBScanner")
        .def(nb::init<>())
        .def("scan", [](UsbScanner& s) { return s.scan(); })
        .def_prop_rw(
            "_recv_queue", &recordList,
            [](UsbScanner& s, TextSequence records) { s.setRecvQueue(std::move(records.value)); },
            QUELVOR_ACCESSORS(UsbScanner, "_recv_queue"));

    // The loaded bridge library; its text form is that of the scan's "Importing: %s" line.
    nb::class_<spi::BridgeLibrary>(m, "_BridgeLibraryView")
        .def("__repr__", &spi::BridgeLibrary::text)
        .def("__str__", &spi::BridgeLibrary::text);

    // __hash__ is bound next to bindEquality's comparison, which makes views usable in sets and as
    // dict keys.
    nb::class_<BridgeDeviceView> bridgeView(m, "_BridgeDeviceView");
    bridgeView
        .def_prop_ro("serial", &BridgeDeviceView::serial,
                     QUELVOR_ACCESSORS(BridgeDeviceView, "serial"))
        .def_prop_ro("is_open", &BridgeDeviceView::isOpen,
                     QUELVOR_ACCESSORS(BridgeDeviceView, "is_open"))
        .def("__repr__", &BridgeDeviceView::repr);
    bindEquality(bridgeView);
    bridgeView.def("__hash__", &BridgeDeviceView::hash);

    // The member at index 0 of SpiTracSeq is looked up once, here, and becomes the default seq of
    // __dumpBytesArray.
    nb::object seqOriginal = pyEnumMember(support::infoOf<SpiTracSeq>(), 0);
    nb::class_<UsbConn, DevConnection>(m, "_USBConn")
        .def(nb::init<std::string>(), "sn"_a.sig("''") = "")
        .def("initConnection", &UsbConn::initConnection)
        .def("getConnAvailable", [](UsbConn& c) { return optionalBool(c.getConnAvailable()); })
        .def(
            "setConnTimeout", [](UsbConn& c, nb::handle t) { c.setConnTimeout(toValue(t)); },
            nb::sig("def setConnTimeout(self, timeout: float | None = None) -> None"),
            "timeout"_a.none() = nb::none())
        .def(
            "sendCmd",
            [](UsbConn& c, nb::handle cmd, nb::handle rspType, nb::handle user_delay) {
                return c.sendCmd(keepValue(cmd), toValue(rspType), toValue(user_delay));
            },
            nb::sig("def sendCmd(self, cmd: bytes, rspType: quelvor.commonkit._RspType = "
                    "quelvor.commonkit._RspType.RSP_NONE, "
                    "user_delay: float = 0.01) -> quelvor.commonkit.RetType"),
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0.01)
        .def("closeConnection", &UsbConn::closeConnection)
        .def_rw("_usb_serial", &UsbConn::usbSerial_, QUELVOR_ACCESSORS(UsbConn, "_usb_serial"))
        .def_prop_ro(
            "_USBConn__UsbReady", [](const UsbConn& c) { return optionalBool(c.usbReady()); },
            QUELVOR_ACCESSORS(UsbConn, "_USBConn__UsbReady"))
        .def_prop_ro(
            "_USBConn__comm",
            [](const UsbConn& c) -> nb::object {
                // With no opened bridge the property is None. Otherwise each read gives a new weak
                // view, so keeping it never keeps the bridge open.
                auto d = c.bridgeDevice();
                if (!d) return nb::none();
                return nb::cast(BridgeDeviceView(d));
            },
            QUELVOR_ACCESSORS(UsbConn, "_USBConn__comm"))
        .def_prop_ro(
            "_USBConn__ft4222", [](const UsbConn& c) { return c.ft4222(); },
            QUELVOR_ACCESSORS(UsbConn, "_USBConn__ft4222"))
        // Not set when the library is missing, so reading it raises AttributeError.
        .def_prop_ro(
            "_USBConn__module_path",
            [](const UsbConn& c) {
                auto lib = c.modulePath();
                if (!lib)
                    throw AttributeError(
                        "'_USBConn' object has no attribute '_USBConn__module_path'");
                return lib;
            },
            QUELVOR_ACCESSORS(UsbConn, "_USBConn__module_path"))
        .def(
            "_USBConn__checkReadback",
            [](UsbConn& c, nb::handle readback, nb::handle cmd_id) {
                // cmd_id defaults to None, which the signature shows literally. Both arguments are
                // converted by toValue before the check.
                return c.checkReadback(toValue(readback), toValue(cmd_id));
            },
            "readback"_a.none(), "cmd_id"_a.none().sig("None") = nb::none())
        .def(
            "_USBConn__dumpBytesArray",
            [](UsbConn& c, nb::handle byte_array, nb::handle seq) {
                // byte_array is converted before seq, so when both are bad the error is about
                // byte_array. Both messages use the unmangled name __dumpBytesArray.
                std::string bytes = byteArg(byte_array, "__dumpBytesArray", "byte_array");
                auto step = toEnum<SpiTracSeq>(seq, "__dumpBytesArray", "seq");
                return toPython(Value(c.dumpBytesArray(bytes, step)));
            },
            "byte_array"_a.none(), "seq"_a.none().sig("_SPITracSeq.SEQ_ORIGINAL") = seqOriginal);
}

}  // namespace quelvor::bindings
