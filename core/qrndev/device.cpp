// The device base: command table, entry rendering and the send routine.
#include "qrndev/device.h"

#include <atomic>
#include <cstdint>
#include <map>

#include "linkhub/web.h"
#include "qrndev/registry.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/command_text.h"
#include "support/files.h"
#include "support/pytext.h"

namespace quelvor::qrndev {

QUELVOR_DEFINE_ENUM(DevInitState, "DevInitState", "qrndev.device", Enum,
                    QUELVOR_DEVINITSTATE_MEMBERS)

using commonkit::makeRet;
using commonkit::okRet;

// ---- command table ------------------------------------------------------------------------------

namespace {
// The observer is told of each key newly added to any command table. It is held atomically so it
// can be installed while tables are being filled on other threads.
std::atomic<CommandKeyObserver> g_keyObserver{nullptr};

void noteKey(const std::string& key) {
    // The pointer is loaded once into a local, so the value tested is the value called even if the
    // observer is reset to null at the same moment.
    if (CommandKeyObserver observer = g_keyObserver.load(std::memory_order_acquire)) observer(key);
}
}  // namespace

void setCommandKeyObserver(CommandKeyObserver observer) {
    g_keyObserver.store(observer, std::memory_order_release);
}

// A key already present is replaced in place, keeping its position and without telling the
// observer. A new key is appended, indexed at the last position and reported once.
void CommandTable::set(const std::string& key, Value command, RspType rspType) {
    if (!command.isText() && !command.isBytes())
        throw TypeError("a command must be str or bytes, not " + command.typeName());
    if (auto it = index_.find(key); it != index_.end()) {
        entries_[it->second].second = CommandEntry{std::move(command), rspType};
        return;
    }
    entries_.emplace_back(key, CommandEntry{std::move(command), rspType});
    index_.emplace(key, entries_.size() - 1);
    noteKey(key);
}

// Each row's bytes flag decides whether its command text is stored as bytes or as text.
void CommandTable::set(std::span<const EntrySpec<>> rows) {
    for (const EntrySpec<>& row : rows)
        set(row.key, row.bytes ? Value::bytes(row.command) : Value(row.command), row.kind);
}

// A default CommandEntry marks the key as unsupported; renderEntry then gives None and sendEntry
// answers ERROR_NOT_SUPPORT. The key still keeps or takes its position like set does.
void CommandTable::setUnsupported(const std::string& key) {
    if (auto it = index_.find(key); it != index_.end()) {
        entries_[it->second].second = CommandEntry{};
        return;
    }
    entries_.emplace_back(key, CommandEntry{});
    index_.emplace(key, entries_.size() - 1);
    noteKey(key);
}

// Erasing shifts every later entry down one place, which makes their stored indices stale. reindex
// then rebuilds the whole index from the entries.
bool CommandTable::erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex();
    return true;
}

void CommandTable::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

const CommandEntry* CommandTable::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// ---- logger -------------------------------------------------------------------------------------

namespace {

// Doubles each '%', so a serial number like "A%d" becomes "A%%d" and is not read as a format
// directive when the prefix is joined to a formatted text.
std::string escapePercent(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

}  // namespace

DeviceLogger::DeviceLogger(std::string name, const std::string& sn)
    : rawPrefix_("[" + sn + "] "), prefix_(escapePercent(rawPrefix_)), logger_(std::move(name)) {}

void DeviceLogger::log(support::LogLevel level, std::string_view fmt, const List& args) const {
    if (!logger_.isEnabledFor(level)) return;
    // Without arguments the text is used as it is, as Python's logging does.
    std::string full = (args.empty() ? rawPrefix_ : prefix_) + std::string(fmt);
    logger_.logArgs(level, full, args);
}

void DeviceLogger::log(support::LogLevel level, const support::LogLines& lines) const {
    if (!logger_.isEnabledFor(level)) return;
    // The new LogLines keeps the original lines' source location.
    support::LogLines full(lines.location());
    full << rawPrefix_ << lines;
    logger_.log(level, full);
}

void DeviceLogger::exception(const support::LogException& exc, std::string_view fmt,
                             const List& args) const {
    if (!logger_.isEnabledFor(support::LogLevel::ERROR)) return;
    // The message is formatted first, then passed with the prefix as two %s arguments, so neither
    // is read as format text again.
    std::string message = args.empty() ? std::string(fmt) : support::percentFormat(fmt, args);
    logger_.exception(exc, "%s%s", rawPrefix_, message);
}

// ---- device -------------------------------------------------------------------------------------

Device::Device(std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<linkhub::CommandLink> connection,
               std::optional<qrnpublic::DevInterface> interface)
    : sn_(std::move(sn)),
      address_(std::move(address)),
      devtype_(devtype),
      connection_(std::move(connection)),
      // Without an interface given, the one the type is reached by (none for an unknown type).
      interface_(interface ? interface : standardInterface(devtype)),
      logger_("Device", sn_) {}

// Only the first call has effect. The logger built with the name "Device" in the constructor is
// replaced by one named after typeName(). The base commands are then filled, the state becomes
// ST_COMM, and onCreated runs last, after the table is in place.
void Device::init() {
    if (initialised_) return;
    initialised_ = true;
    logger_ = DeviceLogger(typeName(), sn_);
    initDevCmd();
    devState_ = DevInitState::ST_COMM;
    onCreated();
}

// Marks the device initialised and renames the logger. It does not fill the command table, change
// devState_ or call onCreated.
void Device::initRestored() {
    initialised_ = true;
    logger_ = DeviceLogger(typeName(), sn_);
}

// These are base entries; set replaces any of them whose key is set again later, keeping its table
// position.
void Device::initDevCmd() {
    cmdList_.set("_querySN", "SN?", RspType::RSP_STRING);
    cmdList_.set("_qFWVer", "FW_VER?", RspType::RSP_STRING);
    cmdList_.set("_qHWVer", "HW_VER?", RspType::RSP_STRING);
    cmdList_.set("_qMAC", "MAC?", RspType::RSP_STRING);
    cmdList_.set("_queryStaticIP", "STATIC_IP?", RspType::RSP_STRING);
    cmdList_.set("_qLoaderVer", "LOADER_VER?", RspType::RSP_STRING);
    cmdList_.set("_reboot", "REBOOT", RspType::RSP_INT);
    cmdList_.set("_setDFUMode", "DFU_MODE 1", RspType::RSP_INT);
}

// The flag is what denyWhenCustomCalibration checks later.
RetPtr Device::instanceInit(bool isCustomCalibration) {
    isCustomCalibration_ = isCustomCalibration;
    devState_ = DevInitState::ST_INIT_OK;
    return okRet();
}

// Web mode is decided by the connection's dynamic type alone.
bool Device::isWebMode() const {
    return dynamic_cast<const linkhub::WebConn*>(connection_.get()) != nullptr;
}

linkhub::Reply Device::exchangeBytes(std::string_view bytes, RspType rspType, bool applySending) {
    // checkInterrupt runs before anything else, so an interrupt stops the exchange before a
    // missing-connection reply or any send.
    support::checkInterrupt();
    if (!connection_)
        return linkhub::Reply(RetCode::ERROR_COMM_NOT_INIT, "Device connection not set: " + sn_);
    // A deferred bytes command is queued through sendCmd with false as its third argument, and the
    // returned result is turned into a Reply.
    if (!applySending && isWebMode())
        return linkhub::Reply::fromRet(
            *connection_->sendCmd(Value::bytes(std::string(bytes)), Value(rspType), Value(false)));
    return connection_->exchangeBytes(bytes, rspType, pause_);
}

linkhub::Reply Device::exchangeText(std::string_view text, RspType rspType, bool applySending) {
    support::checkInterrupt();
    if (!connection_)
        return linkhub::Reply(RetCode::ERROR_COMM_NOT_INIT, "Device connection not set: " + sn_);
    // A deferred command waits in the web hand-over's queue, which only its sendCmd fills; a
    // local link has nothing to defer and sends at once.
    if (!applySending && isWebMode())
        return linkhub::Reply::fromRet(
            *connection_->sendCmd(Value(std::string(text)), Value(rspType), Value(false)));
    return connection_->exchange(text, rspType, pause_);
}

linkhub::Reply Device::sendText(std::string_view text, RspType rspType, bool applySending) {
    // The ending is appended unless it is empty or already there. With ending "\r\n", "SN?" goes
    // out as "SN?\r\n", and "SN?\r\n" is sent unchanged.
    if (cmdEnding_.empty() || text.ends_with(cmdEnding_))
        return exchangeText(text, rspType, applySending);
    std::string whole;
    whole.reserve(text.size() + cmdEnding_.size());
    whole.append(text).append(cmdEnding_);
    return exchangeText(whole, rspType, applySending);
}

linkhub::Reply Device::sendBytes(std::string_view bytes, RspType rspType, bool applySending) {
    return exchangeBytes(bytes, rspType, applySending);
}

linkhub::Reply Device::sendCommand(const Value& cmd, RspType rspType, bool applySending) {
    if (cmd.isText()) return sendText(cmd.asText(), rspType, applySending);
    // Bytes commands skip sendText, so cmdEnding_ is never appended to them.
    if (cmd.isBytes()) return exchangeBytes(cmd.asBytes().data, rspType, applySending);
    throw TypeError("a command must be str or bytes, not " + cmd.typeName());
}

namespace {

// What a text argument of an entry cannot hold (see command_text.h), or nothing.
std::optional<std::string> argumentFault(std::string_view key, const Value& arg) {
    // Only text arguments are checked. Any other value gives no fault here and is checked by
    // textArgument or bytesArgument.
    if (!arg.isText() || !support::holdsCommandTextFault(arg.asText())) return std::nullopt;
    return support::commandTextFault(std::string(key) + "(): the argument", arg.asText());
}

// An argument joined to a text command. A text that cannot go on the command line (a line break
// would split the command in two) is refused.
std::string textArgument(std::string_view key, const Value& arg) {
    // The bool branch comes before the integer branch, so True becomes "1" rather than whatever
    // str() would give.
    if (arg.isBool()) return arg.asBool() ? "1" : "0";
    if (arg.isInteger()) return support::str(arg);
    if (arg.isFloat()) return support::floatRepr(arg.asFloat());
    if (arg.isEnum()) return std::to_string(arg.asEnum().value);
    if (arg.isText()) {
        if (std::optional<std::string> fault = argumentFault(key, arg)) throw ValueError(*fault);
        return arg.asText();
    }
    // Items are joined with commas, so [1, True, 3] becomes "1,1,3". The result is appended
    // directly to the command with no separator.
    if (const auto* seq = arg.sequence()) {
        std::string out;
        for (std::size_t i = 0; i < seq->size(); ++i) {
            const Value& item = (*seq)[i];
            if (!item.isInteger() && !item.isBool())
                throw TypeError(std::string(key) + "(): list items must be integers, not " +
                                item.typeName());
            if (i) out += ",";
            out += item.isBool() ? (item.asBool() ? "1" : "0") : support::str(item);
        }
        return out;
    }
    throw TypeError(std::string(key) + "(): unsupported argument type " + arg.typeName());
}

// An argument joined to a bytes command: bytes, or a list of byte values.
std::string bytesArgument(std::string_view key, const Value& arg) {
    if (arg.isBytes()) return arg.asBytes().data;
    if (const auto* seq = arg.sequence()) {
        std::string out;
        for (const Value& item : *seq) {
            if (!item.isInteger()) throw TypeError(std::string(key) + "(): byte values required");
            std::int64_t b = item.asInt();
            // Each value must fit in one byte: [1, 256] raises ValueError, and [1, 255] appends
            // the two bytes.
            if (b < 0 || b > 255) throw ValueError("bytes must be in range(0, 256)");
            out.push_back(static_cast<char>(b));
        }
        return out;
    }
    throw TypeError(std::string(key) + "(): a bytes-like argument is required, not " +
                    arg.typeName());
}

}  // namespace

// Checks run in this order: an unknown key raises AttributeError; more than one argument raises
// CallShapeError; an unsupported entry gives None; no argument or None gives the bare command.
// Otherwise the rendered argument is concatenated onto the command.
Value Device::renderEntry(std::string_view key, const List& args) const {
    const CommandEntry* entry = cmdList_.find(key);
    if (!entry)
        throw AttributeError("'" + typeName() + "' object has no attribute '" + std::string(key) +
                             "'");
    if (args.size() > 1) throw CallShapeError(std::string(key), kEntryParameters, args.size());
    if (!entry->supported()) return Value();
    if (args.empty() || args[0].isNone()) return entry->command;
    if (entry->command.isBytes())
        return Value::bytes(entry->command.asBytes().data + bytesArgument(key, args[0]));
    return Value(entry->command.asText() + textArgument(key, args[0]));
}

linkhub::Reply Device::sendEntry(std::string_view key, const List& args, double userDelay) {
    // A text the command line cannot take is the family's refusal, before anything is sent (the
    // look-up's and the argument count's errors come first, as renderEntry gives them).
    const CommandEntry* entry = cmdList_.find(key);
    // Same conditions under which renderEntry would check this argument. Here the fault becomes a
    // parameterErrorCode reply instead of the ValueError that textArgument would raise.
    if (entry && entry->supported() && entry->command.isText() && args.size() == 1)
        if (std::optional<std::string> fault = argumentFault(key, args[0])) {
            logger_.error("%s", *fault);
            return linkhub::Reply(parameterErrorCode(), *fault);
        }
    Value cmd = renderEntry(key, args);
    // None comes only from an unsupported entry, because every other failure in renderEntry
    // throws.
    if (cmd.isNone()) {
        std::string msg = "Command " + std::string(key) + " is not supported by this device";
        logger_.error("%s", msg);
        return linkhub::Reply(RetCode::ERROR_NOT_SUPPORT, msg);
    }
    // An impossible delay is refused before the command goes out, so it never fails after the
    // device has acted.
    requireSettleable(userDelay);
    // The look-up cannot give null here, because renderEntry has already thrown for an unknown
    // key.
    linkhub::Reply reply = sendCommand(cmd, cmdList_.find(key)->rspType);
    settle(userDelay);
    return reply;
}

void Device::settle(double userDelay) {
    // A delay of zero or less means no sleep.
    if (userDelay > 0) support::Clock::sleep(userDelay);
}

void Device::requireSettleable(double userDelay) {
    if (userDelay > 0) support::Clock::requireSleepable(userDelay);
}

RetPtr Device::queryFWVer() {
    linkhub::Reply r = sendEntry("_qFWVer");
    // fwVer_ changes only on success; a failed query keeps the previous version.
    if (r.isOk()) fwVer_ = commonkit::VER(support::str(r.dataValue()));
    return std::move(r).toRet();
}

RetPtr Device::queryHWVer() {
    return sendEntry("_qHWVer").toRet();
}

RetPtr Device::checkFWVersion(const commonkit::VER& required) const {
    if (fwVer_ >= required) return okRet();
    std::string msg =
        "FW version " + fwVer_.toText() + " is lower than the required " + required.toText();
    logger_.error("%s", msg);
    return makeRet(RetCode::ERROR_FW_NOT_SUPPORT, msg);
}

RetPtr Device::checkHWVersion(const std::vector<commonkit::VER>& supported,
                              const commonkit::VER& version) const {
    // Only an exact match with one of the supported versions is accepted.
    for (const commonkit::VER& v : supported)
        if (v == version) return okRet();
    std::string msg = "HW version " + version.toText() + " is not supported";
    logger_.error("%s", msg);
    return makeRet(RetCode::ERROR_NOT_SUPPORT, msg);
}

void Device::setEndian(std::string e) {
    // Anything other than "big" or "little" is refused with the same text as Python's
    // int.to_bytes, and endian_ stays unchanged.
    if (e != "big" && e != "little") throw ValueError("byteorder must be either 'little' or 'big'");
    endian_ = std::move(e);
}

RetPtr Device::denyWhenCustomCalibration(std::string_view operation) const {
    // nullptr means the operation is allowed. A non-null result is the refusal for the caller to
    // return.
    if (!isCustomCalibration_) return nullptr;
    std::string msg =
        std::string(operation) + " is not available while the device runs on custom calibration";
    logger_.error("%s", msg);
    return makeRet(RetCode::ERROR_METHOD_NOT_SUPPORT, msg);
}

// After the path-component check, the name is also refused if it starts with a dot, starts or ends
// with a space, or contains any of the glob characters * ? [ ].
bool isSafeSerialNumber(std::string_view sn) {
    if (!support::isSafePathComponent(sn)) return false;
    if (sn.front() == '.' || sn.front() == ' ' || sn.back() == ' ') return false;
    return sn.find_first_of("*?[]") == std::string_view::npos;
}

}  // namespace quelvor::qrndev
