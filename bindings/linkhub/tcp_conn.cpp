// _TCPConn, the TCP link to a LAN device, and its private test hooks.
#include "linkhub/tcp_conn.h"

#include <Python.h>
#include <nanobind/stl/tuple.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "framing/reply.h"
#include "linkhub/common.h"
#include "support/doc_texts.h"

namespace quelvor::bindings {

using io::TcpSocket;
using linkhub::TcpConn;
using support::Value;

namespace {

// Defaults of the _TCPConn constructor. The same two values are written out again in its nb::sig
// text below, so a change here must be made there too.
constexpr int kDefaultPort = 5025;
constexpr const char* kDefaultAddress = "192.168.1.10";

// \N{name} escapes take Python's own Unicode name database, aliases included.
std::optional<char32_t> lookupUnicodeName(std::string_view name) {
    // Once the interpreter has shut down, no lookup can run, so a named escape then counts as an
    // unknown name and Python is never touched.
    if (!pythonAlive()) return std::nullopt;
    GilAcquire gil;
    // The module is imported on every call. After the first import, import_ finds it in Python's
    // module cache.
    nb::object lookup = nb::module_::import_("unicodedata").attr("lookup");
    // PyObject_CallOneArg returns a new reference, or null with an exception set. steal takes that
    // reference, so a failed call leaves found invalid rather than raising here.
    nb::object found =
        nb::steal(PyObject_CallOneArg(lookup.ptr(), nb::str(name.data(), name.size()).ptr()));
    if (!found.is_valid()) {
        // Only a KeyError means the name is unknown. Any other pending exception is raised on to
        // the caller as a Python error.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
        // The KeyError is cleared so that returning nullopt leaves no pending exception behind.
        PyErr_Clear();
        return std::nullopt;
    }
    // A named sequence (several characters) is no character name.
    if (PyUnicode_GetLength(found.ptr()) != 1) return std::nullopt;
    // The length was just checked to be 1, so index 0 is the whole result and its code point is
    // returned.
    return static_cast<char32_t>(PyUnicode_ReadChar(found.ptr(), 0));
}

// The length is passed rather than found by scanning for a terminator, so embedded zero bytes are
// kept in the result.
nb::bytes toBytes(const std::string& s) {
    return nb::bytes(s.data(), s.size());
}

// Maps a state to the text that tcp_socket_state returns. The return after the switch covers a
// value outside the four named cases.
const char* socketStateName(TcpConn::SocketState s) {
    switch (s) {
        case TcpConn::SocketState::None:
            return "none";
        case TcpConn::SocketState::Unconnected:
            return "unconnected";
        case TcpConn::SocketState::Connected:
            return "connected";
        case TcpConn::SocketState::Closed:
            return "closed";
    }
    return "none";
}

// A read-only view of a connection's socket (_TCPConn__TCPsocket). It holds the socket weakly,
// so a script that keeps it never keeps a link open: a socket that its connection dropped shows
// as closed, with the time-out it had when last seen.
class TcpSocketView : public WeakView<TcpSocketView, TcpSocket> {
public:
    // The socket must not be null, because its time-out is read here. That first value lets
    // gettimeout answer even if the socket is gone by the next call.
    explicit TcpSocketView(const std::shared_ptr<const TcpSocket>& s)
        : WeakView(s), timeout_(s->timeout()) {}

    // -1 stands for a socket that is no longer alive, as the fileno of a closed Python socket
    // does.
    int fileno() {
        auto s = live();
        return s ? s->fileno() : -1;
    }
    // live() is called only to refresh timeout_ from a socket that is still alive. Once the socket
    // is gone, the last value seen is returned.
    std::optional<double> gettimeout() {
        live();
        return timeout_;
    }
    // A socket that has expired counts as closed, and so does one that is still held but has
    // closed itself.
    bool closed() {
        auto s = live();
        return !s || s->closed();
    }
    nb::tuple getpeername() {
        auto s = live();
        // This matches the OSError with EBADF that a closed Python socket raises from getpeername.
        if (!s) throw OSError(EBADF, "Bad file descriptor");
        auto [host, port] = s->peerName();
        return nb::make_tuple(host, port);
    }
    std::string repr() {
        auto s = live();
        return s ? s->describe() : "<TCP socket, closed>";
    }

private:
    // Every public method goes through here, so any call made while the socket lives updates the
    // cached time-out. The lock yields null once the connection has dropped its socket.
    std::shared_ptr<const TcpSocket> live() {
        auto s = lockObject();
        if (s) timeout_ = s->timeout();
        return s;
    }

    // The last time-out seen on the socket. It may be empty, and gettimeout then returns None.
    std::optional<double> timeout_;
};

}  // namespace

void bindLinkhubTcp(nb::module_& m) {
    nb::class_<TcpSocketView> socketView(m, "_TCPSocketView");
    socketView.def("fileno", &TcpSocketView::fileno)
        .def("gettimeout", &TcpSocketView::gettimeout)
        .def("getpeername", &TcpSocketView::getpeername)
        .def_prop_ro("_closed", &TcpSocketView::closed, QUELVOR_ACCESSORS(TcpSocketView, "_closed"))
        .def("__repr__", &TcpSocketView::repr);
    TcpSocketView::bindIdentity(socketView);

    // Hands the Python-backed name lookup to the framing layer, so \N{...} escapes decoded there
    // resolve through unicodedata.
    framing::setUnicodeNameLookup(&lookupUnicodeName);

    // dynamic_attr lets scripts set attributes of their own on a connection, beyond the bound
    // members.
    nb::class_<TcpConn, linkhub::DevConnection> cls(m, "_TCPConn", nb::dynamic_attr());
    cls.def(
           "__init__",
           [](TcpConn* self, std::string address, nb::handle port) {
               // Placement new builds the connection in the storage nanobind has already
               // allocated. The port handle is turned into an int before the constructor runs.
               new (self) TcpConn(std::move(address), intArg(port));
           },
           // The port is read through its __index__, as an int argument of Python's own.
           nb::sig("def __init__(self, address: str = '192.168.1.10', port: int = 5025) -> None"),
           "address"_a = kDefaultAddress, "port"_a = kDefaultPort)
        .def(
            "initConnection",
            [](TcpConn& c, nb::handle retry) { return c.initConnection(intArg(retry)); },
            nb::sig("def initConnection(self, retry: int = 3) -> bool"), "retry"_a = 3)
        .def("getConnAvailable", [](TcpConn& c) { return optionalBool(c.getConnAvailable()); })
        .def(
            "setConnTimeout",
            [](TcpConn& c, nb::handle timeout) {
                c.setConnTimeout(numberOrValue(timeout, ByFloat::No));
            },
            nb::sig("def setConnTimeout(self, timeout: float | None = None) -> None"),
            "timeout"_a.none() = nb::none())
        .def(
            "sendCmd",
            [](TcpConn& c, const Value& cmd, const Value& rspType, nb::handle userDelay) {
                // user_delay arrives as a raw handle, so any object reaches pauseOf. Going by the
                // docstring, a delay that cannot be slept fails the text exchange instead of
                // raising.
                return c.sendCmd(cmd, rspType, pauseOf(userDelay));
            },
            nb::sig("def sendCmd(self, cmd: str | bytes | list[str | bytes], rspType: "
                    "quelvor.commonkit._RspType = quelvor.commonkit._RspType.RSP_NONE, "
                    "user_delay: float | typing.SupportsFloat = 0.01) -> "
                    "quelvor.commonkit.RetType"),
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0.01,
            "Sends one command, or each command of a list in turn (a batch, which stops at the "
            "first failure), and reads the reply as rspType asks (RSP_NONE: no reply). A text "
            "goes out as its UTF-8 bytes with every reply kind but RSP_LIST; a bytes command "
            "goes out as it is with RSP_LIST only: another pairing is refused before anything "
            "is sent (ERROR_SEND_CMD). user_delay: seconds (any real number) to wait after an "
            "empty text reply before reading again; one the clock cannot sleep, or no number, "
            "fails the text reply's exchange before its command is sent (ERROR_SEND_CMD).\n"
            "RetData (OK): the reply (text for RSP_STRING and RSP_LIST, an integer, a truth "
            "value). " QUELVOR_DOC_TCP_FAILURE " ERROR_COMM_NOT_INIT on a link never opened.")
        .def("closeConnection", &TcpConn::closeConnection)
        .def(
            "_set_tcp_keepalive",
            [](TcpConn& c, Index<int> idle, Index<int> interval, Index<int> fails) {
                // Each Index<int> argument accepts any object with __index__. The defaults 10, 5
                // and 4 appear in the generated signature through .sig.
                c.setTcpKeepAlive(idle, interval, fails);
            },
            "after_idle_sec"_a.sig("10") = 10, "interval_sec"_a.sig("5") = 5,
            "max_fails"_a.sig("4") = 4)
        .def(
            "_TCPConn__sendOneCmd",
            [](TcpConn& c, const Value& cmd, const Value& rspType, nb::handle userDelay) {
                // The name is the mangled form of __sendOneCmd, so code in a Python class named
                // _TCPConn can call it as self.__sendOneCmd. Unlike sendCmd, all three arguments
                // are required.
                return c.sendOneCmd(cmd, rspType, pauseOf(userDelay));
            },
            "cmd"_a.none(), "rspType"_a.none(), "user_delay"_a.none())
        .def("pureSendTcpCmd", &TcpConn::pureSendTcpCmd,
             nb::sig("def pureSendTcpCmd(self, cmd: str) -> quelvor.commonkit.RetType | None"),
             "cmd"_a.none())
        .def(
            "pureRecvTcp", [](TcpConn& c, const Value& bufSize) { return c.pureRecvTcp(bufSize); },
            nb::sig("def pureRecvTcp(self, bufSize: int = 1024) -> quelvor.commonkit.RetType"),
            "bufSize"_a.none() = TcpConn::kBufSize)
        .def(
            "sendRawBytes",
            [](TcpConn& c, nb::handle data) {
                // PyBytes_Check accepts bytes and its subclasses only, so bytearray and memoryview
                // are refused with TypeError.
                if (!PyBytes_Check(data.ptr()))
                    throw TypeError("sendRawBytes() argument 'data' must be bytes, not " +
                                    typeName(data));
                // The view points into the bytes object's own buffer, which the argument keeps
                // alive for the length of the call.
                return c.sendRawBytes(
                    std::string_view(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr())));
            },
            nb::sig("def sendRawBytes(self, data: bytes) -> bool"), "data"_a.none())
        .def(
            "recvRawBytes",
            [](TcpConn& c, const Value& bufSize) { return toBytes(c.recvRawBytes(bufSize)); },
            nb::sig("def recvRawBytes(self, bufSize: int = 1024) -> bytes"),
            "bufSize"_a.none() = TcpConn::kBufSize)
        .def_ro("HOST", &TcpConn::host_, QUELVOR_ACCESSORS(TcpConn, "HOST"))
        .def_ro("PORT", &TcpConn::port_, QUELVOR_ACCESSORS(TcpConn, "PORT"))
        .def_prop_ro(
            "_TCPConn__TcpReady", [](TcpConn& c) { return optionalBool(c.tcpReady()); },
            QUELVOR_ACCESSORS(TcpConn, "_TCPConn__TcpReady"))
        .def_prop_ro(
            "_TCPConn__TIMEOUT", [](TcpConn& c) { return c.timeoutValue(); },
            QUELVOR_ACCESSORS(TcpConn, "_TCPConn__TIMEOUT"))
        .def_prop_ro(
            "_TCPConn__TCPsocket",
            [](const TcpConn& c) -> nb::object {
                // Without a socket the property is None rather than a view, since the view's
                // constructor reads the socket's time-out.
                auto s = c.tcpSocket();
                if (!s) return nb::none();
                // Each read builds a new view, so two reads of the property give distinct Python
                // objects that watch the same socket.
                return nb::cast(TcpSocketView(s));
            },
            QUELVOR_ACCESSORS(TcpConn, "_TCPConn__TCPsocket"));
    setConnectionConstants<TcpConn>(cls);
}

void bindTcpTesting(nb::module_& m) {
    // The keep-alive settings of a connection's latest set-up: (level, name, number, values).
    m.def("tcp_keepalive_settings", [](const TcpConn& c) {
        // Each setting becomes a (level, name, number, values) tuple. values is cast and then
        // wrapped as a tuple, so Python gets an immutable copy.
        nb::list out;
        for (const auto& s : c.keepAliveSettings())
            out.append(nb::make_tuple(s.level, s.name, s.number, nb::tuple(nb::cast(s.values))));
        return out;
    });
    // "none", "unconnected", "connected" or "closed".
    m.def("tcp_socket_state", [](const TcpConn& c) { return socketStateName(c.socketState()); });
    // A result whose data is a connection made in C++, as the link service hands one out.
    m.def("tcp_conn_result", [](std::string address) {
        // Only the address is given, so the port is whatever TcpConn's one-argument constructor
        // sets. The connection is shared through the Value inside an OK result.
        return commonkit::okRet(Value(std::make_shared<TcpConn>(std::move(address))));
    });
    // data.size() is passed with c_str(), so embedded zero bytes reach the decoder. The decoded
    // result travels through a Value to become a Python object.
    m.def("unicode_escape_decode", [](nb::bytes data) {
        return toPython(
            Value(framing::unicodeEscapeDecode(std::string_view(data.c_str(), data.size()))));
    });
}

}  // namespace quelvor::bindings
