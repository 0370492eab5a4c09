// FPGA command link, programming run with read-back verification, and the update flow.
#include "gateload/fpga_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "linkhub/tcp_conn.h"
#include "support/clock.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/pytext.h"

namespace quelvor::gateload {

using commonkit::makeRet;
using commonkit::VER;
using qrnpublic::RetCode;
using support::Clock;
using support::Map;

namespace {

class TcpLink : public FpgaLink {
public:
    explicit TcpLink(std::shared_ptr<linkhub::TcpConn> conn)
        : connPtr_(std::move(conn)), conn_(*connPtr_) {}
    bool open() { return conn_.initConnection(); }
    const std::shared_ptr<linkhub::TcpConn>& conn() const { return connPtr_; }
    Value exchange(std::string_view frame) override {
        RetPtr r = conn_.sendCmd(Value::bytes(std::string(frame)),
                                 Value(commonkit::RspType::RSP_LIST), Value(0.01));
        return r ? r->RetData : Value();
    }
    void sendRawBytes(std::string_view frame) override { conn_.sendRawBytes(frame); }
    std::string recvRawBytes(const Value& size) override { return conn_.recvRawBytes(size); }
    void closeConnection() override { conn_.closeConnection(); }

private:
    std::shared_ptr<linkhub::TcpConn> connPtr_;
    linkhub::TcpConn& conn_;
};

std::string progressLine(std::int64_t done, std::int64_t total, double blockTime) {
    double pct = total != 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    return "\rProgress: " + support::formatFixed(pct, 2) + "% (" + std::to_string(done) + "/" +
           std::to_string(total) + " bytes), block time: " + support::formatFixed(blockTime, 4) +
           " sec";
}

// One progress line: written for every page, flushed to the console at most every 50 ms so
// that showing the figures does not set the pace of the run.
void showProgress(const std::string& line) {
    static double lastFlush = 0;
    support::writeStdout(line);
    double now = Clock::monotonic();
    if (now - lastFlush >= 0.05) {
        support::flushStdout();
        lastFlush = now;
    }
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw osErrorFromErrno(errno ? errno : ENOENT);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int64_t fileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw osErrorFromErrno(errno);
    return static_cast<std::int64_t>(st.st_size);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string pathSuffix(std::string_view path) {
    std::string_view name = path;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1) return "";
    return std::string(name.substr(dot));
}

FpgaLinkPtr openTcpLink(const std::string& address, int port) {
    auto link = std::make_shared<TcpLink>(std::make_shared<linkhub::TcpConn>(address, port));
    if (!link->open())
        throw ConnectFailed{"Cannot connect to " + address + ":" + std::to_string(port)};
    return link;
}

FpgaLinkPtr tcpLinkOf(std::shared_ptr<linkhub::TcpConn> conn) {
    return std::make_shared<TcpLink>(std::move(conn));
}

std::shared_ptr<linkhub::TcpConn> tcpConnOf(const FpgaLinkPtr& link) {
    auto tcp = std::dynamic_pointer_cast<TcpLink>(link);
    return tcp ? tcp->conn() : nullptr;
}

FpgaTool::FpgaTool(FpgaLinkPtr conn, bool ownsConn)
    : conn_(std::move(conn)),
      ownsConn_(ownsConn),
      imageKeyBase(fwflash::imageKeyBaseSetting),
      deviceSupported([](std::int64_t deviceType) {
          for (std::int64_t t : kDeviceWhitelist)
              if (t == deviceType) return true;
          return false;
      }),
      fpgaVerMinDev32([] { return std::string(kFpgaVerMinDev32); }),
      fpgaFwVerMin([] { return std::string(kFpgaFwVerMin); }) {}

// ---- exchanges --------------------------------------------------------------------------------

Value FpgaTool::getRecv(bool logPrint, const Value& size, bool isdecode) {
    std::string data = conn_->recvRawBytes(size);
    Value out;
    if (isdecode) {
        out = Value(support::checkedUtf8(data));
    } else {
        out = Value::bytes(data.size() > 6 ? data.substr(4, data.size() - 6) : std::string());
    }
    if (logPrint) log_.debug("Received data: " + support::str(out));
    return out;
}

Value FpgaTool::sendCmd(std::string_view cmd, bool logPrint, const Value& size, bool isdecode) {
    std::string frame(cmd);
    frame += "\r\n";
    if (isdecode) {
        Value data = conn_->exchange(frame);
        return data.truthy() ? data : Value(std::string());
    }
    conn_->sendRawBytes(frame);
    return getRecv(logPrint, size, false);
}

Value FpgaTool::sendWithArg(const char* word, const Value& arg) {
    std::string cmd(word);
    cmd += arg.isBytes() ? arg.asBytes().data : support::str(arg);
    return sendCmd(cmd, false, Value(kRecvSize), true);
}

bool FpgaTool::fpgaProgram(std::string_view block) {
    std::string n = std::to_string(block.size());
    std::string cmd = "FPGA_PROGRAM #" + std::to_string(n.size()) + n;
    cmd.append(block);
    Value reply = sendCmd(cmd, false, Value(kRecvSize), true);
    return reply.isText() && support::pyStrip(reply.asText()) == "0";
}

std::string FpgaTool::fpgaRead() {
    return sendCmd("FPGA_READ", false, Value(kRecvSize), false).asBytes().data;
}

// ---- programming run ------------------------------------------------------------------------

bool FpgaTool::writePage(std::string_view page, std::int64_t sent, std::int64_t total,
                         std::int64_t& written) {
    for (int attempt = 1; attempt <= kMaxPageAttempts; ++attempt) {
        double start = Clock::monotonic();
        if (fpgaProgram(page)) {
            double blockTime = Clock::monotonic() - start;
            written = sent + static_cast<std::int64_t>(page.size());
            showProgress(progressLine(written, total, blockTime));
            report("write", written, total);
            return true;
        }
    }
    return false;
}

void FpgaTool::closing(std::int64_t deviceType) {
    simple("FPGA_DONE");
    simple("FPGA_REFRESH");
    if (deviceType == 32) {
        simple("REINIT_RF_MODULE");
        Clock::sleep(3);
    }
}

bool FpgaTool::programFile(const std::string& imagePath, std::int64_t deviceType) {
    std::int64_t total = fileSize(imagePath);
    std::int64_t sent = 0;
    const double runStart = Clock::monotonic();
    fwflash::Sha256 writeDigest;
    if (deviceType == 28) sendWithArg("FPGA_ERASE ", Value("14"));
    if (deviceType == 32) sendWithArg("FPGA_ERASE ", Value("12"));
    sendWithArg("FPGA_RST_PAGE_PTR ", Value("CFG"));
    report("write", 0, 0);

    bool refused = false;
    auto page = [&](std::string_view p) {
        writeDigest.update(p);
        if (!writePage(p, sent, total, sent)) {
            log_.error(
                "FPGA page at offset %d not acknowledged after %d attempts, programming stopped",
                sent, kMaxPageAttempts);
            refused = true;
        }
        return !refused;
    };
    if (lower(pathSuffix(imagePath)) == ".tbin") {
        std::string file = readAll(imagePath);
        std::uint32_t length = fwflash::readBe32(file, 4);
        std::uint32_t offset = fwflash::readBe32(file, 8);
        fwflash::readBe32(file, 0);
        std::string_view image = fwflash::sliceAt(file, offset, length);
        total = static_cast<std::int64_t>(image.size());
        for (std::size_t pos = 0; pos < image.size(); pos += kPageSize)
            if (!page(image.substr(pos, kPageSize))) break;
    } else {
        std::ifstream in(imagePath, std::ios::binary);
        if (!in) throw osErrorFromErrno(errno ? errno : ENOENT);
        char buf[kPageSize];
        while (true) {
            in.read(buf, kPageSize);
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            if (!page(std::string_view(buf, static_cast<std::size_t>(got)))) break;
        }
    }
    support::consoleWrite("\n");
    if (refused) {
        // A device that refuses a page is not written further and not read back; it still gets
        // the closing commands so it leaves programming mode.
        closing(deviceType);
        log_.info("FPGA program file finished. Total time: " +
                  support::formatFixed(Clock::monotonic() - runStart, 4) + " sec");
        return false;
    }
    std::string writeHex = writeDigest.hexDigest();
    log_.debug("w hash: " + writeHex);

    log_.info("Verify Data");
    report("verify", 0, sent);
    fwflash::Sha256 readDigest;
    sendWithArg("FPGA_RST_PAGE_PTR ", Value("CFG"));
    for (std::int64_t k = static_cast<std::int64_t>(kPageSize);
         k < sent + static_cast<std::int64_t>(kPageSize);
         k += static_cast<std::int64_t>(kPageSize)) {
        double start = Clock::monotonic();
        std::string back = fpgaRead();
        double blockTime = Clock::monotonic() - start;
        showProgress(progressLine(k, sent, blockTime));
        report("verify", k, sent);
        readDigest.update(back);
    }
    support::consoleWrite("\n");
    std::string readHex = readDigest.hexDigest();
    log_.debug("r hash: " + readHex);
    bool result = readHex == writeHex;
    if (result)
        log_.info("Verify Success");
    else
        log_.error("Verify Failed");
    closing(deviceType);
    log_.info("FPGA program file finished. Total time: " +
              support::formatFixed(Clock::monotonic() - runStart, 4) + " sec");
    return result;
}

// ---- checks ------------------------------------------------------------------------------------

bool FpgaTool::checkUpdateFile(const std::string& path) {
    namespace fs = std::filesystem;
    auto refuse = [&](const std::string& msg) {
        log_.error(msg);
        return false;
    };
    std::error_code ec;
    if (!fs::exists(path, ec)) return refuse("FPGA image path not found: " + path);
    std::string suffix = lower(pathSuffix(path));
    if (suffix != ".bin" && suffix != ".tbin") return refuse("FPGA image file type error: " + path);
    if (!fs::is_regular_file(path, ec)) return refuse("FPGA image not found: " + path);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return refuse("FPGA image file error: " + path + ", " + osErrorFromErrno(errno).text());
    if (fileSize(path) == 0) return refuse("FPGA image is empty: " + path);
    std::ifstream in(path, std::ios::binary);
    char c;
    if (!in || !in.read(&c, 1))
        return refuse("FPGA image file not readable: " + path + ", " +
                      osErrorFromErrno(errno ? errno : EIO).text());
    return true;
}

bool FpgaTool::checkFileHeader(const std::string& path) {
    if (lower(pathSuffix(path)) == ".bin") {
        log_.debug("FPGA image header check: " + path + ", size=" + std::to_string(fileSize(path)));
        return true;
    }
    std::string file;
    try {
        file = readAll(path);
    } catch (const Error& e) {
        log_.error("FPGA image file not readable: " + path + ", " + e.text());
        return false;
    }
    try {
        fwflash::ContainerView v = fwflash::viewContainer(file);
        Value header = fwflash::decodeHeaderArea(v.headerArea);
        log_.debug("FPGA tbin header: " + support::str(header));
        if (!header.isMap())
            throw AttributeError("'" + header.typeName() + "' object has no attribute 'get'");
        Map& h = header.asMap();
        Value* d = h.find(Value("DEV_TYPE"));
        if (!d || !d->truthy()) d = h.find(Value("dev_type"));
        Value none;
        Value& devTypes = d ? *d : none;
        if (devTypes.isNone()) log_.warning("FPGA tbin header missing dev_type/DEV_TYPE");
        std::string keyBase = imageKeyBase();
        fwflash::checkImageKeyBase(keyBase);
        std::string key = fwflash::containerKey(
            keyBase, fwflash::devtypeText(devTypes, fwflash::DevTypeDigits::IntFirst));
        if (!fwflash::digestsEqual(fwflash::hmacSha256(key, v.headerArea), v.headerHash)) {
            log_.error("FPGA tbin header hash mismatch");
            return false;
        }
        if (!fwflash::digestsEqual(fwflash::hmacSha256(key, v.payload), v.imageHash)) {
            log_.error("FPGA tbin image hash mismatch");
            return false;
        }
    } catch (const Error& e) {
        log_.error("FPGA tbin header parse error: " + e.text());
        return false;
    }
    log_.debug("FPGA tbin hash verify success");
    return true;
}

bool FpgaTool::checkControlFwVersion() {
    VER ver(support::str(simple("GET_FW_VER")));
    log_.debug("RIS control FW version: " + ver.toText());
    std::string minimum = fpgaFwVerMin();
    if (ver < VER(minimum)) {
        log_.warning("RIS control FW version " + ver.toText() +
                     " is lower than minimum required version " + minimum);
        return false;
    }
    return true;
}

// ---- flow
// ----------------------------------------------------------------------------------------

RetPtr FpgaTool::initFpga(std::int64_t deviceType, bool disableFwCheck) {
    Map result;
    result.set(Value("success"), Value(false));
    result.set(Value("error_message"), Value(""));
    result.set(Value("device_count"), Value(0));
    result.set(Value("device_info"), Value());
    result.set(Value("fpga_id"), Value(""));
    result.set(Value("fw_version"), Value(""));
    result.set(Value("fpga_version"), Value(""));
    if (!deviceSupported(deviceType)) {
        std::string msg =
            "Device type " + std::to_string(deviceType) + " is not supported for FPGA update.";
        log_.warning(msg);
        return makeRet(RetCode::WARNING, Value(msg));
    }
    try {
        simple("FPGA_CTRL_INIT");
        sendWithArg("FPGA_CFG_MODE ", Value::bytes("TRANS"));
        Value id = simple("FPGA_GET_ID");
        result[Value("fpga_id")] = id;
        log_.info("FPGA ID: " + support::str(id));
        if (!id.truthy()) {
            // No identifier means no FPGA control answered: not an initialised FPGA.
            std::string msg = "FPGA initialization failed: no reply to FPGA_GET_ID";
            log_.error(msg);
            return makeRet(RetCode::ERROR, Value(msg));
        }
        if (deviceType == 32) {
            Value version = simple("GET_FPGA_VER");
            result[Value("fpga_version")] = version;
            std::string vtext = support::str(version);
            log_.info("FPGA Version: " + vtext);
            std::string minimum = vtext.empty() || disableFwCheck ? "" : fpgaVerMinDev32();
            if (!vtext.empty() && !disableFwCheck && VER(vtext) < VER(minimum)) {
                std::string msg = "FPGA version " + vtext +
                                  " is lower than minimum required version " + minimum + ".";
                log_.warning(msg);
                return makeRet(RetCode::WARNING, Value(msg));
            }
        }
        result[Value("success")] = Value(true);
        return makeRet(RetCode::OK, Value("FPGA initialized successfully"),
                       Value(std::move(result)));
    } catch (const Error& e) {
        std::string msg = "FPGA initialization failed: " + e.text();
        log_.error(msg);
        return makeRet(RetCode::ERROR, Value(msg));
    }
}

RetPtr FpgaTool::processFpgaUpdate(const std::optional<std::string>& imagePath,
                                   std::int64_t deviceType) {
    auto fail = [&](const char* msg) {
        log_.error(msg);
        return makeRet(RetCode::ERROR, Value(msg));
    };
    if (!imagePath || imagePath->empty()) return fail("FPGA image path is not provided.");
    if (!checkUpdateFile(*imagePath)) return fail("FPGA update file check failed.");
    if (!checkFileHeader(*imagePath)) return fail("FPGA image header check failed.");
    if (!programFile(*imagePath, deviceType)) return fail("FPGA update process failed.");
    Value version{std::string()};
    if (deviceType == 32) {
        version = simple("GET_FPGA_VER");
    } else if (deviceType == 28) {
        Value info = support::jsonLoads(support::str(simple("GET_FE_INFO")));
        if (!info.isMap())
            throw AttributeError("'" + info.typeName() + "' object has no attribute 'values'");
        if (!info.asMap().empty()) {
            const Value& first = info.asMap().items.front().value;
            if (!first.isMap())
                throw AttributeError("'" + first.typeName() + "' object has no attribute 'get'");
            const Value* v = first.asMap().find(Value("fpga_ver"));
            if (v) version = *v;
        }
    }
    log_.info("Updated FPGA version: " + support::str(version));
    log_.info("FPGA update process completed successfully.");
    Map result;
    result.set(Value("success"), Value(true));
    result.set(Value("error_message"), Value(""));
    result.set(Value("fw_version"), version);
    return commonkit::okRet(Value(std::move(result)));
}

void FpgaTool::disconnect() {
    if (conn_ && ownsConn_) {
        conn_->closeConnection();
        log_.info("Disconnected from FPGA device.");
    }
}

}  // namespace quelvor::gateload
