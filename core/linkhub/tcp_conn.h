// _TCPConn: the TCP link to one LAN device. Connecting with retries, keep-alive per system,
// time-outs, the liveness check and closing; the command exchange with its retries and the
// bare send and receive operations.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/tcp_socket.h"
#include "linkhub/connection.h"
#include "linkhub/line_ends.h"
#include "linkhub/outgoing.h"
#include "linkhub/retry.h"

namespace quelvor::linkhub {

using io::KeepAliveSetting;
using io::PeerClosedError;
using io::TcpSocket;

class TcpConn : public DevConnection {
public:
    // Offered to callers; no operation reads them.
    static constexpr bool kDelay = true;
    static constexpr double kWinMinDelay = 0.015;
    static constexpr int kWorstPerfTime = 0;
    // Bytes taken by one receive of the exchange; the default size of the bare receives.
    static constexpr int kBufSize = 1024;

    explicit TcpConn(std::string address = "192.168.1.10", int port = 5025);
    // Closes the socket, if there is one; logs nothing and leaves the ready flag alone.
    ~TcpConn() override;

    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;

    // Up to three connect tries.
    bool initConnection() override { return initConnection(3); }
    bool initConnection(int retry);
    // The ready flag after checking that this object's own link is established.
    std::optional<bool> getConnAvailable() override;
    // A true timeout (seconds) is applied and remembered; otherwise the remembered one is
    // re-applied. Throws when there is no socket or the socket refuses the value.
    void setConnTimeout(const Value& timeout) override;
    // One command (text or bytes) or a list of them (a batch); user_delay is the pause after an
    // empty text reply. The script's entry over the typed exchange below.
    RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) override;
    // Typed commands for device code; pause is the wait after an empty text reply.
    Reply exchange(std::string_view command, RspType kind, Pause pause) override;
    Reply exchangeBytes(std::string_view command, RspType kind, Pause pause) override;
    Reply exchangeBatch(std::span<const std::string> commands, RspType kind, Pause pause) override;
    // sendCmd of one text command whose reply kind is read already (nothing: rspType was no
    // RspType member) and its pause: the same exchange, without making values of a script's
    // arguments (the link service's common case).
    Reply sendText(std::string_view command, std::optional<RspType> kind, const PauseArg& pause);
    bool closeConnection() override;

    // Internal: called by initConnection once the socket is connected. Failures throw.
    void setTcpKeepAlive(int after_idle_sec = 10, int interval_sec = 5, int max_fails = 4);

    // One command exchange: up to three tries, each a send and up to three receives.
    RetPtr sendOneCmd(const Value& cmd, const Value& rspType, const Value& user_delay);

    // Sends text without reading: nullptr when sent, else the failure result.
    RetPtr pureSendTcpCmd(const Value& cmd);
    // One receive of at most bufSize bytes, decoded with backslash escapes.
    RetPtr pureRecvTcp(const Value& bufSize = Value(kBufSize));
    bool sendRawBytes(std::string_view data);
    std::string recvRawBytes(const Value& bufSize = Value(kBufSize));

    // Ends an exchange that did not finish (a dump cut off at its limit, an interrupted wait):
    // the socket is closed at once, so the device's further bytes never reach a later command,
    // and the next command (or liveness check) reconnects first. The ready flag is kept.
    void resetLink(std::string_view reason);
    // True between a reset and the reconnection that follows it.
    bool resetDue() const;

    const std::string host_;
    const int port_;

    // Read-only views of the private state.
    std::optional<bool> tcpReady() const;
    Value timeoutValue() const;
    enum class SocketState { None, Unconnected, Connected, Closed };
    SocketState socketState() const;
    // The socket of the latest connection try; nothing before the first initConnection.
    std::shared_ptr<const TcpSocket> tcpSocket() const;
    // The keep-alive settings of the latest _set_tcp_keepalive, as given to the system (or,
    // when another system's name is in use, only recorded).
    std::vector<KeepAliveSetting> keepAliveSettings() const;

    std::string typeName() const override { return "_TCPConn"; }

private:
    class OneCommand;
    Reply sendOne(const Outgoing& cmd, std::optional<RspType> kind, const PauseArg& pause);
    // The tries of one command; an interrupted exchange resets the link.
    Reply runSteps(OneCommand& steps);
    Reply notInit() const;
    Reply batchEnd(Reply last) const;
    RetPtr notReady() const;
    // The reconnection that a reset left due; false when it failed (the next command's send
    // then fails on the closed socket, as after any failed reconnection).
    bool reconnectAfterReset();

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<TcpSocket> socket_;
    Value timeout_{3};
    std::optional<bool> ready_;
    bool resetDue_ = false;
    LineEnds lineEnds_;  // learned from whole replies; kept across reconnections of this object
    std::vector<KeepAliveSetting> keepAlive_;
    std::string lastConnectError_;
};

using TCPConnPtr = std::shared_ptr<TcpConn>;

}  // namespace quelvor::linkhub
