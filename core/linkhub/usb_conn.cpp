/*
 * Drives a converter module through a USB-to-SPI bridge. The constructor loads the bridge library.
 * initConnection opens the bridge by serial number, sets it up as SPI master and keeps it only
 * after a probe transfer succeeds, and closeConnection releases it. Each command goes from sendCmd
 * or exchange through sendFrames to frames: one write frame is transferred and its acknowledge
 * checked, then ReadAnswer sends a read request up to kReadTries times until an acknowledge gives
 * the payload. Every transfer first sleeps the caller's pause, and every frame is logged with its
 * step. Most entries lock the recursive mutex_, which guards ready_, bridge_ and the library
 * handles, while checkAck holds the acknowledge rules shared by the map form (checkReadback) and
 * the typed-frame form (checkFrame, ackAccepted).
 */
#include "linkhub/usb_conn.h"

#include <fmt/format.h>

#include "framing/spi_frame.h"
#include "linkhub/retry.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

QUELVOR_DEFINE_ENUM(SpiTracSeq, "_SPITracSeq", "linkhub", Enum, QUELVOR_SPITRACSEQ_MEMBERS)
QUELVOR_DEFINE_ENUM(SpiRet, "_SPIRet", "linkhub", Enum, QUELVOR_SPIRET_MEMBERS)

namespace {

// Ends with CRLF so that the install line appended after it starts a new line; the constructor and
// initConnection each append a different install line.
constexpr const char* kLibraryMissing =
    "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n";
constexpr const char* kInstallLine = "Please install the ft4222 package to use USB devices.";
constexpr const char* kInstallVersionLine =
    "Please install the ft4222 package, version 1.8.1, to use USB devices.";
constexpr const char* kNotReady = "USB connection not ready, please check USB status";
constexpr const char* kWrongAck =
    "Wrong ACK, please check USB connection and your device is powered on.";

// Each match is erased and the search resumes at the same position, since the following text has
// shifted into it: "X-4410Y-4410" becomes "XY".
std::string removeAll(std::string text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
    return text;
}

// The pause before a transfer in seconds, taken as time.sleep takes it.
double pauseSeconds(const Value& userDelay) {
    // Integers and bools are accepted as well: 2 gives 2.0 seconds and true gives 1.0; any other
    // kind raises TypeError.
    Value d = userDelay.resolved();
    if (d.isFloat() || d.isInteger() || d.isBool()) return d.asFloat();
    throw TypeError("'" + d.typeName() + "' object cannot be interpreted as an integer");
}

// A missing key raises KeyError carrying the key's repr, as a map lookup would.
const Value& item(const support::Map& frame, const char* key) {
    const Value* v = frame.find(Value(key));
    if (!v) throw KeyError(support::strRepr(key));
    return *v;
}

// The member of _SPIRet with the value of code; ValueError when there is none.
SpiRet spiRet(const Value& code) {
    // A big integer can never be a member, so it goes straight to the ValueError: 3 gives
    // SPI_RET_ERROR, while 9 or a string raises.
    if ((code.isInteger() || code.isBool()) && code.kind() != support::Kind::BigInt) {
        std::int64_t v = code.asInt();
        if (support::infoOf<SpiRet>().hasValue(v)) return static_cast<SpiRet>(v);
    }
    throw ValueError(support::repr(code) + " is not a valid _SPIRet");
}

}  // namespace

// When only BridgeNotFound is caught, library_ stays empty and later initConnection calls refuse;
// any other loading error leaves the constructor. modulePath_ and library_ end up holding the same
// library.
UsbConn::UsbConn(std::string sn) : usbSerial_(removeAll(std::move(sn), "-4410")) {
    try {
        {
            support::BlockingRegion region;
            modulePath_ = spi::BridgeLibrary::load();
        }
        library_ = modulePath_;
    } catch (const spi::BridgeNotFound& e) {
        logger_.exception(support::LogException::from(e),
                          support::LogLines::ownText(std::string(kLibraryMissing) + kInstallLine));
    }
}

UsbConn::~UsbConn() {
    // Only a ready connection drops its bridge here; after closeConnection, bridge_ is already
    // empty and ready_ is false.
    if (ready_ == true) {
        bridge_.reset();  // closes the bridge
        ready_ = false;
    }
}

bool UsbConn::initConnection() {
    auto lock = support::lockBlocking(mutex_);
    logger_.info("initUSBConnection");
    // Without the library every try fails and ready_ stays unset, so commands answer
    // ERROR_COMM_NOT_INIT.
    if (!library_) {
        logger_.error(
            support::LogLines::ownText(std::string(kLibraryMissing) + kInstallVersionLine));
        return false;
    }
    // A handle opened here and not kept is released (closed) when `opened` goes.
    std::shared_ptr<spi::BridgeDevice> opened;
    // Order: open, then SPI master with default settings, then a probe transfer of the read
    // header. An Error at any step leaves ready_ and bridge_ as they were, and the half-opened
    // handle is dropped.
    try {
        std::string probe;
        {
            support::BlockingRegion region;
            opened = library_->openBySerial(usbSerial_);
            opened->spiMasterInit(spi::SpiMasterSettings{});
            probe = opened->spiMasterSingleReadWrite(framing::spi::readHeaderBytes(), true);
        }
        // dumpBytesArray locks mutex_ again, which the recursive mutex allows. The probe is only
        // logged raw, never checked.
        dumpBytesArray(probe, SpiTracSeq::SEQ_ORIGINAL);
        ready_ = true;
        bridge_ = std::move(opened);
        logger_.debug("initUSBConnection for USB/SPI OK");
        return true;
    } catch (const Error& e) {
        logger_.exception(support::LogException::from(e), "USB exception while connecting to %s",
                          usbSerial_);
        return false;
    }
}

// The flag as it stands: none before the first successful init, and false after a close.
std::optional<bool> UsbConn::getConnAvailable() {
    auto lock = support::lockBlocking(mutex_);
    return ready_;
}

std::optional<bool> UsbConn::usbReady() const {
    auto lock = support::lockBlocking(mutex_);
    return ready_;
}

std::shared_ptr<spi::BridgeLibrary> UsbConn::modulePath() const {
    auto lock = support::lockBlocking(mutex_);
    return modulePath_;
}

std::shared_ptr<spi::BridgeLibrary> UsbConn::ft4222() const {
    auto lock = support::lockBlocking(mutex_);
    return library_;
}

std::shared_ptr<const spi::BridgeDevice> UsbConn::bridgeDevice() const {
    auto lock = support::lockBlocking(mutex_);
    return bridge_;
}

void UsbConn::setConnTimeout(const Value&) {}

Reply UsbConn::notReady() const {
    logger_.error(kNotReady);
    return Reply(RetCode::ERROR_COMM_NOT_INIT, kNotReady);
}

RetPtr UsbConn::sendCmd(const Value& cmd, const Value&, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    // Only an unset flag is refused. After closeConnection the flag is false, so a command goes on
    // and transfer's BridgeError turns into ERROR_SEND_CMD.
    if (!ready_.has_value()) return notReady().toRet();
    const Value resolved = cmd.resolved();
    // A command of length zero answers plain success with no transfer; a value without a length
    // goes on to Outgoing::of.
    if (auto n = resolved.length(); n && *n == 0) return commonkit::makeRet();
    // The delay is passed unconverted; transfer converts it through pauseSeconds on each transfer.
    // cmd is passed as original so that an error message shows the script's own value.
    return sendFrames(Outgoing::of(resolved), PauseArg{0, &user_delay}, &cmd).toRet();
}

Reply UsbConn::exchange(std::string_view command, RspType, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_.has_value()) return notReady();
    if (command.empty()) return Reply::ok();
    // frames requires bytes, so a non-empty text command is rejected there with a TypeError.
    return sendFrames(Outgoing::text(command), PauseArg{pause.count()}, nullptr);
}

Reply UsbConn::exchangeBytes(std::string_view command, RspType, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_.has_value()) return notReady();
    if (command.empty()) return Reply::ok();
    return sendFrames(Outgoing::bytes(command), PauseArg{pause.count()}, nullptr);
}

Reply UsbConn::sendFrames(const Outgoing& cmd, const PauseArg& pause, const Value* original) {
    std::optional<std::string> builtFrame;
    try {
        // frames fills builtFrame as it goes, so the catch sees the latest frame built.
        return frames(cmd, pause, builtFrame);
    } catch (const Error& e) {
        // The frame in hand: one the connection built, else the caller's command.
        std::string msg =
            "USB/SPI cmd exception: " + (builtFrame ? support::bytearrayRepr(*builtFrame)
                                         : original ? support::str(*original)
                                                    : cmd.plainText());
        logger_.exception(support::LogException::from(e), msg);
        return Reply(RetCode::ERROR_SEND_CMD, msg);
    }
}

// The read requests of one command: up to three, while the acknowledge is not OK and the
// device did not report a failure. The bridge is never reopened; a failure leaves the run.
class UsbConn::ReadAnswer : public RetrySteps {
public:
    // Holds references to the request and the pause; both are locals of frames that outlive the
    // run.
    ReadAnswer(UsbConn& conn, const std::string& request, unsigned cmdId, const PauseArg& pause)
        : c_(conn), request_(request), cmdId_(cmdId), pause_(pause) {}

    // Both link hooks do nothing: the bridge is never reopened between tries.
    bool linkUsable() override { return true; }
    bool reconnect(std::optional<Reply>&) override { return true; }

    // Returning true ends the run with result; false leaves result for the next try. An ack
    // echoing the wrong id gives ERROR_SEND_CMD and another try, while ret_code 2 gives
    // RetCode::ERROR and ends at once.
    bool attempt(std::optional<Reply>& result) override {
        const std::string ack = c_.transfer(request_, pause_);
        const framing::spi::Frame frame = c_.traceFrame(ack, SpiTracSeq::SEQ_READ_ACK);
        if (!ackAccepted(frame, cmdId_)) {
            RetPtr checked = c_.checkFrame(frame, cmdId_);
            if (!checked->ok()) {
                result = Reply::fromRet(*checked);
                // The device's failure ends the run; any other is what the try leaves behind.
                return checked->RetCode == RetCode::ERROR;
            }
        }
        // The answer's data is the acknowledge's bytes after its kReadAckFixed fixed bytes.
        result = Reply::ok(ByteValues{ack.substr(framing::spi::kReadAckFixed)});
        return true;
    }

    // Exceptions are not retried: they leave the run, and sendFrames turns them into
    // ERROR_SEND_CMD.
    FailureAction onFailure(const Error&, std::optional<Reply>&) override {
        return FailureAction::Propagate;
    }
    // Reached only after a try returned false, and every such try set result to its failure reply,
    // so the last failure is returned.
    Reply exhausted(std::optional<Reply> result) override { return std::move(*result); }

private:
    UsbConn& c_;
    const std::string& request_;
    unsigned cmdId_;
    const PauseArg& pause_;
};

Reply UsbConn::frames(const Outgoing& cmdArg, const PauseArg& pause,
                      std::optional<std::string>& builtFrame) {
    if (!cmdArg.isBytes())
        throw TypeError("a bytes-like object is required, not '" + cmdArg.typeName() + "'");
    const std::string_view cmd = cmdArg.data();
    traceRaw(cmd, SpiTracSeq::SEQ_ORIGINAL);

    // For a query, builtFrame is set to the built write frame before the transfer, so a failure
    // message names that frame. Any other command is sent unchanged.
    const unsigned cmdId = framing::spi::commandId(cmd);
    // A query's write frame is its id alone; the rest of the command only sizes the answer.
    if (framing::spi::isQuery(cmdId)) builtFrame = framing::spi::writeFrame(cmd);
    const std::string writeFrame = builtFrame ? *builtFrame : std::string(cmd);
    traceFrame(writeFrame, SpiTracSeq::SEQ_WRITE_SEND);

    std::string ack = transfer(writeFrame, pause);
    const framing::spi::Frame writeAck = traceFrame(ack, SpiTracSeq::SEQ_WRITE_ACK);
    // The || short-circuits, so checkFrame runs, and logs its error, only when ackAccepted fails.
    // A rejected write acknowledge is only logged: the read phase follows, for the reboot command
    // too.
    const bool accepted =
        ackAccepted(writeAck, std::nullopt) || checkFrame(writeAck, std::nullopt)->ok();
    // The reboot command gets no answer: the module restarts once it took the frame.
    if (accepted && cmdId == kRebootCmdId) return Reply::ok();

    // builtFrame is replaced, so a failure during the read phase names the read request.
    builtFrame = framing::spi::readRequest(cmd);
    const std::string request = *builtFrame;
    traceFrame(request, SpiTracSeq::SEQ_READ_SEND);
    ReadAnswer steps(*this, request, cmdId, pause);
    return runWithRetries(kReadTries, steps);
}

std::string UsbConn::transfer(const std::string& frame, const PauseArg& pause) {
    // The pause is converted before the region, so a TypeError from pauseSeconds is thrown without
    // sleeping.
    const double seconds = pause.seconds(pauseSeconds);
    // The pause and the transfer in one blocking region (the sleep's own region then costs
    // nothing).
    support::BlockingRegion region;
    support::Clock::sleep(seconds);
    // Checked after the sleep: a closed connection throws here, once the pause has been spent.
    if (!bridge_) throw spi::BridgeError("no open bridge: the connection was closed");
    return bridge_->spiMasterSingleReadWrite(frame, true);
}

bool UsbConn::closeConnection() {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_.has_value()) {
        logger_.debug("USB connection not init, skip closing");
        return true;
    }
    logger_.info("closeUSBConn");
    // The handle is released whatever closing reports.
    std::shared_ptr<spi::BridgeDevice> released = std::move(bridge_);
    bridge_.reset();
    ready_ = false;
    try {
        // released is empty on a second close (ready_ already false), which then returns true
        // without calling close.
        if (released) {
            support::BlockingRegion region;
            released->close();
        }
        return true;
    } catch (const Error& e) {
        logger_.exception(support::LogException::from(e), "exception");
        return false;
    }
}

RetPtr UsbConn::checkReadback(const Value& readbackValue, const Value& cmd_id) {
    auto lock = support::lockBlocking(mutex_);
    Value readback = readbackValue.resolved();
    const support::Map& frame = readback.asMap();
    const bool headerOk = item(frame, "header") == Value(static_cast<std::int64_t>(kAckHeader));
    Value expected = cmd_id.resolved();
    std::optional<Value> echoed;
    // cmd_id is read only when the header matches and an id is expected, and a missing key then
    // raises KeyError. ret_code is optional; when it is absent, the return-code rule is skipped.
    if (headerOk && !expected.isNone()) echoed = item(frame, "cmd_id");
    return checkAck(headerOk, echoed, expected, frame.find(Value("ret_code")));
}

RetPtr UsbConn::checkAck(bool headerOk, const std::optional<Value>& echoed, const Value& expected,
                         const Value* retCode) {
    // The default failure is ERROR_SEND_CMD. Only a bad firmware return code changes it to ERROR,
    // the code that ReadAnswer uses to stop.
    auto ret = commonkit::makeRet(RetCode::ERROR_SEND_CMD, "");
    if (!headerOk) {
        ret->RetMsg = kWrongAck;
        logger_.error(kWrongAck);
        return ret;
    }
    // An echo of 0x1005 against an expected 0x1004 logs "cmd_id(0x1005) of READ ACK is NOT equal
    // to previous WRITE SEND(0x1004)". An absent echo is not compared.
    if (!expected.isNone() && echoed && *echoed != expected) {
        std::string msg = support::percentFormat(
            "cmd_id(0x%04X) of READ ACK is NOT equal to previous WRITE SEND(0x%04X)",
            {*echoed, expected});
        ret->RetMsg = msg;
        logger_.error(msg);
        return ret;
    }
    if (retCode) {
        // A code that is not a member makes spiRet throw ValueError out of checkAck.
        SpiRet member = spiRet(*retCode);
        if (member != SpiRet::SPI_RET_OK) {
            std::string msg =
                fmt::format("FW return error: {}:{}", static_cast<int>(member),
                            support::infoOf<SpiRet>().strOf(static_cast<int>(member)));
            ret->RetCode = RetCode::ERROR;
            ret->RetMsg = msg;
            logger_.error(msg);
            return ret;
        }
    }
    return commonkit::makeRet();
}

bool UsbConn::ackAccepted(const framing::spi::Frame& frame, std::optional<unsigned> cmdId) {
    // The same rules in the same order as checkAck, but with no logging and no result built.
    if (frame.header != kAckHeader) return false;
    if (cmdId && (!frame.cmdId || *frame.cmdId != *cmdId)) return false;
    // An absent return code is accepted, as in checkAck.
    return !frame.retCode || *frame.retCode == static_cast<unsigned>(SpiRet::SPI_RET_OK);
}

RetPtr UsbConn::checkFrame(const framing::spi::Frame& frame, std::optional<unsigned> cmdId) {
    std::optional<Value> echoed;
    if (frame.cmdId) echoed = Value(static_cast<std::int64_t>(*frame.cmdId));
    const Value expected = cmdId ? Value(static_cast<std::int64_t>(*cmdId)) : Value();
    // Thrown whenever an id is expected and the frame carries none, before the header is compared.
    if (cmdId && !frame.cmdId) throw KeyError(support::strRepr("cmd_id"));
    std::optional<Value> code;
    if (frame.retCode) code = Value(static_cast<std::int64_t>(*frame.retCode));
    return checkAck(frame.header == kAckHeader, echoed, expected, code ? &*code : nullptr);
}

void UsbConn::traceLine(std::string_view bytes, SpiTracSeq seq, const std::string& text) {
    // The name is left-aligned in 14 columns and the byte count uses two digits: six bytes at
    // SEQ_WRITE_ACK give "[SEQ_WRITE_ACK ](06): …". An unknown step logs an empty name.
    const char* name = support::infoOf<SpiTracSeq>().memberName(static_cast<int>(seq));
    logger_.info("[%-14s](%02d): %s", name ? name : "", static_cast<std::int64_t>(bytes.size()),
                 text);
}

void UsbConn::traceRaw(std::string_view bytes, SpiTracSeq seq) {
    // The raw text is made only when an INFO line would be written.
    if (logger_.isEnabledFor(support::LogLevel::INFO))
        traceLine(bytes, seq, framing::spi::rawText(bytes));
}

framing::spi::Frame UsbConn::traceFrame(std::string_view bytes, SpiTracSeq seq) {
    // The frame is parsed whatever the log level, since callers need it; the read-acknowledge
    // layout is used only for SEQ_READ_ACK.
    framing::spi::Frame frame = framing::spi::parseFrame(bytes, seq == SpiTracSeq::SEQ_READ_ACK);
    if (logger_.isEnabledFor(support::LogLevel::INFO))
        traceLine(bytes, seq, framing::spi::frameText(frame));
    return frame;
}

support::Map UsbConn::dumpBytesArray(std::string_view bytes, SpiTracSeq seq) {
    auto lock = support::lockBlocking(mutex_);
    support::Map parsed;
    std::string text;
    if (seq == SpiTracSeq::SEQ_ORIGINAL) {
        text = framing::spi::rawText(bytes);
    } else {
        framing::spi::Frame frame =
            framing::spi::parseFrame(bytes, seq == SpiTracSeq::SEQ_READ_ACK);
        parsed.set(Value("header"), Value(static_cast<std::int64_t>(frame.header)));
        if (frame.cmdId) {
            parsed.set(Value("cmd_id"), Value(static_cast<std::int64_t>(*frame.cmdId)));
            parsed.set(Value("ret_code"), Value(static_cast<std::int64_t>(*frame.retCode)));
            parsed.set(Value("reserved"), Value(static_cast<std::int64_t>(*frame.reserved)));
        }
        support::List payload;
        // Bytes are read as unsigned, so 0xFF becomes 255, not -1.
        for (unsigned char c : frame.payload) payload.emplace_back(static_cast<std::int64_t>(c));
        parsed.set(Value("payload"), Value(std::move(payload)));
        text = framing::spi::frameText(frame);
    }
    // Unlike traceRaw and traceFrame, the text is always built before the logger decides whether
    // to write it.
    traceLine(bytes, seq, text);
    return parsed;
}

}  // namespace quelvor::linkhub
