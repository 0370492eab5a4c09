// The connection to a device on a serial port (the power detector): JSON result lines over a
// 115200-baud line, DTR as the device's reboot line.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "io/serial_port.h"
#include "linkhub/connection.h"
#include "linkhub/outgoing.h"

namespace quelvor::linkhub {

using io::SerialError;
using io::SerialPort;
using io::SerialPortFactory;
using io::SerialTimeoutError;

class _ComPortConn : public DevConnection, public RebootableLink {
public:
    static constexpr bool delay = true;
    static constexpr double win_min_delay = 0.015;
    static constexpr int worst_perf_time = 0;
    static constexpr int BUF_SIZE = 256;

    explicit _ComPortConn(std::optional<std::string> devPort = std::nullopt);
    // With another port factory (tests).
    _ComPortConn(std::optional<std::string> devPort, SerialPortFactory factory);
    ~_ComPortConn() override;
    _ComPortConn(const _ComPortConn&) = delete;
    _ComPortConn& operator=(const _ComPortConn&) = delete;

    // Opens the port without a reboot.
    bool initConnection() override { return initConnection(false); }
    // Opens the port, with DTR asserted when reboot is true, and then waits for the device's
    // ready line.
    bool initConnection(bool reboot) override;
    std::optional<bool> getConnAvailable() override;
    // timeout: seconds; none or 0 restore the default. Throws AttributeError before the first
    // initConnection (there is no port yet) and ValueError for a time-out the port refuses.
    void setConnTimeout(const Value& timeout) override;
    // cmd: the command text; rspType: a RspType member; user_delay: the first pause in seconds.
    RetPtr sendCmd(const Value& cmd, const Value& rspType = Value(RspType::RSP_NONE),
                   const Value& user_delay = Value(0.01)) override;
    // Typed commands for device code (see connection.h); pause is the first wait for the reply.
    Reply exchange(std::string_view command, RspType kind, Pause pause) override;
    Reply exchangeBytes(std::string_view command, RspType kind, Pause pause) override;
    bool closeConnection() override;

    std::string typeName() const override { return "_ComPortConn"; }

    // The ready flag: nothing (never opened), true (open) or false (closed).
    std::optional<bool> readyFlag() const;
    // The default read time-out in seconds.
    double defaultTimeout() const { return __TIMEOUT; }
    // The port object; nothing before the first initConnection.
    std::shared_ptr<const SerialPort> comPort() const;

    std::optional<std::string> _DEVPORT;
    int _BAUDRATE = 115200;

private:
    bool portUsable() const;
    // Reads up to five lines until one is not empty; gives it, or nothing after five empty reads.
    std::optional<std::string> waitReadyLine();
    class OneCommand;
    // The pause before a reply line: typed seconds or a script's value, read at the first
    // pause; each later pause is twice the one before.
    struct PauseArg {
        double typed = 0;
        const Value* raw = nullptr;
        std::optional<double> current;
        double next();
    };
    Reply sendOne(const Outgoing& cmd, bool wantReply, PauseArg& pause);
    Reply notReady() const;

    SerialPortFactory factory_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<SerialPort> __ComPortCom;
    double __TIMEOUT = 1;
    std::optional<bool> __ComPortReady;
};

using ComPortConnPtr = std::shared_ptr<_ComPortConn>;

}  // namespace quelvor::linkhub
