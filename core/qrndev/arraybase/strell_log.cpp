// Strell's device log dump: "DUMP_LOG 127" sent raw over the TCP link, then every reply appended
// to the dump file as it arrives (7-bit characters only), until the device falls silent, closes
// the link, or the dump reaches its size or time limit. The link's read time-out is put back on
// every path; a dump cut short says so in its footer and result, and resets the link, since
// the device may still be sending.
#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "linkhub/tcp_conn.h"
#include "qrndev/arraybase/strell.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/paths.h"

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

// How a dump ended: the device fell silent (complete), or it was cut short.
enum class DumpEnd { Silence, Limit, Closed, Failed, Interrupted };

std::string cutFooter(const std::string& why) {
    return "\n---------------------------\nexport cut short: " + why + "\n";
}

// The dump file: opened without following a link at its name, written as data arrives.
class DumpFile {
public:
    DumpFile() = default;
    ~DumpFile() { close(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    void open(const std::filesystem::path& path) {
        fd_ = support::openForAppendNoFollow(path);
        path_ = path;
    }
    void write(std::string_view text) {
        if (int err = support::writeFully(fd_, text)) throw support::osErrorAt(err, path_);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace

RetPtr Strell::exportDevLog(const std::string& folder) {
    return exportDevLog([&folder] { return folder; });
}

RetPtr Strell::exportDevLog(const std::function<std::string()>& folderOf) {
    namespace fs = std::filesystem;
    DumpFile out;
    try {
        const fs::path dir = support::pathFromUtf8(folderOf());
        // os.mkdir when the folder is not there: its OSError (errno, text, the folder's name)
        // for a folder that cannot be made.
        std::error_code ec;
        if (!fs::is_directory(dir, ec) && !fs::create_directory(dir, ec) && ec)
            throw support::osErrorAt(ec.default_error_condition().value(), dir);
        const fs::path path =
            dir / support::pathFromUtf8("DevLog_" + fileSafe(sn()) + "_" + localStamp() + ".log");
        // The name is predictable: a link planted there is never followed (see support/files).
        out.open(path);
        out.write(kHeader);

        auto conn = std::dynamic_pointer_cast<linkhub::TcpConn>(connection());
        if (!conn) throw std::runtime_error("the link has no raw TCP operations");

        const double start = support::Clock::monotonic();
        DumpEnd end = DumpEnd::Silence;
        std::string endText;
        {
            TimeoutRestore restore(*conn, conn->timeoutValue());
            conn->setConnTimeout(Value(dumpLimits.readTimeout));
            conn->pureSendTcpCmd(Value("DUMP_LOG " + std::to_string((256 - 2) / 2) + "\r\n"));
            std::size_t total = 0;
            try {
                while (true) {
                    // A streaming device never lets a receive wait, so the dump looks for
                    // Ctrl-C itself.
                    support::checkInterrupt();
                    RetPtr r;
                    {
                        // The wait for the device lets other threads of the host run.
                        support::BlockingRegion region;
                        r = conn->pureRecvTcp(Value(1024));
                    }
                    if (!r->ok()) {
                        // Silence after the last data ends the dump. A link the device closed,
                        // or any other failure, cuts it short.
                        endText = r->msgText();
                        if (endText != "TCP recv timeout")
                            end = r->RetCode == RetCode::ERROR_DISCONNECT ? DumpEnd::Closed
                                                                          : DumpEnd::Failed;
                        break;
                    }
                    const std::string& text = r->RetData.asText();
                    std::string ascii;
                    ascii.reserve(text.size());
                    for (unsigned char c : text)
                        if (c < 128) ascii.push_back(static_cast<char>(c));
                    out.write(ascii);
                    total += text.size();
                    if (total >= dumpLimits.maxBytes ||
                        support::Clock::monotonic() - start >=
                            support::Clock::scaled(dumpLimits.maxSeconds)) {
                        end = DumpEnd::Limit;
                        endText = fmt::format("stopped at its limit ({} bytes, {} s)",
                                              dumpLimits.maxBytes, dumpLimits.maxSeconds);
                        break;
                    }
                }
            } catch (const support::Interrupted&) {
                end = DumpEnd::Interrupted;
                endText = "interrupted";
            }
        }
        // The device may still be sending: its log must not answer the next command.
        if (end != DumpEnd::Silence) conn->resetLink("the log dump was cut short");
        out.write(end == DumpEnd::Silence ? std::string(kFooter) : cutFooter(endText));
        out.close();
        if (end == DumpEnd::Interrupted) throw support::Interrupted{};
        const double took = support::Clock::monotonic() - start;
        if (end != DumpEnd::Silence) {
            RetPtr result =
                end == DumpEnd::Limit
                    ? makeRet(RetCode::WARNING, "Device log dump " + endText)
                    : makeRet(RetCode::ERROR_EXPORT_LOG, "Device log dump cut short: " + endText);
            logText(result->RetCode == RetCode::WARNING ? support::LogLevel::WARNING
                                                        : support::LogLevel::ERROR,
                    result->msgText());
            return result;
        }
        logger().info("Export log: %s completed, takes %s", support::pathToUtf8(path),
                      fmt::format("{:.6f}s", took));
        return okRet();
    } catch (const std::exception& e) {
        out.close();
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR_EXPORT_LOG, "exception");
    }
}

}  // namespace quelvor::arraybase
