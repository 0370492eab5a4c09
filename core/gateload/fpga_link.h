// The FPGA tool's side of a connection: what it needs of a link (the text exchange of one command
// frame, bare writes and reads, closing), the library's TCP link behind that interface, and the
// rules by which the tool reads replies: the text a text-mode command hands on, the page
// acknowledgement, and a raw reply read whole when it is a definite-length block.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linkhub/reply.h"
#include "linkhub/tcp_conn.h"
#include "support/errors.h"
#include "support/value.h"

namespace quelvor::gateload {

using support::Value;

// Seconds a raw reply may take to arrive whole, for a link that names no time-out of its own
// (the TCP link's default time-out).
inline constexpr double kDefaultReplyTimeout = 3.0;

// What the tool needs of a connection. The library's TCP link and a script's own connection
// object both fit.
class FpgaLink {
public:
    virtual ~FpgaLink() = default;
    // One command frame sent as bytes, its reply read as text (the link's RSP_LIST exchange).
    virtual linkhub::Reply exchange(std::string_view frame) = 0;
    virtual void sendRawBytes(std::string_view frame) = 0;
    // One bare receive of at most `size` bytes; empty when nothing came (time-out, closed link).
    virtual std::string recvRawBytes(const Value& size) = 0;
    virtual void closeConnection() = 0;
    // Seconds within which a raw reply is read to its declared length.
    virtual double replyTimeout() const { return kDefaultReplyTimeout; }
};
using FpgaLinkPtr = std::shared_ptr<FpgaLink>;

// An exception that a script's own object (its connection) raised while the tool called it.
// initFpga turns it into its failure result as any error of its steps; every other operation
// lets it travel on, and the binding raises the script's own exception object again.
class ScriptError : public Error {
public:
    ScriptError(const std::string& text, std::exception_ptr original)
        : Error(PyErrorKind::Exception, text), original_(std::move(original)) {}
    [[noreturn]] void rethrowOriginal() const { std::rethrow_exception(original_); }

private:
    std::exception_ptr original_;
};

// The own link could not be opened: "Cannot connect to <address>:<port>".
struct ConnectFailed {
    std::string message;
};

// The link of a new tool: the caller's when given (never opened or closed by the tool), else an
// own TCP link to address:port, opened here. Throws ValueError when neither is given and
// ConnectFailed when the own link cannot be opened.
struct LinkChoice {
    FpgaLinkPtr link;
    bool owned = false;
};
LinkChoice chooseLink(FpgaLinkPtr given, const std::optional<std::string>& address, int port);

// The library's TCP link behind FpgaLink (nothing is opened), and the connection behind a link
// made by these functions (null for any other link).
FpgaLinkPtr tcpLinkOf(std::shared_ptr<linkhub::TcpConn> conn);
std::shared_ptr<linkhub::TcpConn> tcpConnOf(const FpgaLinkPtr& link);

// ---- reading replies ---------------------------------------------------------------------------

// What a text-mode command hands on: the reply's data when it is truthy (whatever the reply's
// code), else the empty text. A refused command, a link that is not open and an empty reply all
// give the empty text.
Value replyValue(const linkhub::Reply& reply);

// The one acknowledgement rule of the program command: the reply's text, stripped of
// surrounding white space, is "0".
bool acknowledged(const Value& reply);

// How the device answered one program command.
enum class PageAnswer {
    Accepted,  // acknowledged
    Refused,   // answered with anything else: the page may be sent again
    NoReply,   // no answer at all (time-out, closed or unopened link): nothing to re-send to
};
PageAnswer pageAnswer(const linkhub::Reply& reply);

// One raw reply: a receive of at most `size` bytes; when it begins a definite-length block, the
// link is read on until the block and its line end are complete (never beyond `size` bytes in
// all), until the link gives nothing more, or until the link's reply time-out has passed.
std::string receiveReply(FpgaLink& link, const Value& size);

}  // namespace quelvor::gateload
