/*
 * Keeps two tables behind one mutex, mapMutex_: the scanners by interface and the device
 * connections by serial number. A scan asks the scanner of each chosen interface in turn and
 * merges their results into one return. The connection calls find a link by serial number and hand
 * the command to it. Readers copy a table or pick one entry under the lock and then work outside
 * it. Writers move any replaced or removed entry into a local declared before the lock, so its
 * destructor runs only after the lock is released.
 */
#include "linkhub/linkhub.h"

#include <algorithm>
#include <cmath>

#include "linkhub/comport_conn.h"
#include "linkhub/comport_scanner.h"
#include "linkhub/lan_scanner.h"
#include "linkhub/tcp_conn.h"
#include "linkhub/usb_conn.h"
#include "linkhub/usb_scanner.h"
#include "support/blocking.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

QUELVOR_DEFINE_ENUM(QncStat, "_QNC_STAT", "linkhub", Enum, QUELVOR_QNC_STAT_MEMBERS)

using commonkit::makeRet;
using commonkit::okRet;
using support::List;
using support::Map;

namespace {
constexpr const char* kNoConnection = "Fail to get SN from connection list";
}  // namespace

// Applies the log configuration file before anything is logged, then builds the default scanner of
// each interface; the table order LAN, COMPORT, USB is the order getDeviceInterface searches in.
LinkHub::LinkHub(const std::optional<std::string>& log_path) {
    if (log_path) support::applyLogConfigFile(*log_path);
    scanners_ = {{DevInterface::LAN, std::make_shared<LanScanner>()},
                 {DevInterface::COMPORT, std::make_shared<ComPortScanner>()},
                 {DevInterface::USB, std::make_shared<UsbScanner>()}};
    logger_.info("========= LinkHub v%s =========", kVersion);
}

// Takes the three scanners as given, without any log configuration.
LinkHub::LinkHub(DevScannerPtr lan, DevScannerPtr comport, DevScannerPtr usb)
    : scanners_{{DevInterface::LAN, std::move(lan)},
                {DevInterface::COMPORT, std::move(comport)},
                {DevInterface::USB, std::move(usb)}} {
    logger_.info("========= LinkHub v%s =========", kVersion);
}

RetPtr LinkHub::queryVer() const {
    return okRet(kVersion);
}

// Returns a copy of the table, so a caller can walk it while other threads store or remove
// entries.
std::vector<std::pair<std::string, DevConnectionPtr>> LinkHub::connections() const {
    auto lock = support::lockBlocking(mapMutex_);
    return devConn_;
}

// Linear search; storeConnection keeps at most one entry per serial number, so the first match is
// the only one.
DevConnectionPtr LinkHub::findConnection(const std::string& sn) const {
    auto lock = support::lockBlocking(mapMutex_);
    for (const auto& [key, conn] : devConn_)
        if (key == sn) return conn;
    return nullptr;
}

void LinkHub::storeConnection(const std::string& sn, DevConnectionPtr conn) {
    // Declared before the lock, so it is destroyed after the lock is released: the old
    // connection's destructor never runs while mapMutex_ is held.
    DevConnectionPtr replaced;  // released after the lock, where its destructor may run
    auto lock = support::lockBlocking(mapMutex_);
    for (auto& [key, existing] : devConn_) {
        if (key == sn) {
            // An existing serial number keeps its place in the table and only its connection is
            // swapped.
            replaced = std::exchange(existing, std::move(conn));
            return;
        }
    }
    devConn_.emplace_back(sn, std::move(conn));
}

// Returns false, changing nothing, when the serial number has no entry.
bool LinkHub::removeConnection(const std::string& sn) {
    DevConnectionPtr removed;
    auto lock = support::lockBlocking(mapMutex_);
    for (auto it = devConn_.begin(); it != devConn_.end(); ++it) {
        if (it->first == sn) {
            removed = std::move(it->second);
            devConn_.erase(it);
            return true;
        }
    }
    return false;
}

// Both tables are swapped into locals declared before the lock, so every scanner and connection is
// destroyed after it is released; afterwards both tables are empty and scannerOf gives null for
// every interface.
void LinkHub::clearTables() {
    std::vector<std::pair<DevInterface, DevScannerPtr>> scanners;
    std::vector<std::pair<std::string, DevConnectionPtr>> connections;
    auto lock = support::lockBlocking(mapMutex_);
    scanners.swap(scanners_);
    connections.swap(devConn_);
}

std::vector<std::pair<DevInterface, DevScannerPtr>> LinkHub::scanners() const {
    auto lock = support::lockBlocking(mapMutex_);
    return scanners_;
}

DevScannerPtr LinkHub::scannerOf(DevInterface interface) const {
    auto lock = support::lockBlocking(mapMutex_);
    for (const auto& [key, scanner] : scanners_)
        if (key == interface) return scanner;
    return nullptr;
}

// Only replaces the scanner of an interface already in the table; any other interface throws
// KeyError with the interface's repr, leaving the table unchanged.
void LinkHub::setScanner(DevInterface interface, DevScannerPtr scanner) {
    DevScannerPtr replaced;
    auto lock = support::lockBlocking(mapMutex_);
    for (auto& [key, existing] : scanners_) {
        if (key == interface) {
            replaced = std::exchange(existing, std::move(scanner));
            return;
        }
    }
    throw KeyError(support::repr(Value(interface)));
}

// The common failure of every call made by serial number: an ERROR_GET_SN return, with its message
// logged as an error.
RetPtr LinkHub::noConnection() const {
    auto failure = makeRet(RetCode::ERROR_GET_SN, kNoConnection);
    logger_.error("%s", kNoConnection);
    return failure;
}

// Sets failure only when no connection is found; on success it is left untouched.
DevConnectionPtr LinkHub::lookup(const std::string& sn, RetPtr& failure) const {
    if (DevConnectionPtr conn = findConnection(sn)) return conn;
    failure = noConnection();
    return nullptr;
}

// ---- scanning -----------------------------------------------------------------------------------

void LinkHub::updateScanResult(RetType& ret_all, const RetType& ret_target, List& dev_list) {
    // Each message gets a CR LF appended and is added to what earlier scanners left, so every
    // scanner's text stays in the overall message.
    auto appendMessage = [&](const Value& msg) {
        if (msg.isNone()) return;  // a failing scanner without a message adds no text
        std::string text = (msg.isText() ? msg.asText() : support::str(msg)) + "\r\n";
        if (ret_all.RetMsg.isNone())
            ret_all.RetMsg = text;
        else
            ret_all.RetMsg = ret_all.msgText() + text;
    };
    Value data = ret_target.RetData.resolved();
    const std::vector<Value>* records = data.sequence();
    // A failing scanner's code replaces the overall code, so with several failures the last one
    // checked wins. Example: COMPORT fails with "busy" and LAN returns two records: the overall
    // code is COMPORT's, the message "busy\r\n", and both records are kept.
    if (!ret_target.ok()) {
        ret_all.RetCode = ret_target.RetCode;
        appendMessage(ret_target.RetMsg);
        // Records that a failing scanner still found are kept, so devices that answered on a
        // working port or network interface are not lost to another one's failure.
        if (records) dev_list.insert(dev_list.end(), records->begin(), records->end());
        return;
    }
    // A scanner that succeeded but found nothing adds only its message, if any, and leaves the
    // code as it is.
    if ((!records || records->empty()) && !ret_target.RetMsg.isNone()) {
        appendMessage(ret_target.RetMsg);
        return;
    }
    if (records) dev_list.insert(dev_list.end(), records->begin(), records->end());
}

// Scans in the fixed order COMPORT, USB, LAN; only the LAN scanner receives scanMode, while the
// others get none.
RetPtr LinkHub::scanDevices(const Value& scanMode, DevInterface interface) {
    List devList;
    logger_.logInterruptible(support::LogLevel::INFO, "Scan device via: %s", Value(interface));
    auto overall = makeRet();
    if (qrnpublic::contains(interface, DevInterface::COMPORT))
        updateScanResult(*overall, *scannerOf(DevInterface::COMPORT)->scan(Value()), devList);
    if (qrnpublic::contains(interface, DevInterface::USB))
        updateScanResult(*overall, *scannerOf(DevInterface::USB)->scan(Value()), devList);
    if (qrnpublic::contains(interface, DevInterface::LAN))
        updateScanResult(*overall, *scannerOf(DevInterface::LAN)->scan(scanMode), devList);
    bool empty = devList.empty();
    overall->RetData = Value(std::move(devList));
    // No record from any scanner is ERROR_SCAN even where each scanner succeeded, with the
    // scanners' messages, if any, put after the fixed text.
    if (empty) {
        overall->RetCode = RetCode::ERROR_SCAN;
        if (overall->RetMsg.isNone())
            overall->RetMsg = "Can not found any device";
        else
            overall->RetMsg = "Can not found any device -> " + overall->msgText();
    }
    return overall;
}

// Takes the first scanner, in table order, that has any record containing sn as a substring, so a
// serial number that appears inside another device's record matches that record too.
DevInterface LinkHub::getDeviceInterface(const std::string& sn) const {
    for (const auto& [iface, scanner] : scanners()) {
        for (const std::string& record : scanner->recvQueue())
            if (record.find(sn) != std::string::npos) return iface;
    }
    std::string text = "Fail to get device interface for SN: " + sn;
    logger_.error("%s", text);
    throw ValueError(text);
}

// ---- connections --------------------------------------------------------------------------------

RetPtr LinkHub::connectDevice(const std::string& sn, const std::string& address,
                              const Value& interface) {
    // One interface member, given as the member or its integer; anything else (a combination,
    // another value) makes no connection and leaves the table as it is.
    std::optional<DevInterface> which;
    // An enum member of DevInterface or a plain integer is accepted only when its value equals
    // exactly one of the three members.
    if (interface.isEnumOf<DevInterface>() || interface.isInteger()) {
        std::int64_t v = interface.isEnum() ? interface.asEnum().value : interface.asInt();
        if (v == static_cast<int>(DevInterface::LAN) ||
            v == static_cast<int>(DevInterface::COMPORT) ||
            v == static_cast<int>(DevInterface::USB))
            which = static_cast<DevInterface>(v);
    }
    if (!which) {
        auto ret = makeRet(RetCode::ERROR_INVALID_PARAMETER,
                           "Invalid interface: " + support::str(interface));
        logger_.error("%s", ret->msgText());
        return ret;
    }
    // The old connection is closed before the new one is built, so the two never hold the device
    // at once; it stays in the table until storeConnection replaces it.
    if (DevConnectionPtr existing = findConnection(sn)) {
        logger_.info("Create new connection to replace current one");
        existing->closeConnection();
    }
    DevConnectionPtr conn;
    switch (*which) {
        case DevInterface::LAN:
            conn = std::make_shared<TcpConn>(address);
            break;
        case DevInterface::COMPORT:
            conn = std::make_shared<ComPortConn>(address);
            break;
        default:
            // A USB link is opened by the serial number, not by the address.
            conn = std::make_shared<UsbConn>(sn);
            break;
    }
    // When initialisation fails, nothing is stored and the error return carries no log line.
    if (!conn->initConnection()) return makeRet(RetCode::ERROR_COMM_INIT, "Init connection failed");
    storeConnection(sn, std::move(conn));
    return makeRet();
}

// Closes the link but keeps its entry in the table; an unknown serial number still returns
// success.
RetPtr LinkHub::disConnDevice(const std::string& sn) {
    if (DevConnectionPtr conn = findConnection(sn)) {
        logger_.info("Close connection for %s", sn);
        conn->closeConnection();
    }
    return makeRet();
}

RetPtr LinkHub::sendDevice(const std::string& sn, const Value& cmd,
                           const std::optional<Value>& rspType,
                           const std::optional<Value>& user_delay) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    return conn->sendGiven(cmd, rspType, user_delay);
}

RetPtr LinkHub::getCommState(const std::string& sn) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    std::optional<bool> state = conn->getConnAvailable();
    // A connection that cannot tell its state returns success with None as its data.
    return okRet(state ? Value(*state) : Value());
}

RetPtr LinkHub::getDeviceConn(const std::string& sn) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    return okRet(Value(conn));
}

RetPtr LinkHub::setConnParam(const std::string& sn, const Value& timeout) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    conn->setConnTimeout(timeout);
    return makeRet();
}

// ---- multi-panel status and power-detector commands
// ----------------------------------------------

RetPtr LinkHub::sendQncCmd(const std::string& sn, const Value& cmd) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    // Always asks for a string reply, with a fixed 0.01 as the value sendDevice takes from its
    // caller's user_delay.
    return conn->sendCmd(cmd, Value(RspType::RSP_STRING), Value(0.01));
}

RetPtr LinkHub::sendPd(const std::string& sn, const Value& cmd) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    // The same exchange as sendQncCmd, but the reply is read as an integer.
    return conn->sendCmd(cmd, Value(RspType::RSP_INT), Value(0.01));
}

RetPtr LinkHub::getQncStat(const std::string& sn) {
    RetPtr ret = sendQncCmd(sn, Value("STAT:OPER?\r\n"));
    if (!ret->ok()) return ret;
    Value data = ret->RetData.resolved();
    std::string text = data.isText() ? data.asText() : support::str(data);
    // Each field as int() reads it: a field wider than 64 bits keeps every digit.
    std::vector<Value> fields;
    // Each comma-separated field must parse as an integer, or the call throws ValueError as int()
    // would; a field with spaces or no digits fails the whole status.
    for (const std::string& piece : support::pySplit(text, ',')) {
        auto n = support::pyInt(piece);
        if (!n || !n->isInteger())
            throw ValueError("invalid literal for int() with base 10: " + support::strRepr(piece));
        fields.push_back(std::move(*n));
    }
    // Exactly sixteen fields: 0 to 3 horizontal, 4 to 7 vertical detector readings, 8 the
    // temperature reading, 10 to 12 and 13 to 15 the V, I, P triples of the two supplies.
    if (fields.size() != 16) {
        auto err =
            makeRet(RetCode::ERROR_BF_STATE, "FW returns the wrong numbers of operating status");
        logger_.error("%s", err->msgText());
        return err;
    }
    auto numbers = [&](std::size_t from, std::size_t count) {
        List l;
        for (std::size_t i = from; i < from + count; ++i) l.emplace_back(fields[i]);
        return Value(std::move(l));
    };
    auto vip = [&](std::size_t from) {
        Map m;
        m.set("V", fields[from]);
        m.set("I", fields[from + 1]);
        m.set("P", fields[from + 2]);
        return Value(std::move(m));
    };
    Map pdet;
    pdet.set("horizon", numbers(0, 4));
    pdet.set("vertical", numbers(4, 4));
    // float(int) as Python converts it: a value beyond the float range is refused.
    const Value& raw = fields[8];
    // A field beyond 64 bits is converted through the big integer, and one too large for a double
    // raises OverflowError.
    const double reading = raw.kind() == support::Kind::Int ? static_cast<double>(raw.asInt())
                                                            : raw.asBigInt().toDouble();
    if (std::isinf(reading)) throw OverflowError("int too large to convert to float");
    // Temperature is 148 minus 0.92 times the reading: a reading of 100 gives 56.0, a reading of
    // 50 gives 102.0, rounded to two decimals.
    double temperature = -0.92 * reading;
    temperature += 148;
    Map power;
    power.set("vddPa", vip(10));
    power.set("vdd1v8", vip(13));
    Map record;
    record.set("pdet", Value(std::move(pdet)));
    record.set("temperature", support::pyRound(temperature, 2));
    record.set("power", Value(std::move(power)));
    return okRet(Value(std::move(record)));
}

RetPtr LinkHub::reInitPd(const std::string& sn) {
    RetPtr failure;
    DevConnectionPtr conn = lookup(sn, failure);
    if (!conn) return failure;
    // Only a RebootableLink can reinitialise with a reboot; any other link type throws the same
    // error its own initConnection gives for the reboot keyword.
    auto* serial = dynamic_cast<RebootableLink*>(conn.get());
    // The link's own initConnection takes no reboot: refused as it refuses the keyword.
    if (!serial) throw CallShapeError(conn->typeName() + ".initConnection", "", 1, {"reboot"});
    if (serial->initConnection(true)) return makeRet();
    return makeRet(RetCode::ERROR_COMM_INIT,
                   "ComPort connection init failed, please check ComPort status");
}

}  // namespace quelvor::linkhub
