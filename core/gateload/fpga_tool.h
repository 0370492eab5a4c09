// FpgaTool: programs and verifies the FPGA of a surface controller over its command link.
// Commands are CR LF terminated byte strings; the program command carries its page as an
// IEEE 488.2 definite-length block. The link is either the caller's (borrowed: never opened or
// closed here) or one the tool opened itself. A programming run erases, writes 16-byte pages,
// reads them back and compares SHA-256 digests of both sides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commonkit.h"
#include "linkhub/tcp_conn.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::gateload {

using commonkit::RetPtr;
using support::Value;

inline constexpr int kRecvSize = 1024;
inline constexpr const char* kFpgaFwVerMin = "0.1.0.6";
inline constexpr const char* kFpgaVerMinDev28 = "1.1.0.0";
inline constexpr const char* kFpgaVerMinDev32 = "0.2.3.4";
inline constexpr std::int64_t kDeviceWhitelist[] = {32};
inline constexpr std::size_t kPageSize = 16;
// A page the device keeps refusing is re-sent at most this many times in all.
inline constexpr int kMaxPageAttempts = 10;

// What the tool needs of a connection: the text exchange (reply kind "list"), bare writes and
// reads, and closing. The library's TCP link and a script's own connection object both fit.
class FpgaLink {
public:
    virtual ~FpgaLink() = default;
    // sendCmd(frame, RSP_LIST): the result's RetData (none when the result has none).
    virtual Value exchange(std::string_view frame) = 0;
    virtual void sendRawBytes(std::string_view frame) = 0;
    virtual std::string recvRawBytes(const Value& size) = 0;
    virtual void closeConnection() = 0;
};
using FpgaLinkPtr = std::shared_ptr<FpgaLink>;

// The library's TCP link behind FpgaLink; opened here. Throws ConnectFailed when every attempt
// failed.
struct ConnectFailed {
    std::string message;
};
FpgaLinkPtr openTcpLink(const std::string& address, int port);
// The library's TCP link of a connection object that exists already (nothing is opened).
FpgaLinkPtr tcpLinkOf(std::shared_ptr<linkhub::TcpConn> conn);
// The TCP connection behind a link made by the two functions above, or null.
std::shared_ptr<linkhub::TcpConn> tcpConnOf(const FpgaLinkPtr& link);

class FpgaTool {
public:
    FpgaTool(FpgaLinkPtr conn, bool ownsConn);

    FpgaLinkPtr conn_;
    bool ownsConn_;
    // Called with (phase, done, total) during a programming run; it decides itself whether the
    // script's callback is set (truthy).
    std::function<void(const char* phase, std::int64_t done, std::int64_t total)> progress;
    std::function<std::string()> imageKeyBase;
    // The module's settings as they stand when an operation reads them (a script may change
    // them): the device types initFpga accepts, and the two minimum versions.
    std::function<bool(std::int64_t deviceType)> deviceSupported;
    std::function<std::string()> fpgaVerMinDev32;
    std::function<std::string()> fpgaFwVerMin;

    // Exchanges: text mode gives the reply (or the empty text), raw mode bytes.
    Value getRecv(bool logPrint, const Value& size, bool isdecode);
    Value sendCmd(std::string_view cmd, bool logPrint, const Value& size, bool isdecode);
    // The command word followed by an argument (bytes as they are, else str()).
    Value sendWithArg(const char* word, const Value& arg);
    Value simple(const char* word) { return sendCmd(word, false, Value(kRecvSize), true); }

    bool fpgaProgram(std::string_view block);
    std::string fpgaRead();

    bool programFile(const std::string& imagePath, std::int64_t deviceType);
    bool checkUpdateFile(const std::string& imagePath);
    bool checkFileHeader(const std::string& imagePath);
    bool checkControlFwVersion();
    RetPtr initFpga(std::int64_t deviceType, bool disableFwCheck);
    RetPtr processFpgaUpdate(const std::optional<std::string>& imagePath, std::int64_t deviceType);
    void disconnect();

private:
    void report(const char* phase, std::int64_t done, std::int64_t total) {
        if (progress) progress(phase, done, total);
    }
    // Writes one page until acknowledged (bounded); false when the device never took it.
    bool writePage(std::string_view page, std::int64_t sent, std::int64_t total,
                   std::int64_t& written);
    void closing(std::int64_t deviceType);

    support::Logger log_{"FPGA"};
};

// The suffix of a path's last element as pathlib gives it ("" when there is none).
std::string pathSuffix(std::string_view path);

}  // namespace quelvor::gateload
