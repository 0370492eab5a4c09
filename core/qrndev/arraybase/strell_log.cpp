// Strell's device log dump: "DUMP_LOG 127" sent raw over the TCP link, then every reply appended
// to the dump file as it arrives (7-bit characters only), until the device falls silent, closes
// the link, or the dump reaches its size or time limit. The link's read time-out is put back on
// every path.
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "linkhub/tcp_conn.h"
#include "qrndev/arraybase/strell.h"
#include "support/blocking.h"
#include "support/clock.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;

namespace {

constexpr const char* kHeader = "export started.\n---------------------------\r\n";
constexpr const char* kFooter = "\n---------------------------\nexport completed.\n";

// The serial number as it may stand in a file name: a device reports it, so anything that could
// leave the folder (separators, "..", control characters) becomes "_".
std::string fileSafe(const std::string& sn) {
    std::string out;
    for (unsigned char c : sn) {
        const bool ok = std::isalnum(c) || c == '-' || c == '_' || c == '.';
        out.push_back(ok ? static_cast<char>(c) : '_');
    }
    if (out.empty() || out.find("..") != std::string::npos) {
        for (char& c : out)
            if (c == '.') c = '_';
        if (out.empty()) out = "_";
    }
    return out;
}

std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Puts the link's read time-out back when the dump ends, whichever way.
class TimeoutRestore {
public:
    TimeoutRestore(linkhub::TcpConn& conn, Value saved) : conn_(conn), saved_(std::move(saved)) {}
    ~TimeoutRestore() {
        try {
            conn_.setConnTimeout(saved_);
        } catch (...) {  // a link without a socket has no time-out to restore
        }
    }

private:
    linkhub::TcpConn& conn_;
    Value saved_;
};

}  // namespace

RetPtr Strell::exportDevLog(const std::string& folder) {
    namespace fs = std::filesystem;
    std::ofstream out;
    try {
        const fs::path dir(folder);
        if (!fs::is_directory(dir)) fs::create_directory(dir);
        const fs::path path = dir / ("DevLog_" + fileSafe(sn()) + "_" + localStamp() + ".log");
        out.open(path, std::ios::binary | std::ios::app);
        if (!out) throw std::runtime_error("cannot open " + path.string());
        out << kHeader;
        out.flush();

        auto conn = std::dynamic_pointer_cast<linkhub::TcpConn>(connection());
        if (!conn) throw std::runtime_error("the link has no raw TCP operations");
        TimeoutRestore restore(*conn, conn->timeoutValue());
        conn->setConnTimeout(Value(dumpLimits.readTimeout));
        conn->pureSendTcpCmd(Value("DUMP_LOG " + std::to_string((256 - 2) / 2) + "\r\n"));

        const double start = support::Clock::monotonic();
        std::size_t total = 0;
        RetPtr result = okRet();
        while (true) {
            RetPtr r;
            {
                // The wait for the device lets other threads of the host run.
                support::BlockingRegion region;
                r = conn->pureRecvTcp(Value(1024));
            }
            if (!r->ok()) {
                // Silence after the last data ends the dump; so does a link the device closed.
                // Any other failure cuts the dump short and is reported.
                const std::string msg = r->msgText();
                if (msg != "TCP recv timeout" && r->RetCode != RetCode::ERROR_DISCONNECT)
                    result =
                        makeRet(RetCode::ERROR_EXPORT_LOG, "Device log dump cut short: " + msg);
                break;
            }
            const std::string& text = r->RetData.asText();
            std::string ascii;
            ascii.reserve(text.size());
            for (unsigned char c : text)
                if (c < 128) ascii.push_back(static_cast<char>(c));
            out << ascii;
            out.flush();
            total += text.size();
            if (total >= dumpLimits.maxBytes || support::Clock::monotonic() - start >=
                                                    support::Clock::scaled(dumpLimits.maxSeconds)) {
                result =
                    makeRet(RetCode::WARNING,
                            fmt::format("Device log dump stopped at its limit ({} bytes, {} s)",
                                        dumpLimits.maxBytes, dumpLimits.maxSeconds));
                break;
            }
        }
        out << kFooter;
        out.close();
        const double took = support::Clock::monotonic() - start;
        if (!result->ok()) {
            logText(result->RetCode == RetCode::WARNING ? support::LogLevel::WARNING
                                                        : support::LogLevel::ERROR,
                    result->msgText());
            return result;
        }
        logger().info("Export log: %s completed, takes %s", path.string(),
                      fmt::format("{:.6f}s", took));
        return okRet();
    } catch (const std::exception& e) {
        if (out.is_open()) out.close();
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR_EXPORT_LOG, "exception");
    }
}

}  // namespace quelvor::arraybase
