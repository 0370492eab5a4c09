#include "linkhub/lan_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/netif.h"
#include "io/udp_socket.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/map_index.h"
#include "support/platform.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using namespace io;

using commonkit::makeRet;
using commonkit::RetPtr;
using commonkit::ScanMode;
using qrnpublic::RetCode;
using support::LogLevel;
using support::Value;

namespace {

// The scan mode's value. The value is checked against the listening times only where a task
// needs one, so a mode without a listening time fails only once an up address is reached.
std::int64_t scanModeValue(const Value& scanMode) {
    if (scanMode.isNone()) return static_cast<std::int64_t>(ScanMode::SCAN_NORMAL);
    if (scanMode.isEnumOf<ScanMode>()) return scanMode.asEnum().value;
    if (scanMode.isInteger() && !scanMode.isBool()) {
        std::int64_t v = scanMode.asInt();
        if (!support::infoOf<ScanMode>().memberName(v))
            throw ValueError(std::to_string(v) + " is not a valid ScanMode");
        return v;
    }
    throw TypeError("scanMode must be a ScanMode member, not " + scanMode.typeName());
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// One thing an interface's listening heard, kept until it is logged: a reply taken as a record
// (its sender), a malformed reply (its sender and bytes), a slice that timed out.
struct Heard {
    enum class Kind { Record, Malformed, Timeout } kind;
    io::Datagram datagram;
    int slice;
};

// The receive buffer the scans' sockets ask for (a test may make it small).
std::atomic<int> g_receiveBuffer{LanScanner::kRecvBufferBytes};

}  // namespace

struct LanScanner::Run {
    Run(LanScanner* owner, const support::Logger& log, double sliceSeconds)
        : logger(log), slice(sliceSeconds), scanner_(owner) {}

    const support::Logger logger;
    const double slice;
    const int receiveBuffer = g_receiveBuffer.load();
    // Set when the caller left, or a handler raised an interruption: the tasks listen no
    // further and hand no more records to the log.
    support::LogStop stop;

    // A record read, into the scanner's list while the caller waits for it.
    void append(std::string record) {
        std::lock_guard lock(mutex_);
        if (scanner_) scanner_->appendRecord(std::move(record));
    }
    // The caller leaves (Ctrl-C, a failure): the tasks stop at their next look, and none
    // reaches the scanner from now on (it may be gone before they end).
    void leave() {
        stop.stop();
        std::lock_guard lock(mutex_);
        scanner_ = nullptr;
    }

private:
    std::mutex mutex_;
    LanScanner* scanner_;
};

void LanScanner::setReceiveBufferForTests(std::optional<int> bytes) {
    g_receiveBuffer.store(bytes.value_or(kRecvBufferBytes));
}

std::shared_ptr<LanScanner::Run> LanScanner::newRun() {
    return std::make_shared<Run>(this, logger_, slice_);
}

LanScanner::LanScanner() {
    slice_ = 0.1;
    clearQueue();
}

Value LanScanner::getNics() {
    auto source = netInterfaces();
    // The first state of each interface, and the map through an index: a host with many
    // interfaces and addresses costs time in step with their count.
    std::unordered_map<std::string, bool> up;
    for (const NicState& s : source->states()) up.emplace(s.nic, s.up);
    std::vector<NicAddress> addresses = source->addresses();
    support::Map nics;
    support::MapIndex index;
    for (const NicAddress& a : addresses) {
        if (a.family != AddressFamily::IPv4) continue;
        // Substring tests: "127.0.0.10" and "10.169.254.3" are skipped as well.
        if (contains(a.address, "127.0.0.1") || contains(a.address, "169.254")) continue;
        auto state = up.find(a.nic);
        if (state == up.end()) throw KeyError(a.nic);
        logger_.logInterruptible(LogLevel::DEBUG, "[%s] %s", state->second ? "UP" : "DOWN",
                                 a.text());
        index.set(nics, Value(a.address), Value(state->second));
    }
    return Value(std::move(nics));
}

RetPtr LanScanner::scan(const Value& scanMode) {
    std::int64_t mode = scanModeValue(scanMode);
    auto lock = support::lockBlocking(scanMutex_);
    logger_.logInterruptible(LogLevel::INFO, "Scan LAN");
    clearQueue();
    Value nics = getNics();

    // One task per address that is up, each on a thread of its own: every address listens in
    // the same window, however many there are.
    std::vector<std::pair<std::string, int>> tasks;
    support::List down;
    int index = 0;
    for (const auto& [key, up] : nics.asMap().items) {
        if (up.asBool())
            tasks.emplace_back(key.asText(), kSrcPort + index);
        else
            down.emplace_back(key.asText());
        ++index;
    }
    int count = 0;
    if (!tasks.empty()) {
        if (mode < 0 || mode >= static_cast<std::int64_t>(kRecvTimeout.size()))
            throw IndexError("tuple index out of range");
        // Double precision, truncated: 2 / 0.1 gives 20, 0.6 / 0.1 gives 5 (5.999...).
        count = static_cast<int>(kRecvTimeout[static_cast<std::size_t>(mode)] / slice_);
    }

    // The threads are joined once their tasks ended. A caller that leaves before (Ctrl-C, a
    // handler's KeyboardInterrupt, a thread that could not start) leaves them to end on their
    // own: they stop at their next look at the run (a listening slice, a record of the log),
    // after the record a handler is writing, and reach nothing of the caller's meanwhile.
    struct Listeners {
        std::shared_ptr<Run> run;
        std::vector<std::thread> threads;
        bool joined = false;
        ~Listeners() {
            if (joined) return;
            run->leave();
            for (std::thread& t : threads) t.detach();
        }
    } listeners{newRun(), {}};
    const std::shared_ptr<Run>& run = listeners.run;
    std::vector<std::future<RetPtr>> results;
    for (const auto& [ip, port] : tasks) {
        std::packaged_task<RetPtr()> task(
            [run, ip, port, count] { return listen(run, ip, port, count); });
        results.push_back(task.get_future());
        listeners.threads.emplace_back(std::move(task));
    }
    {
        // The caller waits in slices, so that Ctrl-C, or a handler's KeyboardInterrupt on a
        // task's thread, ends the wait within one, whatever a handler is doing meanwhile.
        support::BlockingRegion region;
        for (auto& f : results)
            while (!run->stop.interrupted() &&
                   f.wait_for(std::chrono::milliseconds(support::kInterruptPollMs)) !=
                       std::future_status::ready)
                support::checkInterrupt();
        if (!run->stop.interrupted()) {
            for (std::thread& t : listeners.threads) t.join();
            listeners.joined = true;
        }
    }
    if (run->stop.interrupted()) throw support::Interrupted{};

    for (auto& f : results) {
        RetPtr r = f.get();
        if (!r->ok()) {
            // The records of the other interfaces stay with the failure.
            r->RetData = queueValue();
            return r;
        }
    }
    RetPtr ret = makeRet(RetCode::OK, Value(), queueValue());
    if (recvQueue().empty() && !down.empty())
        ret->RetMsg = Value("Down interfaces: " + support::repr(Value(std::move(down))));
    return ret;
}

std::optional<std::string> LanScanner::scanRecord(std::string_view datagram) {
    if (datagram.size() > static_cast<std::size_t>(kBufSize)) return std::nullopt;
    std::string text;
    try {
        text = support::checkedUtf8(datagram);
    } catch (const Error&) {
        return std::nullopt;
    }
    text.erase(text.find_last_not_of('\0') + 1);
    // "SN,address,type" or "SN,address,type,DFU": the form the service reads records in.
    std::vector<std::string> fields = support::pySplit(text, ',');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
    if (support::pyStrip(fields[0]).empty() || support::pyStrip(fields[1]).empty())
        return std::nullopt;
    std::optional<Value> type = support::pyInt(support::pyStrip(fields[2]));
    if (!type || type->kind() != support::Kind::Int) return std::nullopt;
    return text;
}

RetPtr LanScanner::udpScanning(const std::string& bindIP, int bindPort, int scanCount) {
    std::shared_ptr<Run> run = newRun();
    RetPtr ret = listen(run, bindIP, bindPort, scanCount);
    if (run->stop.interrupted()) throw support::Interrupted{};
    return ret;
}

RetPtr LanScanner::listen(const std::shared_ptr<Run>& run, const std::string& bindIP, int bindPort,
                          int scanCount) {
    RetPtr ret = makeRet();
    std::optional<UdpSocket> sock;
    auto failed = [&](const Error& e, std::string msg) {
        support::LogBatch log(run->logger);
        log.exception(support::LogException::from(e), "%s", msg);
        log.flush(run->stop);
        return makeRet(RetCode::ERROR_SOCKET, std::move(msg));
    };
    try {
        sock.emplace();
        sock->setBroadcast(true);
        sock->setReuseAddress(true);
        if (support::systemName() == "Linux") sock->setReusePort(true);
        sock->setReceiveBuffer(run->receiveBuffer);
        sock->countSystemDrops();
        sock->setReceiveTimeout(support::Clock::scaled(run->slice));
        sock->bind(bindIP, bindPort);
        sock->sendTo(cmd, broadcast_addr.first, broadcast_addr.second);
    } catch (const OSError& e) {
        return failed(e, fmt::format("UDP bind error with {}:{}, please check RJ45 cable or "
                                     "network settings",
                                     bindIP, bindPort));
    } catch (const Error& e) {
        return failed(e, fmt::format("UDP creation error with {}:{}", bindIP, bindPort));
    }

    // The listening reads into memory, outside the interpreter, and logs nothing: a log handler
    // that takes its time cannot hold the reading back, so no reply waits in the socket until it
    // closes or overflows its buffer meanwhile. What was heard is logged once the listening
    // ended, in the order it was heard. Slice i ends at start + (i + 1) * slice; every datagram
    // that arrives before the last slice ends is read, however many there are: the first
    // kMaxReplies records are taken, and the first kMaxReplies malformed replies are logged and
    // skipped (they take no record's place); the rest are read and counted as dropped, with
    // those the system dropped for the socket where it tells.
    const double slice = support::Clock::scaled(run->slice);
    std::vector<Heard> heard;
    int taken = 0;
    int skipped = 0;
    std::int64_t dropped = 0;
    std::optional<support::LogException> failure;
    try {
        support::BlockingRegion region;
        const double start = support::Clock::monotonic();
        for (int i = 0; i < scanCount && !run->stop.stopped(); ++i) {
            const double sliceEnd = start + (i + 1) * slice;
            const bool last = i == scanCount - 1;
            bool heardInSlice = false;
            // A slice looks at least once, without waiting when it began past its end (this
            // thread paused, say). A slice before the last ends at its end: the next one reads
            // on. Past the last slice's end a receive still looks without waiting, and the
            // listening ends when a look found nothing, after kLateLooks such looks, or one
            // slice after the first of them: a flow of datagrams that goes on past the end
            // cannot hold the scan.
            bool looked = false;
            int lateLooks = 0;
            double lateUntil = 0;
            for (;;) {
                const double now = support::Clock::monotonic();
                const double left = sliceEnd - now;
                if (left <= 0 && looked) {
                    if (!last || lateLooks == kLateLooks) break;
                    if (lateLooks++ == 0)
                        lateUntil = now + slice;
                    else if (now >= lateUntil)
                        break;
                }
                looked = true;
                // One byte more than a record may have, so a longer one is seen.
                std::optional<Datagram> d = sock->receive(kBufSize + 1, left);
                if (run->stop.stopped()) break;
                if (!d) {
                    if (left <= 0) break;
                    continue;
                }
                heardInSlice = true;
                // One bad datagram costs its own record only: the other devices stay found.
                std::optional<std::string> text = scanRecord(d->data);
                if (text ? taken == kMaxReplies : skipped == kMaxReplies) {
                    ++dropped;
                    continue;
                }
                if (text) {
                    ++taken;
                    run->append(std::move(*text));
                    d->data = std::string();  // the record holds the text
                    heard.push_back({Heard::Kind::Record, std::move(*d), 0});
                } else {
                    ++skipped;
                    heard.push_back({Heard::Kind::Malformed, std::move(*d), 0});
                }
            }
            if (!heardInSlice && (i == 0 || last))
                heard.push_back({Heard::Kind::Timeout, Datagram{}, i});
        }
    } catch (const Error& e) {
        ret = makeRet(RetCode::ERROR_SOCKET, "UDP recv error");
        failure = support::LogException::from(e);
    }
    dropped += static_cast<std::int64_t>(sock->systemDrops());
    sock->close();

    // Handed to the log in batches (the interpreter taken once a batch, not once a record),
    // each record only while the run goes on: a scan whose caller left hands over no record
    // after the one a handler is writing, and one left during its listening none at all.
    if (run->stop.stopped()) return ret;
    support::LogBatch log(run->logger);
    for (const Heard& h : heard) {
        if (log.size() >= kLogBatch) {
            log.flush(run->stop);
            if (run->stop.stopped()) return ret;
        }
        switch (h.kind) {
            case Heard::Kind::Record:
                log.add(LogLevel::INFO, "[%s] Recv info from: %s", bindIP, h.datagram.senderIp());
                break;
            case Heard::Kind::Malformed:
                log.add(LogLevel::INFO, "[%s] Recv info from: %s", bindIP, h.datagram.senderIp());
                log.add(LogLevel::WARNING, "[%s] Skipped a malformed reply from %s: %s", bindIP,
                        h.datagram.senderIp(), support::bytesRepr(h.datagram.data));
                break;
            case Heard::Kind::Timeout:
                log.add(LogLevel::DEBUG, "[%s] UDP Timeout at the count: %2d", bindIP, h.slice);
                break;
        }
    }
    if (failure) log.exception(*failure, "UDP recv error");
    if (dropped > 0)
        log.add(LogLevel::WARNING,
                "[%s] Dropped %d replies past the %d one interface keeps in a scan", bindIP,
                dropped, kMaxReplies);
    if (taken == 0) log.add(LogLevel::DEBUG, "[%s] Found nothing", bindIP);
    log.flush(run->stop);
    return ret;
}

}  // namespace quelvor::linkhub
