// The keep-alive settings of each system, as data: the same on every host, so that the settings
// of another system can be recorded (tests) as well as applied (TcpSocket::applyKeepAlive).
#include "io/tcp_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace quelvor::io {

namespace {

// Option numbers of the systems whose settings can be recorded on any host.
constexpr std::int64_t kLinuxSoKeepAlive = 9;
constexpr std::int64_t kLinuxKeepIdle = 4, kLinuxKeepIntvl = 5, kLinuxKeepCnt = 6;
constexpr std::int64_t kDarwinSoKeepAlive = 0x8, kDarwinTcpKeepAlive = 0x10;
constexpr std::int64_t kWinSioKeepAliveVals = 0x98000004;

}  // namespace

std::vector<KeepAliveSetting> keepAliveSettingsFor(const std::string& systemName, int afterIdleSec,
                                                   int intervalSec, int maxFails) {
    if (systemName == "Windows")
        return {{"ioctl",
                 "SIO_KEEPALIVE_VALS",
                 kWinSioKeepAliveVals,
                 {1, std::int64_t{afterIdleSec} * 1000, std::int64_t{intervalSec} * 1000}}};
    std::vector<KeepAliveSetting> out;
    if (systemName == "Linux") {
        out.push_back({"SOL_SOCKET", "SO_KEEPALIVE", kLinuxSoKeepAlive, {1}});
        out.push_back({"IPPROTO_TCP", "TCP_KEEPIDLE", kLinuxKeepIdle, {afterIdleSec}});
        out.push_back({"IPPROTO_TCP", "TCP_KEEPINTVL", kLinuxKeepIntvl, {intervalSec}});
        out.push_back({"IPPROTO_TCP", "TCP_KEEPCNT", kLinuxKeepCnt, {maxFails}});
    } else if (systemName == "Darwin") {
        out.push_back({"SOL_SOCKET", "SO_KEEPALIVE", kDarwinSoKeepAlive, {1}});
        out.push_back({"IPPROTO_TCP", "TCP_KEEPALIVE", kDarwinTcpKeepAlive, {intervalSec}});
    } else {
        // Another system: its own SO_KEEPALIVE, known here only as the host's number.
        out.push_back({"SOL_SOCKET", "SO_KEEPALIVE", SO_KEEPALIVE, {1}});
    }
    return out;
}

}  // namespace quelvor::io
