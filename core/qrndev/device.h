// The device base: what every device family builds on, and the device-type registry that tells
// the service which class drives a device type.
//
// A device object is made in two phases, because the command table must come from the most
// derived class, which a C++ constructor cannot reach:
//
//     auto dev = makeDevice<MyFamily>(sn, address, devtype, connection);
//
// makeDevice runs the constructors (base first, as usual), then Device::init(), which
//   1. builds the command table by calling the virtual initDevCmd() of the most derived class,
//   2. sets the start-up state ST_COMM,
//   3. calls the virtual onCreated(), where a family does what its constructor would do with
//      the command table in place (the firmware-version query, say).
// A family's initDevCmd() calls its base's initDevCmd() first and then adds, replaces or removes
// entries by key (its entries as data: EntrySpec rows in its wire.h); a model that lacks a
// command of its base says so with setUnsupported(key), which makes the entry answer
// ERROR_NOT_SUPPORT instead of sending anything.
//
// Command table (Python: _cmd_list): operation key -> (command text or bytes, reply kind). An
// entry runs with sendEntry(key, args): the command, then at most one argument joined directly
// to it (a flag as "1"/"0", an integer in decimal, a text, a list of integers as "1,2,3", bytes
// after a bytes command), then, for a text command, the device's command ending.
//
// Sending: sendText (a text command; the device's ending is added), sendBytes (a byte frame, as
// it is), sendEntry (an entry by key) and sendCommand (a command given as a value, text or
// bytes, as a script's _sendCMD gives it). Each gives the typed linkhub::Reply, which the
// readers of qrndev/reply_readers.h read; Reply::toRet() makes the result a script receives.
// Every command leaves through one of two routines that use the connection's typed exchange
// (linkhub::CommandLink::exchange, exchangeBytes), so a change of the connection interface
// touches one place.
//
// Variants of a family that differ only in numbers (board count, channels, band, limits) are
// one class constructed from a variant record of the family, registered once per device type
// in the device-type registry (qrndev/registry.h: C++ factory, interface, model record, Python
// module and class). bindings/support/device_class.h binds a family class with the service's
// constructor arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "linkhub/connection.h"
#include "qrndev/entry_spec.h"
#include "qrndev/registry.h"
#include "qrndev/reply_readers.h"
#include "support/logging.h"
#include "support/reentrant_lock.h"
#include "support/value.h"

namespace quelvor::qrndev {

using commonkit::RetPtr;
using commonkit::RspType;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using support::List;
using support::Value;

// Start-up states, reached in this order; a device is "at or past" a state by this order.
#define QUELVOR_DEVINITSTATE_MEMBERS(X) \
    X(ST_COMM, 1)                       \
    X(ST_DEV_INIT, 2)                   \
    X(ST_CALI_TABLE, 3)                 \
    X(ST_AAKIT_TABLE, 4)                \
    X(ST_INIT_OK, 5)
QUELVOR_DECLARE_ENUM(DevInitState, int, QUELVOR_DEVINITSTATE_MEMBERS)

// ---- command table ------------------------------------------------------------------------------

struct CommandEntry {
    Value command;  // text or bytes; none when the model lacks the command
    RspType rspType = RspType::RSP_NONE;
    bool supported() const { return !command.isNone(); }
};

// Told of every key that enters a command table (the host makes such a key reachable as an
// attribute of device objects). Called on the inserting thread, outside any table's lock.
using CommandKeyObserver = void (*)(const std::string& key);
void setCommandKeyObserver(CommandKeyObserver observer);

// Insertion-ordered map from operation key to entry.
class CommandTable {
public:
    // Adds or replaces (a replaced entry keeps its place). command: text or bytes.
    void set(const std::string& key, Value command, RspType rspType);
    // The model lacks this command: the entry stays, as data, and answers ERROR_NOT_SUPPORT.
    void setUnsupported(const std::string& key);
    // Sets each row of a family's table, in order: its word as text, or as bytes.
    void set(std::span<const EntrySpec<>> rows);
    bool erase(const std::string& key);
    void clear() {
        entries_.clear();
        index_.clear();
    }
    const CommandEntry* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, CommandEntry>>& entries() const { return entries_; }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>()(s);
        }
    };
    void reindex();

    std::vector<std::pair<std::string, CommandEntry>> entries_;
    // Key -> position in entries_: every command of a device looks its entry up by key.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

// ---- the device's logger --------------------------------------------------------------------

// A named logger whose lines start with the device's serial number in brackets.
class DeviceLogger {
public:
    DeviceLogger(std::string name, const std::string& sn);
    const support::Logger& logger() const { return logger_; }
    bool isEnabledFor(support::LogLevel level) const { return logger_.isEnabledFor(level); }
    // A record whose message is the %-format fmt filled with args (formatted only when the level
    // is enabled), after the "[sn] " prefix.
    void log(support::LogLevel level, std::string_view fmt, const List& args = {}) const;
    void exception(const support::LogException& exc, std::string_view fmt,
                   const List& args = {}) const;
    template <class... A>
    void debug(std::string_view fmt, A&&... a) const {
        log(support::LogLevel::DEBUG, fmt, support::makeList(std::forward<A>(a)...));
    }
    template <class... A>
    void info(std::string_view fmt, A&&... a) const {
        log(support::LogLevel::INFO, fmt, support::makeList(std::forward<A>(a)...));
    }
    template <class... A>
    void warning(std::string_view fmt, A&&... a) const {
        log(support::LogLevel::WARNING, fmt, support::makeList(std::forward<A>(a)...));
    }
    template <class... A>
    void error(std::string_view fmt, A&&... a) const {
        log(support::LogLevel::ERROR, fmt, support::makeList(std::forward<A>(a)...));
    }
    // A message on several lines of the device's own (support::LogLines), after the prefix.
    void log(support::LogLevel level, const support::LogLines& lines) const;
    void info(const support::LogLines& lines) const { log(support::LogLevel::INFO, lines); }

private:
    std::string rawPrefix_;  // "[sn] "
    std::string prefix_;     // the same, with any "%" doubled, for a format
    support::Logger logger_;
};

// ---- the device base ----------------------------------------------------------------------------

class Device : public support::Object {
public:
    // connection: what commands go through (a local connection or a web hand-over); may be
    // empty, in which case every send answers ERROR_COMM_NOT_INIT. interface: the kind of link,
    // when the caller knows it.
    Device(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<linkhub::CommandLink> connection,
           std::optional<qrnpublic::DevInterface> interface = std::nullopt);
    ~Device() override = default;

    // Second construction phase (see the file comment). Runs once; a second call does nothing.
    void init();
    // For an object rebuilt from saved state: marks it built without running initDevCmd or
    // onCreated (the saved command table and state are put back by the caller).
    void initRestored();

    // The base's command entries: _querySN, _qFWVer, _qHWVer, _qMAC, _queryStaticIP,
    // _qLoaderVer, _reboot, _setDFUMode.
    virtual void initDevCmd();
    // Called by init() once the command table exists; the base does nothing.
    virtual void onCreated() {}
    // Brings the device up after construction. The base records the custom-calibration flag and
    // reaches ST_INIT_OK; families replace it.
    virtual RetPtr instanceInit(bool isCustomCalibration);

    // Sending (see the file comment). applySending false defers the command where the link
    // queues (the web hand-over); a local link sends at once. The connection's reply comes back
    // unchanged.
    // A text command: the device's command ending is added (no copy when the text already ends
    // with it).
    linkhub::Reply sendText(std::string_view text, RspType rspType, bool applySending = true);
    // A byte frame, sent as it is.
    linkhub::Reply sendBytes(std::string_view bytes, RspType rspType, bool applySending = true);
    // A command given as a value: a text as sendText sends it, bytes as sendBytes does;
    // TypeError for a value of another kind.
    linkhub::Reply sendCommand(const Value& cmd, RspType rspType, bool applySending = true);
    // The entry key with at most one argument, then the device's settling time when userDelay
    // is positive (settle; one it cannot sleep is refused before the command is sent, with
    // settle's OverflowError). AttributeError when the table has no such key; ERROR_NOT_SUPPORT
    // when the model lacks the command; TypeError/ValueError for an argument of a kind that
    // cannot go on the command line; parameterErrorCode() (logged, nothing sent) for a text
    // that cannot (support/command_text.h).
    linkhub::Reply sendEntry(std::string_view key, const List& args = {}, double userDelay = 0);
    // The device's settling time after a command (a script's user_delay), waited through the
    // clock; nothing for zero, a negative length or NaN.
    static void settle(double userDelay);
    // Throws what settle would throw (OverflowError for a length the clock cannot sleep), so that
    // an entry refuses such a user_delay before its command is sent.
    static void requireSettleable(double userDelay);
    // The command text or bytes that sendEntry(key, args) sends (without the ending); ValueError
    // for a text argument that cannot go on the command line, CallShapeError for more than one
    // argument (kEntryParameters).
    Value renderEntry(std::string_view key, const List& args) const;
    // The code this family refuses an argument with that no command can carry (a text with a
    // control character, say): ERROR_CMD_PARAM unless the family uses another for its bad
    // parameters.
    virtual RetCode parameterErrorCode() const { return RetCode::ERROR_CMD_PARAM; }

    // Firmware version query through _qFWVer; on success the version is kept in fwVer().
    virtual RetPtr queryFWVer();
    virtual RetPtr queryHWVer();
    // OK when the kept firmware version is at least required, else ERROR_FW_NOT_SUPPORT.
    RetPtr checkFWVersion(const commonkit::VER& required) const;
    // OK when version equals one of the supported hardware versions (compared as versions),
    // else ERROR_NOT_SUPPORT.
    RetPtr checkHWVersion(const std::vector<commonkit::VER>& supported,
                          const commonkit::VER& version) const;
    // True once the device has reached state (at or past it).
    bool checkState(DevInitState state) const { return devState_ >= state; }

    // The refusal of an operation that needs the calibration tables while the device runs on
    // custom calibration (ERROR_METHOD_NOT_SUPPORT, logged), or nullptr when it may run.
    RetPtr denyWhenCustomCalibration(std::string_view operation) const;

    // ---- state, as scripts see it -------------------------------------------------------
    const std::string& sn() const { return sn_; }
    const std::string& address() const { return address_; }
    std::int64_t devtype() const { return devtype_; }
    const std::optional<qrnpublic::DevInterface>& devInterface() const { return interface_; }
    const std::shared_ptr<linkhub::CommandLink>& connection() const { return connection_; }
    void setConnection(std::shared_ptr<linkhub::CommandLink> conn) {
        connection_ = std::move(conn);
    }
    // True when commands go to a web callback rather than a local link.
    bool isWebMode() const;

    CommandTable& cmdList() { return cmdList_; }
    const CommandTable& cmdList() const { return cmdList_; }
    DevInitState devState() const { return devState_; }
    void setDevState(DevInitState s) { devState_ = s; }
    bool isCustomCalibration() const { return isCustomCalibration_; }
    void setCustomCalibration(bool v) { isCustomCalibration_ = v; }
    bool dfuSupport() const { return dfuSupport_; }
    void setDfuSupport(bool v) { dfuSupport_ = v; }
    const commonkit::VER& fwVer() const { return fwVer_; }
    void setFwVer(commonkit::VER v) { fwVer_ = std::move(v); }
    const std::string& cmdEnding() const { return cmdEnding_; }
    void setCmdEnding(std::string e) { cmdEnding_ = std::move(e); }
    // The pause a local link takes before it reads a reply (0.01 s unless a family sets its own).
    linkhub::Pause replyPause() const { return pause_; }
    void setReplyPause(linkhub::Pause pause) { pause_ = pause; }
    // The device's byte order for integer conversions: "big" (the default) or "little".
    const std::string& endian() const { return endian_; }
    void setEndian(std::string e);
    const DeviceLogger& logger() const { return logger_; }

    // One operation at a time: the host holds this lock around each public operation of the
    // device (and the service around what it does to a device), so that the commands of one
    // operation are never interleaved with another thread's. The holder may take it again.
    support::ReentrantLock& operationLock() const { return operationLock_; }

    std::string typeName() const override { return "Device"; }

protected:
    // The two places that hand a command to the connection: a whole text command, or bytes.
    // Each first checks for an interruption (Ctrl-C), so that an operation made of many quick
    // exchanges ends at the next one, by its own failure path, before anything more is sent. A
    // family calls exchangeText itself only for a text that must go without the device's ending
    // (a message to the web hand-over).
    linkhub::Reply exchangeText(std::string_view text, RspType rspType, bool applySending = true);

private:
    linkhub::Reply exchangeBytes(std::string_view bytes, RspType rspType, bool applySending);

    std::string sn_;
    std::string address_;
    std::int64_t devtype_;
    std::shared_ptr<linkhub::CommandLink> connection_;
    std::optional<qrnpublic::DevInterface> interface_;
    CommandTable cmdList_;
    DevInitState devState_ = DevInitState::ST_COMM;
    bool initialised_ = false;
    bool isCustomCalibration_ = false;
    bool dfuSupport_ = false;
    commonkit::VER fwVer_{"0.0.0"};
    std::string cmdEnding_ = "\r\n";
    std::string endian_ = "big";
    // The pause a local link takes between reads of one reply, as its sendCmd does by default.
    linkhub::Pause pause_{0.01};
    DeviceLogger logger_;
    mutable support::ReentrantLock operationLock_;
};

// Makes a device of a C++ family and runs its second construction phase.
template <class T, class... A>
std::shared_ptr<T> makeDevice(A&&... args) {
    auto dev = std::make_shared<T>(std::forward<A>(args)...);
    dev->init();
    return dev;
}

// True when a serial number may become part of a file name or a key of a table file: a safe
// path component (no separator, no "." or "..", no control character, no ":"), not starting
// with "." or white space, not ending in white space, and without the file-pattern characters
// "*?[]". Serial numbers come from devices on the network and from callers, and the table
// files of a device are named after it.
bool isSafeSerialNumber(std::string_view sn);

// The parameters of a command entry called by name, as a def declares them: one optional
// argument by position (the text joined to the command; a number, bytes or a list of integers
// is taken as renderEntry writes it), the device's settling time in seconds by name (any real
// number, read by its value). The one
// declaration of the entry's call: a call of another shape is refused with
// support::CallShapeError naming the entry by its key, and help() and the typed stubs show it.
inline constexpr const char* kEntryParameters =
    "(value: str | float | bytes | list[int] | None = None, /, *, "
    "user_delay: float | typing.SupportsFloat = 0)";

}  // namespace quelvor::qrndev
