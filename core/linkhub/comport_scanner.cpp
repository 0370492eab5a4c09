/*
 * Finds detectors on the serial ports and builds a record for each. Ports are listed first, and
 * only those whose hardware id contains a known bridge id are opened. Each is opened with low DTR
 * and asked "IDN?" until it gives a valid serial-number line. Each valid answer becomes a queued
 * "sn,port,third field" record, and the whole queue is returned as RetData. A port's failure sets
 * the result's code and message but does not stop the scan, so the result can carry an error
 * alongside records from other ports.
 */
#include "linkhub/comport_scanner.h"

#include <utility>
#include <vector>

#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using io::defaultSerialPortFactory;
using io::listSerialPorts;
using io::SerialPortPtr;

using commonkit::RetPtr;
using qrnpublic::RetCode;
using support::LogException;

namespace {

// A plain substring match: the hwid only has to contain any one of the kKnownBridges ids.
bool knownBridge(const std::string& hwid) {
    for (const char* id : ComPortScanner::kKnownBridges)
        if (hwid.find(id) != std::string::npos) return true;
    return false;
}

}  // namespace

ComPortScanner::ComPortScanner() : ComPortScanner(defaultSerialPortFactory(), &listSerialPorts) {}

ComPortScanner::ComPortScanner(SerialPortFactory factory, SerialPortLister lister)
    : factory_(std::move(factory)), lister_(std::move(lister)) {}

RetPtr ComPortScanner::scan(const support::Value&) {
    logger_.info("Scan ComPort");
    RetPtr result = commonkit::makeRet();
    // Emptied first, so records from an earlier scan do not appear in this result.
    clearQueue();
    // A failure to list the ports is the caller's to see.
    std::vector<SerialPortInfo> ports = lister_();

    // When several ports fail, the last failure's code and message are the ones left in the
    // result.
    for (const SerialPortInfo& info : ports) {
        logger_.debug("%s: %s [%s]", info.device, info.description, info.hwid);
        if (!knownBridge(info.hwid)) continue;

        SerialPortPtr port;
        try {
            port = factory_();
            port->setPort(info.device);
            port->setBaudrate(kBaudrate);
            port->setTimeout(kReadTimeout);
            port->setWriteTimeout(kReadTimeout);
            // Low DTR keeps the detector from rebooting; see the termios port on how far Linux
            // allows that.
            port->setDtr(false);
            port->open();
            port->read(1);
            if (auto record = identify(*port, info.device)) appendRecord(std::move(*record));
        } catch (const SerialPermissionError& e) {
            result->RetCode = RetCode::ERROR_COMPORT;
            std::string msg = "PermissionError: " + e.text();
            // The hint about another application holding the port is added only for this errno.
            if (e.osErrno() == 13)
                msg +=
                    ", please check whether occupied by other application, or trying to "
                    "re-plug the device.";
            result->RetMsg = msg;
            logger_.exception(LogException::from(e), msg);
            support::Clock::sleep(1);
        } catch (const std::exception& e) {
            result->RetCode = RetCode::ERROR_COMPORT;
            result->RetMsg = "ComPort exception";
            logger_.exception(LogException::from(e), "ComPort exception");
        }
        // Null when the factory itself threw. Otherwise the port is closed whether it was
        // identified or failed.
        if (port) {
            port->close();
            logger_.debug("Close ComPort");
        }
    }
    // Filled even when RetCode was set to an error by some port.
    result->RetData = queueValue();
    return result;
}

std::optional<std::string> ComPortScanner::identify(SerialPort& port, const std::string& portName) {
    int counter = 0;
    // counter counts writes. Each rejected or empty line moves on to a fresh write, for at most
    // kTries writes.
    while (counter < kTries) {
        port.flush();
        // What already waits (boot output, an answer to an earlier query) is not this answer.
        if (std::string waiting = port.dropWaitingLines(); !waiting.empty())
            logger_.debug("Dropped unread input: %s", support::logQuoteBytes(waiting));
        port.write("IDN?\n");
        ++counter;
        std::string line = port.readline();
        if (line.empty()) {
            logger_.warning("retry:%d", counter);
            continue;
        }
        std::string text;
        try {
            text = support::pyStrip(support::checkedUtf8(line));
        } catch (const UnicodeDecodeError& e) {
            logger_.exception(LogException::from(e), "Exception while decode()");
            continue;
        }
        std::vector<std::string> fields = support::pySplit(text, ',');
        // Exactly three comma-separated fields are needed. A first field containing "RetCode" is
        // rejected.
        if (fields.size() != 3 || fields[0].find("RetCode") != std::string::npos) {
            logger_.warning("Abnormal device: %s, retry again", support::logQuoteText(text));
            continue;
        }
        const std::string& sn = fields[0];
        // utf8Length counts characters, not bytes. For example, "PD-" followed by eight more
        // characters gives the required 11.
        if (sn.find("PD-") == std::string::npos || support::utf8Length(sn) != 11) {
            logger_.warning("Invalid SN: %s, retry again", support::logQuoteText(sn));
            continue;
        }
        logger_.info("%d)Found PD: %s with HW ver: v%s", counter, sn, fields[1]);
        // The record is the serial number, the stripped port name and the third field, for example
        // "PD-00000001,COM3,<third field>".
        return sn + "," + support::pyStrip(portName) + "," + fields[2];
    }
    // After kTries writes with no valid answer, nothing is returned and scan adds no record for
    // this port.
    return std::nullopt;
}

}  // namespace quelvor::linkhub
