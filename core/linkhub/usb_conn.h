// The connection of a converter module behind the USB-to-SPI bridge: every command is one
// exchange of SPI frames (a write frame, then read requests that clock the answer in).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framing/spi_frame.h"
#include "io/spi_bridge.h"
#include "linkhub/connection.h"
#include "linkhub/outgoing.h"

namespace quelvor::linkhub {

namespace spi = io::spi;

// The step of an exchange that a logged frame belongs to.
#define QUELVOR_SPITRACSEQ_MEMBERS(X) \
    X(SEQ_ORIGINAL, 0)                \
    X(SEQ_WRITE_SEND, 1)              \
    X(SEQ_WRITE_ACK, 2)               \
    X(SEQ_READ_SEND, 3)               \
    X(SEQ_READ_ACK, 4)
QUELVOR_DECLARE_ENUM(SpiTracSeq, int, QUELVOR_SPITRACSEQ_MEMBERS)

// The return code byte of a read acknowledge.
#define QUELVOR_SPIRET_MEMBERS(X) \
    X(SPI_RET_OK, 0)              \
    X(SPI_RET_ERROR_PAYLOAD, 1)   \
    X(SPI_RET_ERROR_OPERATION, 2) \
    X(SPI_RET_ERROR, 3)
QUELVOR_DECLARE_ENUM(SpiRet, int, QUELVOR_SPIRET_MEMBERS)

class UsbConn : public DevConnection {
public:
    // sn: the serial number of the scan record; every "-4410" in it is removed to get the
    // bridge's own serial number. Loads the bridge library; a missing library is logged and
    // leaves the object without it, any other loading failure is thrown.
    explicit UsbConn(std::string sn = "");
    ~UsbConn() override;

    bool initConnection() override;
    std::optional<bool> getConnAvailable() override;
    // Ignored: the bridge has no time-out of its own.
    void setConnTimeout(const Value& timeout) override;
    // cmd: a byte string (id in the first two bytes, least significant first); rspType is
    // accepted and not used; user_delay: seconds of pause before each transfer.
    RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) override;
    RetPtr sendCmd(const Value& cmd) { return sendCmd(cmd, Value(RspType::RSP_NONE), Value(0.01)); }
    // Typed commands for device code (see connection.h): the command is a frame of bytes (its
    // id in the first two), the reply's data the payload bytes; kind is not used; pause is
    // the wait before each transfer.
    Reply exchange(std::string_view command, RspType kind, Pause pause) override;
    Reply exchangeBytes(std::string_view command, RspType kind, Pause pause) override;
    bool closeConnection() override;

    // Tests a parsed acknowledge; cmd_id is the expected echoed command id (none: not tested).
    RetPtr checkReadback(const Value& readback, const Value& cmd_id = Value());
    // Logs one frame and gives it parsed ("header", "payload", and for a read acknowledge
    // "cmd_id", "ret_code", "reserved"); empty for SEQ_ORIGINAL. Throws IndexError when a read
    // acknowledge is too short for its fixed fields.
    support::Map dumpBytesArray(std::string_view byte_array,
                                SpiTracSeq seq = SpiTracSeq::SEQ_ORIGINAL);

    std::string typeName() const override { return "_USBConn"; }

    // The ready flag (__UsbReady): none, true or false.
    std::optional<bool> usbReady() const;
    // The loaded bridge library (__module_path and __ft4222): nothing when it is missing.
    std::shared_ptr<spi::BridgeLibrary> modulePath() const;
    std::shared_ptr<spi::BridgeLibrary> ft4222() const;
    // The opened bridge (__comm); nothing unless initConnection succeeded and no close followed.
    std::shared_ptr<const spi::BridgeDevice> bridgeDevice() const;

    std::string usbSerial_;

    static constexpr std::uint16_t kQueryBit = 0x1000;
    static constexpr std::uint16_t kRebootCmdId = 0x0050;
    static constexpr std::uint16_t kAckHeader = 0xF0F0;
    static constexpr std::uint16_t kReadHeader = 0x2F00;
    static constexpr int kReadTries = 3;

private:
    class ReadAnswer;
    Reply notReady() const;
    // One command's frames; a failure becomes the error reply naming the frame in hand (one the
    // connection built, else the command: original when a script gave it).
    Reply sendFrames(const Outgoing& cmd, const PauseArg& pause, const Value* original);
    // Steps from the logging of cmd on; throws on any failure, after putting the frame the
    // connection has built and holds at that moment into builtFrame.
    Reply frames(const Outgoing& cmd, const PauseArg& pause,
                 std::optional<std::string>& builtFrame);
    // One full-duplex transfer after the pause.
    std::string transfer(const std::string& frame, const PauseArg& pause);
    // The exchange's own forms of dumpBytesArray and checkReadback: the same log line and the
    // same rules on the typed frame, without building the parsed map, and the log text made only
    // when the line is wanted.
    void traceRaw(std::string_view bytes, SpiTracSeq seq);
    framing::spi::Frame traceFrame(std::string_view bytes, SpiTracSeq seq);
    void traceLine(std::string_view bytes, SpiTracSeq seq, const std::string& text);
    RetPtr checkFrame(const framing::spi::Frame& frame, std::optional<unsigned> cmdId);
    // True when checkFrame would accept the frame (it then logs nothing): the usual answer,
    // told without building a result.
    static bool ackAccepted(const framing::spi::Frame& frame, std::optional<unsigned> cmdId);
    // The rules of an acknowledge, as both forms read them.
    RetPtr checkAck(bool headerOk, const std::optional<Value>& echoed, const Value& expected,
                    const Value* retCode);

    std::shared_ptr<spi::BridgeLibrary> modulePath_;
    std::shared_ptr<spi::BridgeLibrary> library_;  // none when the library is missing
    std::shared_ptr<spi::BridgeDevice> bridge_;
    std::optional<bool> ready_;
    mutable std::recursive_mutex mutex_;
};

using USBConnPtr = std::shared_ptr<UsbConn>;

}  // namespace quelvor::linkhub
