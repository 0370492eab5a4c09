// The connection to a device on a serial port (the power detector): JSON result lines over a
// 115200-baud line, DTR as the device's reboot line.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "io/serial_port.h"
#include "linkhub/connection.h"
#include "linkhub/outgoing.h"
#include "linkhub/owed_replies.h"

namespace quelvor::linkhub {

using io::SerialError;
using io::SerialPort;
using io::SerialPortFactory;
using io::SerialTimeoutError;

class ComPortConn : public DevConnection, public RebootableLink {
public:
    static constexpr bool kDelay = true;
    static constexpr double kWinMinDelay = 0.015;
    static constexpr int kWorstPerfTime = 0;
    static constexpr int kBufSize = 256;

    explicit ComPortConn(std::optional<std::string> devPort = std::nullopt);
    // With another port factory (tests).
    ComPortConn(std::optional<std::string> devPort, SerialPortFactory factory);
    ~ComPortConn() override;
    ComPortConn(const ComPortConn&) = delete;
    ComPortConn& operator=(const ComPortConn&) = delete;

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
    double defaultTimeout() const { return timeout_; }
    // A device answers a command within this many seconds of its write or of its last reply,
    // or never (owed_replies.h): five read time-outs, at least 5 s.
    static constexpr double kReplyHorizon = 5;
    static constexpr double kReplyHorizonTimeouts = 5;
    // The number of writes still waiting for a reply.
    std::size_t owedReplies() const;
    // The port object; nothing before the first initConnection.
    std::shared_ptr<const SerialPort> comPort() const;

    std::optional<std::string> devPort_;
    int baudrate_ = 115200;

private:
    bool portUsable() const;
    // Reads up to five lines until one is not empty; gives it, or nothing after five empty reads.
    std::optional<std::string> waitReadyLine();
    class OneCommand;
    // The pause before a reply line: the first is the argument, each later one twice the one
    // before.
    struct Doubling {
        PauseArg first;
        std::optional<double> current;
        double next();
        // Throws what the clock throws for a pause it cannot sleep, for the pause of any try of
        // the call: asked before the command is written.
        void requireSleepable(int tries) const;
    };
    Reply sendOne(const Outgoing& cmd, bool wantReply, Doubling& pause);
    Reply notReady() const;

    SerialPortFactory factory_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<SerialPort> port_;
    double timeout_ = 1;
    std::optional<bool> ready_;
    OwedReplies owed_{logger_};
};

using ComPortConnPtr = std::shared_ptr<ComPortConn>;

}  // namespace quelvor::linkhub
