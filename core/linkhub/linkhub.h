// LinkHub, the link service of local mode: scans the device interfaces (serial port, USB, LAN)
// and keeps one connection object per device serial number.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QRNPublic.h"
#include "linkhub/connection.h"
#include "linkhub/scanner.h"

namespace quelvor::linkhub {

using qrnpublic::DevInterface;

// Items of the multi-panel operating status; the text form of a member is its lower-case name.
#define QUELVOR_QNC_STAT_MEMBERS(X) \
    X(PRODUCT_ID, 0)                \
    X(PRODUCT_VER, 1)               \
    X(PDET, 2)                      \
    X(TEMPERATURE, 3)               \
    X(POWER, 4)
QUELVOR_DECLARE_ENUM(QncStat, int, QUELVOR_QNC_STAT_MEMBERS)

class LinkHub {
public:
    static constexpr const char* kVersion = "1.1.5";

    // log_path: a logging configuration file applied to the process, or none.
    explicit LinkHub(const std::optional<std::string>& log_path = std::nullopt);
    // With the given scanners in place of the system's (LAN, COMPORT, USB), for tests.
    LinkHub(DevScannerPtr lan, DevScannerPtr comport, DevScannerPtr usb);

    RetPtr queryVer() const;
    RetPtr scanDevices(const Value& scanMode, DevInterface interface);
    // The interface whose scanner reported sn; throws ValueError when none did.
    DevInterface getDeviceInterface(const std::string& sn) const;
    // interface: one DevInterface member (given as a Value: a member or its integer).
    RetPtr connectDevice(const std::string& sn, const std::string& address, const Value& interface);
    RetPtr disConnDevice(const std::string& sn);
    // The arguments of the connection's sendCmd after the command; only those given are
    // passed on, so those left out take the connection's own defaults.
    RetPtr sendDevice(const std::string& sn, const Value& cmd,
                      const std::optional<Value>& rspType = {},
                      const std::optional<Value>& user_delay = {});
    RetPtr getCommState(const std::string& sn);
    RetPtr getDeviceConn(const std::string& sn);
    RetPtr setConnParam(const std::string& sn, const Value& timeout);

    RetPtr getQncStat(const std::string& sn);
    RetPtr sendQncCmd(const std::string& sn, const Value& cmd);
    RetPtr sendPd(const std::string& sn, const Value& cmd);
    RetPtr reInitPd(const std::string& sn);

    // The result of a look-up that found no connection: ERROR_GET_SN, logged.
    RetPtr noConnection() const;

    // Merges one scanner's result into the overall result and record list.
    static void updateScanResult(RetType& ret_all, const RetType& ret_target,
                                 support::List& dev_list);

    // The scanner table (LAN, COMPORT, USB) and the connection table, and their replacement
    // from a script (a scanner or connection of its own in place of the system's).
    std::vector<std::pair<DevInterface, DevScannerPtr>> scanners() const;
    void setScanner(DevInterface interface, DevScannerPtr scanner);
    std::vector<std::pair<std::string, DevConnectionPtr>> connections() const;
    DevConnectionPtr findConnection(const std::string& sn) const;
    void storeConnection(const std::string& sn, DevConnectionPtr conn);
    bool removeConnection(const std::string& sn);

    // For a host's garbage collector: calls visit(holder) on each stored scanner and
    // connection and returns the first non-zero answer. Gives 0 without visiting while another
    // thread holds the tables (the collector then sees the hub as still referenced).
    template <class Visit>
    int visitTables(Visit&& visit) const {
        std::unique_lock lock(mapMutex_, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        for (const auto& entry : scanners_)
            if (int rc = visit(entry.second)) return rc;
        for (const auto& entry : devConn_)
            if (int rc = visit(entry.second)) return rc;
        return 0;
    }
    // Empties both tables, releasing the entries after the lock (the collector breaking a
    // reference cycle through a script's own scanner or connection).
    void clearTables();

private:
    // The connection of sn, or the ERROR_GET_SN result (logged) in `failure`.
    DevConnectionPtr lookup(const std::string& sn, RetPtr& failure) const;
    DevScannerPtr scannerOf(DevInterface interface) const;

    // Guards the table only, never an exchange: scripts with several threads may share a hub,
    // and the interpreter runs other threads while a connection waits for its device.
    mutable std::mutex mapMutex_;
    support::Logger logger_{"Comm"};
    std::vector<std::pair<DevInterface, DevScannerPtr>> scanners_;
    std::vector<std::pair<std::string, DevConnectionPtr>> devConn_;
};

}  // namespace quelvor::linkhub
