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
#include "linkhub/outgoing.h"
#include "linkhub/retry.h"

namespace quelvor::linkhub {

using io::KeepAliveSetting;
using io::PeerClosedError;
using io::TcpSocket;

class _TCPConn : public DevConnection {
public:
    // Offered to callers; no operation reads them.
    static constexpr bool delay = true;
    static constexpr double win_min_delay = 0.015;
    static constexpr int worst_perf_time = 0;
    // Bytes taken by one receive of the exchange; the default size of the bare receives.
    static constexpr int BUF_SIZE = 1024;

    explicit _TCPConn(std::string address = "192.168.1.10", int port = 5025);
    // Closes the socket, if there is one; logs nothing and leaves the ready flag alone.
    ~_TCPConn() override;

    _TCPConn(const _TCPConn&) = delete;
    _TCPConn& operator=(const _TCPConn&) = delete;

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
    bool closeConnection() override;

    // Internal: called by initConnection once the socket is connected. Failures throw.
    void _set_tcp_keepalive(int after_idle_sec = 10, int interval_sec = 5, int max_fails = 4);

    // One command exchange: up to three tries, each a send and up to three receives.
    RetPtr __sendOneCmd(const Value& cmd, const Value& rspType, const Value& user_delay);

    // Sends text without reading: nullptr when sent, else the failure result.
    RetPtr pureSendTcpCmd(const Value& cmd);
    // One receive of at most bufSize bytes, decoded with backslash escapes.
    RetPtr pureRecvTcp(const Value& bufSize = Value(BUF_SIZE));
    bool sendRawBytes(std::string_view data);
    std::string recvRawBytes(const Value& bufSize = Value(BUF_SIZE));

    const std::string HOST;
    const int PORT;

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
    // The pause after an empty reply: typed seconds, or a script's value read when the pause
    // comes (so a value that is no number fails that try only).
    struct PauseArg {
        double typed = 0;
        const Value* raw = nullptr;
        double seconds() const;
    };
    Reply sendOne(const Outgoing& cmd, std::optional<RspType> kind, const PauseArg& pause);
    Reply notInit() const;
    Reply batchEnd(Reply last) const;
    RetPtr notReady() const;

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<TcpSocket> __TCPsocket;
    Value __TIMEOUT{3};
    std::optional<bool> __TcpReady;
    std::vector<KeepAliveSetting> keepAlive_;
    std::string lastConnectError_;
};

using TCPConnPtr = std::shared_ptr<_TCPConn>;

}  // namespace quelvor::linkhub
