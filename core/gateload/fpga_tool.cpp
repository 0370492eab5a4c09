// FPGA command link, image checks and the update flow (the programming run is program_run.cpp).
#include "gateload/fpga_tool.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "fwflash/image_file.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/pytext.h"

namespace quelvor::gateload {

using commonkit::makeRet;
using commonkit::VER;
using qrnpublic::RetCode;
using support::Map;

namespace {

// Pieces in which a container's payload is read for its digest.
constexpr std::size_t kDigestPiece = std::size_t{1} << 16;

// Each byte goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values; the result lets ".BIN" and ".TBIN" compare equal to the lower-case suffixes.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Both file checks build their size refusal from this one text, which holds the path, the file's
// size and fwflash::kImageMaxBytes.
std::string tooLarge(const std::string& path, std::uint64_t size) {
    return "FPGA image is too large: " + path + ", " + std::to_string(size) + " bytes (limit " +
           std::to_string(fwflash::kImageMaxBytes) + " bytes)";
}

}  // namespace

// A linear search of kCommands; an id without an entry raises ValueError rather than falling back
// to some other command.
const CommandSpec& commandSpec(FpgaCommand id) {
    for (const CommandSpec& c : kCommands)
        if (c.id == id) return c;
    throw ValueError("unknown FPGA command");
}

std::optional<std::string> FpgaSettings::imageKeyBase() const {
    return fwflash::imageKeyBaseSetting();
}

bool FpgaSettings::deviceSupported(std::int64_t deviceType) const {
    for (std::int64_t t : kDeviceWhitelist)
        if (t == deviceType) return true;
    return false;
}

// Trailing slashes are dropped before the last element is taken, so "dir/fw.bin/" gives ".bin" and
// "/img/fw.TBIN" gives ".TBIN", case kept; "a.tar.bin" gives only ".bin".
std::string pathSuffix(std::string_view path) {
    std::string_view name = path;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    // A name that starts with its only dot (".bin") or ends in a dot ("fw.") has no suffix and
    // gives "".
    if (dot == std::string_view::npos || dot == 0 || dot == name.size() - 1) return "";
    return std::string(name.substr(dot));
}

FpgaTool::FpgaTool(FpgaLinkPtr link, bool ownsLink, std::shared_ptr<const FpgaSettings> settings)
    : conn_(std::move(link)), ownsConn_(ownsLink), settings_(std::move(settings)) {}

// ---- exchanges --------------------------------------------------------------------------------

Value FpgaTool::getRecv(bool logPrint, const Value& size, bool isdecode) {
    Value out;
    if (isdecode) {
        // Text mode is one bare receive with no block handling; its bytes pass through
        // support::checkedUtf8 before they become text.
        out = Value(support::checkedUtf8(conn_->recvRawBytes(size)));
    } else {
        // Raw mode reads a definite-length block whole; then the first 4 and last 2 bytes are cut
        // off. A 16-byte page comes as "#216", its 16 bytes and CR LF, 22 bytes in all, and
        // substr(4, 16) leaves the page; a reply of 6 bytes or fewer gives empty bytes.
        std::string data = receiveReply(*conn_, size);
        out = Value::bytes(data.size() > 6 ? data.substr(4, data.size() - 6) : std::string());
    }
    if (logPrint)
        log_.debug("Received data: " + (out.isBytes() ? support::logQuoteBytes(out.asBytes().data)
                                                      : support::logQuoteText(out.asText())));
    return out;
}

Value FpgaTool::sendCmd(std::string_view cmd, bool logPrint, const Value& size, bool isdecode) {
    std::string frame(cmd);
    frame += "\r\n";
    // Text mode sends and reads in the one exchange call, and replyValue turns a refusal, a closed
    // link or an empty reply into the empty text.
    if (isdecode) return replyValue(conn_->exchange(frame));
    // Raw mode writes the frame bare and reads the reply with a separate receive through getRecv.
    conn_->sendRawBytes(frame);
    return getRecv(logPrint, size, false);
}

Value FpgaTool::command(FpgaCommand id) {
    const CommandSpec& c = commandSpec(id);
    // Only a Raw-form entry (FPGA_READ) takes the raw path; Plain, Argument and Block commands are
    // read as text.
    return sendCmd(c.word, false, Value(kRecvSize), c.form != CommandForm::Raw);
}

// The argument form is always read as text, whatever the entry's form; the table's word already
// ends in a blank, so Erase with "12" sends "FPGA_ERASE 12".
Value FpgaTool::command(FpgaCommand id, const Value& arg) {
    std::string cmd(commandSpec(id).word);
    cmd += arg.isBytes() ? arg.asBytes().data : support::str(arg);
    return sendCmd(cmd, false, Value(kRecvSize), true);
}

// The page goes as an IEEE 488.2 block: for 16 bytes n is "16", its length 2, so the frame is
// "FPGA_PROGRAM #216" and the 16 bytes. CR LF is not added here; sendCmd and writePage each append
// it.
std::string FpgaTool::programFrame(std::string_view block) const {
    const std::string n = std::to_string(block.size());
    std::string cmd(commandSpec(FpgaCommand::Program).word);
    cmd += "#" + std::to_string(n.size()) + n;
    cmd.append(block);
    return cmd;
}

bool FpgaTool::fpgaProgram(std::string_view block) {
    // Only a reply whose stripped text is "0" counts; no reply at all reads as the empty text and
    // so as a refusal, a case pageAnswer keeps apart.
    return acknowledged(sendCmd(programFrame(block), false, Value(kRecvSize), true));
}

std::string FpgaTool::fpgaRead() {
    // Read is Raw in the table, so command gives a bytes value whose block framing is already
    // removed.
    return command(FpgaCommand::Read).asBytes().data;
}

// ---- checks ------------------------------------------------------------------------------------

bool FpgaTool::checkUpdateFile(const std::string& path) {
    namespace fs = std::filesystem;
    // Every refusal is logged and gives false; the checks up to the open raise nothing.
    auto refuse = [&](const std::string& msg) {
        log_.error(msg);
        return false;
    };
    // The error_code form keeps exists from throwing; a path whose state cannot be read is refused
    // as not found.
    std::error_code ec;
    if (!fs::exists(path, ec)) return refuse("FPGA image path not found: " + path);
    std::string suffix = lower(pathSuffix(path));
    if (suffix != ".bin" && suffix != ".tbin") return refuse("FPGA image file type error: " + path);
    // The kind and the size are those of the file opened, so nothing put at the name meanwhile
    // (a pipe, a device) is read or waited for.
    std::optional<fwflash::ImageFile> file;
    try {
        file.emplace(path);
    } catch (const support::NotRegularFile&) {
        // A name that is no regular file (a directory, a pipe) is refused as not found.
        return refuse("FPGA image not found: " + path);
    } catch (const OSError& e) {
        // An error without its own errno number is reported as EIO, so the message always carries
        // an errno text.
        return refuse("FPGA image file error: " + path + ", " +
                      osErrorFromErrno(e.errnum() ? e.errnum() : EIO).text());
    }
    if (file->size() == 0) return refuse("FPGA image is empty: " + path);
    if (file->size() > fwflash::kImageMaxBytes) return refuse(tooLarge(path, file->size()));
    try {
        // Reading the first byte proves the file readable; a short read counts as EIO and is
        // refused like a read error.
        if (file->read(0, 1).size() != 1) throw osErrorFromErrno(EIO);
    } catch (const OSError& e) {
        return refuse("FPGA image file not readable: " + path + ", " +
                      osErrorFromErrno(e.errnum() ? e.errnum() : EIO).text());
    }
    return true;
}

bool FpgaTool::checkFileHeader(const std::string& path) {
    // A raw image has no header to check: only its size is confirmed. A size that cannot be had
    // raises OSError (errno, else ENOENT) instead of giving false, unlike the container path
    // below.
    if (lower(pathSuffix(path)) == ".bin") {
        std::optional<std::uint64_t> size = fwflash::imageFileSize(path);
        if (!size) throw osErrorFromErrno(errno ? errno : ENOENT);
        log_.debug("FPGA image header check: " + path + ", size=" + std::to_string(*size));
        return true;
    }
    // Any other suffix is treated as a container; its open errors give false instead of raising.
    std::optional<fwflash::ImageFile> file;
    try {
        file.emplace(path);
    } catch (const Error& e) {
        log_.error("FPGA image file not readable: " + path + ", " + e.text());
        return false;
    }
    if (file->size() > fwflash::kImageMaxBytes) {
        log_.error(tooLarge(path, file->size()));
        return false;
    }
    try {
        fwflash::ContainerHead head = fwflash::readContainerHead(*file);
        Value header = fwflash::decodeHeaderArea(head.headerArea);
        log_.debug("FPGA tbin header: " + support::str(header));
        // A header that decodes to something other than a map raises here, and the catch below
        // turns that into a logged parse error and false.
        if (!header.isMap())
            throw AttributeError("'" + header.typeName() + "' object has no attribute 'get'");
        Map& h = header.asMap();
        Value* d = h.find(Value("DEV_TYPE"));
        // DEV_TYPE wins when truthy; a missing or falsy one falls back to dev_type. With
        // {"DEV_TYPE": ""} and no dev_type, d ends null and the warning below is logged.
        if (!d || !d->truthy()) d = h.find(Value("dev_type"));
        Value none;
        // A missing device type is passed on as None; the key is still derived from it.
        Value& devTypes = d ? *d : none;
        if (devTypes.isNone()) log_.warning("FPGA tbin header missing dev_type/DEV_TYPE");
        std::optional<std::string> keyBase = settings_->imageKeyBase();
        // A key setting that is not text raises ValueError, which the catch below reports as a
        // parse error.
        if (!keyBase) throw ValueError("the image key setting must be a text");
        fwflash::checkImageKeyBase(*keyBase);
        std::string key = fwflash::containerKey(
            *keyBase, fwflash::devtypeText(devTypes, fwflash::DevTypeDigits::IntFirst));
        // The header area is checked first, so a bad header fails before any of the payload is
        // read; the same key serves both digests.
        if (!fwflash::digestsEqual(fwflash::hmacSha256(key, head.headerArea), head.headerHash)) {
            log_.error("FPGA tbin header hash mismatch");
            return false;
        }
        // The payload's digest is computed as the file is read, so the image is never held.
        fwflash::HmacSha256 payload(key);
        // The payload range is the header's start and length, fed to the HMAC in 64 KiB pieces.
        file->forEachPiece(head.imageStartAddr, head.imageLength, kDigestPiece,
                           [&](std::string_view piece) { payload.update(piece); });
        if (!fwflash::digestsEqual(payload.digest(), head.imageHash)) {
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
    VER ver(support::str(command(FpgaCommand::GetControlFwVer)));
    log_.debug("RIS control FW version: " + ver.toText());
    std::string minimum = settings_->fpgaFwVerMin();
    if (ver < VER(minimum)) {
        log_.warning("RIS control FW version " + ver.toText() +
                     " is lower than minimum required version " + minimum);
        return false;
    }
    return true;
}

// ---- flow --------------------------------------------------------------------------------------

RetPtr FpgaTool::initFpga(std::int64_t deviceType, bool disableFwCheck) {
    // The map is filled with every key up front, but only the successful return carries it; each
    // failure return below gives just its message.
    Map result;
    result.set(Value("success"), Value(false));
    result.set(Value("error_message"), Value(""));
    result.set(Value("device_count"), Value(0));
    result.set(Value("device_info"), Value());
    result.set(Value("fpga_id"), Value(""));
    result.set(Value("fw_version"), Value(""));
    result.set(Value("fpga_version"), Value(""));
    // An unsupported type gives WARNING before any command is sent; with the default whitelist
    // {32}, device type 28 stops here.
    if (!settings_->deviceSupported(deviceType)) {
        std::string msg =
            "Device type " + std::to_string(deviceType) + " is not supported for FPGA update.";
        log_.warning(msg);
        return makeRet(RetCode::WARNING, Value(msg));
    }
    // The replies to CtrlInit and CfgMode are not looked at; only an Error thrown by an exchange,
    // a ScriptError included, ends the sequence through the catch below.
    try {
        command(FpgaCommand::CtrlInit);
        command(FpgaCommand::CfgMode, Value::bytes("TRANS"));
        Value id = command(FpgaCommand::GetId);
        result[Value("fpga_id")] = id;
        log_.info("FPGA ID: " + support::str(id));
        // The empty text, which replyValue gives for a refusal, a closed link or an empty reply,
        // lands here as ERROR.
        if (!id.truthy()) {
            // No identifier means no FPGA control answered: not an initialised FPGA.
            std::string msg = "FPGA initialization failed: no reply to FPGA_GET_ID";
            log_.error(msg);
            return makeRet(RetCode::ERROR, Value(msg));
        }
        // Only device type 32 reads its version; an empty version text or disableFwCheck skips the
        // minimum check, and a version below fpgaVerMinDev32 gives WARNING, not ERROR.
        if (deviceType == 32) {
            Value version = command(FpgaCommand::GetVersion);
            result[Value("fpga_version")] = version;
            std::string vtext = support::str(version);
            log_.info("FPGA Version: " + vtext);
            if (!vtext.empty() && !disableFwCheck) {
                std::string minimum = settings_->fpgaVerMinDev32();
                if (VER(vtext) < VER(minimum)) {
                    std::string msg = "FPGA version " + vtext +
                                      " is lower than minimum required version " + minimum + ".";
                    log_.warning(msg);
                    return makeRet(RetCode::WARNING, Value(msg));
                }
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

std::optional<Value> FpgaTool::updatedVersion(std::int64_t deviceType, RetPtr& failure) {
    if (deviceType == 32) return command(FpgaCommand::GetVersion);
    // Device types other than 32 and 28 report the empty text as their version.
    if (deviceType != 28) return Value(std::string());
    // Device type 28 reports its FPGA version in the first of its module records; a reply that
    // holds no such records is an error result, not an exception.
    auto unreadable = [&](const std::string& why) {
        std::string msg = "FPGA version read-back failed: " + why;
        log_.error(msg);
        failure = makeRet(RetCode::ERROR, Value(msg));
        return std::nullopt;
    };
    const std::string reply = support::str(command(FpgaCommand::GetInfo));
    Value info;
    try {
        info = support::jsonLoads(reply);
    } catch (const Error& e) {
        return unreadable("GET_FE_INFO reply is not JSON: " + e.text());
    }
    if (!info.isMap()) return unreadable("GET_FE_INFO reply is not a JSON object");
    // An empty JSON object is not an error: the version is then the empty text.
    if (info.asMap().empty()) return Value(std::string());
    // The first item stored in the map is taken as the module record.
    const Value& first = info.asMap().items.front().value;
    if (!first.isMap()) return unreadable("the first module record is not a JSON object");
    const Value* v = first.asMap().find(Value("fpga_ver"));
    // A record without fpga_ver gives the empty text; a present value is handed on as it is, not
    // turned into text.
    return v ? *v : Value(std::string());
}

RetPtr FpgaTool::processFpgaUpdate(const std::optional<std::string>& imagePath,
                                   std::int64_t deviceType) {
    auto fail = [&](const std::string& msg) {
        log_.error(msg);
        return makeRet(RetCode::ERROR, Value(msg));
    };
    // The steps run in order and each failure stops the rest; the device is contacted only by
    // programRun. Exceptions from the checks or the run are not caught here and reach the caller.
    if (!imagePath || imagePath->empty()) return fail("FPGA image path is not provided.");
    if (!checkUpdateFile(*imagePath)) return fail("FPGA update file check failed.");
    if (!checkFileHeader(*imagePath)) return fail("FPGA image header check failed.");
    RunOutcome run = programRun(*imagePath, deviceType);
    // The run's stop reason, when it has one, is added to the failure message.
    if (!run.verified)
        return fail(run.stopReason.empty() ? "FPGA update process failed."
                                           : "FPGA update process failed. " + run.stopReason);
    RetPtr failure;
    std::optional<Value> version = updatedVersion(deviceType, failure);
    // updatedVersion has set failure to its error result whenever it gives nothing.
    if (!version) return failure;
    log_.info("Updated FPGA version: " + support::str(*version));
    log_.info("FPGA update process completed successfully.");
    Map result;
    result.set(Value("success"), Value(true));
    result.set(Value("error_message"), Value(""));
    result.set(Value("fw_version"), *version);
    return commonkit::okRet(Value(std::move(result)));
}

void FpgaTool::disconnect() {
    // Only a link the tool opened itself is closed; a borrowed link is left open for its owner.
    if (conn_ && ownsConn_) {
        conn_->closeConnection();
        log_.info("Disconnected from FPGA device.");
    }
}

}  // namespace quelvor::gateload
