// LAN discovery: from every IPv4 interface address that is up, a query is broadcast from the
// address's own UDP port, and the devices' replies are collected as scan records.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linkhub/scanner.h"
#include "support/value.h"

namespace quelvor::linkhub {

class LanScanner : public DevScanner {
public:
    // The task of the address with interface index i binds SRC_PORT + i.
    static constexpr int kSrcPort = 7025;
    // Listening time in seconds, indexed by the scan mode's value (normal, fast).
    static constexpr std::array<double, 2> kRecvTimeout = {2, 0.6};
    static constexpr int kBufSize = 256;
    // Records one interface takes in one scan: a flood of forged replies cannot grow the record
    // list, nor what is made of it, without bound. Malformed replies take no record's place;
    // the first kMaxReplies of them are logged as skipped. Later replies of either kind are read
    // and dropped, and counted in one warning at the end of the scan, apart from those that the
    // system dropped before they were read (where it tells: UdpSocket::countSystemDrops).
    static constexpr int kMaxReplies = 2048;
    // The receive buffer each interface's socket asks for: room for the replies of a busy lab
    // that answer at once, while the listening thread waits for a processor (the system may
    // give less). The listening logs nothing until it ends, so a log handler never holds it up.
    static constexpr int kRecvBufferBytes = 1 << 20;
    // Test hook: the receive buffer the scans' sockets ask for from now on; nothing restores
    // kRecvBufferBytes.
    static void setReceiveBufferForTests(std::optional<int> bytes);
    // Looks past the last slice's end that still take a waiting reply (a late thread's): more
    // than the receive buffer holds of them. They last one slice at most.
    static constexpr int kLateLooks = 4096;
    // Datagrams read from one socket in a row before the others are looked at again.
    static constexpr int kReadBurst = 64;
    // Records of what a listening heard handed to the log at once.
    static constexpr std::size_t kLogBatch = 256;
    // The longest wait of a scan's caller between two looks for Ctrl-C (while it listens, also
    // a signal ends the wait at once where the system tells).
    static constexpr int kLookMs = 20;
    static inline const std::pair<std::string, int> broadcast_addr = {"255.255.255.255", 5025};
    static inline const std::string cmd = "IP? \n\r";

    LanScanner();

    // scanMode: a ScanMode member or its integer; none means ScanMode.SCAN_NORMAL. The result's
    // data is the record list. A mode without a listening time (SCAN_COMM_SKIP) throws
    // IndexError once an address that is up is reached.
    commonkit::RetPtr scan(const support::Value& scanMode) override;

    // The interface map: an ordered map from IPv4 address text to the up flag of its interface;
    // an address's position in it is its interface index.
    support::Value getNics();
    // One interface's task: broadcasts the query from bindIP:bindPort, then listens for
    // scanCount slices, appending every record to the record list as it is read, and logs what
    // it heard once the listening ended, on the caller's thread. A handler's KeyboardInterrupt
    // ends the log and is raised (Interrupted); Ctrl-C ends the listening.
    commonkit::RetPtr udpScanning(const std::string& bindIP, int bindPort, int scanCount);

    double slice() const { return slice_; }

    // The scan record of one reply datagram (trailing NUL characters removed), or nothing for a
    // reply that is no record: longer than kBufSize, not UTF-8, not three or four fields, an
    // empty serial number or address, a type that is not a decimal integer.
    static std::optional<std::string> scanRecord(std::string_view datagram);

    std::string typeName() const override { return "_LANScanner"; }

private:
    // What one scan heard, from every address, kept for its log (lan_scanner.cpp). The log is
    // written on a thread of the scan's, which the caller leaves on Ctrl-C: that thread then
    // reaches nothing but the run.
    struct Run;
    // Sets up a socket for each address (its query sent), then listens on all of them at once
    // on this thread for scanCount slices: every record goes to the record list as it is read,
    // everything heard into the run. Gives each address's result, in order. Ctrl-C ends the
    // listening (Interrupted) with every socket closed on the way out.
    std::vector<commonkit::RetPtr> listen(Run& run,
                                          const std::vector<std::pair<std::string, int>>& addresses,
                                          int scanCount);
    // Hands what the run heard to the log, one record at a time, none once the run's stop is
    // set; a handler's KeyboardInterrupt sets it (stop.interrupted()). The logs of all scans take
    // one turn, process-wide: a log waits for an earlier one (left by Ctrl-C while a handler
    // writes its record) before it hands over anything.
    static void writeLog(Run& run);
    // writeLog on a thread of its own, waited for in slices of kLookMs: Ctrl-C stops the log
    // before its next record and raises at once (the record a handler is writing ends on its
    // own), as does a handler's KeyboardInterrupt.
    static void logFromThread(const std::shared_ptr<Run>& run);

    double slice_ = 0.1;    // receive time-out of one listening slice, in seconds
    std::mutex scanMutex_;  // one scan at a time per scanner
};

}  // namespace quelvor::linkhub
