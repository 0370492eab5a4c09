#include "linkhub/lan_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/inet.h"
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

// One thing a scan's listening heard, kept until it is logged, in the order it happened: a
// reply taken as a record (its sender), a malformed reply (its sender and bytes), a slice that
// timed out, an address's failure, an address's end (its drop warning, "Found nothing").
struct Heard {
    enum class Kind { Record, Malformed, Timeout, Failure, End };
    Heard(Kind k, std::size_t at, std::uint32_t from = 0, int sliceIndex = 0,
          std::string bytes = {})
        : kind(k),
          address(static_cast<std::uint32_t>(at)),
          sender(from),
          slice(sliceIndex),
          data(std::move(bytes)) {}
    Kind kind;
    std::uint32_t address;  // the address's position in the scan's list
    std::uint32_t sender;
    int slice;
    std::string data;
};

// What one address's listening took and how it ended, for its log.
struct Ear {
    std::string ip;
    int taken = 0;
    int skipped = 0;
    std::int64_t pastBound = 0;    // replies read past the bound and dropped
    std::int64_t systemDrops = 0;  // replies the system dropped before they were read
    std::string failureMessage;
    std::optional<support::LogException> failure;
};

// The receive buffer the scans' sockets ask for (a test may make it small).
std::atomic<int> g_receiveBuffer{LanScanner::kRecvBufferBytes};

// The one turn, process-wide, to hand a scan's records to the log. A scan whose caller Ctrl-C
// made leave may still be writing a record (its handler taking its time); the next scan's log
// waits for it before it hands over anything, and hands over nothing once its own caller left
// meanwhile: no record of a scan waits inside the log for a handler's lock, to be written when
// the lock comes free after a Ctrl-C. A log written while this thread holds the turn (a
// handler that scans) goes on under it.
std::mutex g_turnMutex;
std::condition_variable g_turnFree;
bool g_turnTaken = false;
constinit thread_local bool t_holdsTurn = false;

// Holds the turn for a log, or nothing when the stop was set while waiting for it. The wait
// lets the interpreter go (the writer of the turn may need it) and looks for Ctrl-C.
class LogTurn {
public:
    explicit LogTurn(const support::LogStop& stop) {
        if (t_holdsTurn) {
            held_ = true;  // the log of a scan that a handler of this thread's log made
            return;
        }
        support::BlockingRegion region;
        std::unique_lock lock(g_turnMutex);
        while (g_turnTaken) {
            if (stop.stopped()) return;
            g_turnFree.wait_for(lock, std::chrono::milliseconds(LanScanner::kLookMs));
            if (!g_turnTaken) break;
            lock.unlock();
            support::checkInterrupt();
            lock.lock();
        }
        g_turnTaken = true;
        t_holdsTurn = true;
        taken_ = held_ = true;
    }
    ~LogTurn() {
        if (!taken_) return;
        t_holdsTurn = false;
        std::lock_guard lock(g_turnMutex);
        g_turnTaken = false;
        g_turnFree.notify_all();
    }
    LogTurn(const LogTurn&) = delete;
    LogTurn& operator=(const LogTurn&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;   // the log may go on
    bool taken_ = false;  // taken here, given back at the end
};

}  // namespace

struct LanScanner::Run {
    Run(const support::Logger& log, double sliceSeconds) : logger(log), slice(sliceSeconds) {}

    const support::Logger logger;
    const double slice;
    const int receiveBuffer = g_receiveBuffer.load();
    std::vector<Ear> ears;
    std::vector<Heard> heard;
    // Set when the caller left (Ctrl-C), or a handler raised an interruption: no more records
    // are handed to the log.
    support::LogStop stop;
    // Set by the log's thread once it ended.
    std::mutex mutex;
    std::condition_variable ended;
    bool logged = false;
    std::exception_ptr failure;  // what the log's thread failed with
};

void LanScanner::setReceiveBufferForTests(std::optional<int> bytes) {
    g_receiveBuffer.store(bytes.value_or(kRecvBufferBytes));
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

    // Every address that is up, listened on at once by this thread.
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

    auto run = std::make_shared<Run>(logger_, slice_);
    std::vector<RetPtr> results;
    if (!tasks.empty()) {
        results = listen(*run, tasks, count);
        logFromThread(run);
    }

    for (RetPtr& r : results) {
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
    Run run(logger_, slice_);
    std::vector<RetPtr> results = listen(run, {{bindIP, bindPort}}, scanCount);
    writeLog(run);
    if (run.stop.interrupted()) throw support::Interrupted{};
    return results.front();
}

std::vector<RetPtr> LanScanner::listen(Run& run,
                                       const std::vector<std::pair<std::string, int>>& addresses,
                                       int scanCount) {
    // Nothing here calls the interpreter: it is let go for the whole set-up and listening.
    support::BlockingRegion region;
    const std::size_t n = addresses.size();
    std::vector<RetPtr> results(n);
    // Closed on every way out: a scan that Ctrl-C ends leaves no socket behind to take the
    // replies of the next one (SO_REUSEPORT shares the port).
    std::vector<std::optional<UdpSocket>> sockets(n);
    run.ears.resize(n);
    auto fail = [&](std::size_t i, RetPtr ret, const Error& e) {
        run.ears[i].failureMessage = ret->RetMsg.asText();
        run.ears[i].failure = support::LogException::from(e);
        run.heard.emplace_back(Heard::Kind::Failure, i);
        results[i] = std::move(ret);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [bindIP, bindPort] = addresses[i];
        run.ears[i].ip = bindIP;
        results[i] = makeRet();
        try {
            sockets[i].emplace();
            UdpSocket& sock = *sockets[i];
            sock.setBroadcast(true);
            sock.setReuseAddress(true);
            if (support::systemName() == "Linux") sock.setReusePort(true);
            sock.setReceiveBuffer(run.receiveBuffer);
            sock.countSystemDrops();
            sock.setReceiveTimeout(support::Clock::scaled(run.slice));
            sock.bind(bindIP, bindPort);
            sock.sendTo(cmd, broadcast_addr.first, broadcast_addr.second);
        } catch (const OSError& e) {
            sockets[i].reset();
            fail(i,
                 makeRet(RetCode::ERROR_SOCKET,
                         fmt::format("UDP bind error with {}:{}, please check RJ45 cable or "
                                     "network settings",
                                     bindIP, bindPort)),
                 e);
        } catch (const Error& e) {
            sockets[i].reset();
            fail(i,
                 makeRet(RetCode::ERROR_SOCKET,
                         fmt::format("UDP creation error with {}:{}", bindIP, bindPort)),
                 e);
        }
    }

    // The listening reads into memory and logs nothing: a log handler that takes its time
    // cannot hold the reading back, so no reply waits in a socket until it closes or overflows
    // its buffer meanwhile. What was heard is logged once the listening ended, in the order it
    // was heard. Slice i ends at start + (i + 1) * slice; every datagram that arrives before the
    // last slice ends is read, however many there are: the first kMaxReplies records are taken,
    // and the first kMaxReplies malformed replies are logged and skipped (they take no record's
    // place); the rest are read and counted as dropped. Each address keeps its own slices: a
    // slice looks at least once, without waiting when it began past its end (this thread
    // paused, say), and the last one's end is followed by looks without waiting, until a look
    // finds nothing, kLateLooks such looks were made, or one slice passed since the first: a
    // flow of datagrams that goes on past the end cannot hold the scan.
    struct Listening {
        std::size_t address;
        int slice = 0;
        bool heardInSlice = false;
        bool looked = false;    // the current slice was looked at
        bool lateLook = false;  // this round's look is past the last slice's end
        int lateLooks = 0;
        double lateUntil = 0;
        bool done = false;
    };
    const double slice = support::Clock::scaled(run.slice);
    const int last = scanCount - 1;
    // An address's listening ends: the last slice's time-out when it timed out, then its end.
    auto finish = [&](Listening& l, bool timedOut) {
        l.done = true;
        if (timedOut && !l.heardInSlice)
            run.heard.emplace_back(Heard::Kind::Timeout, l.address, 0, last);
        UdpSocket& sock = *sockets[l.address];
        run.ears[l.address].systemDrops = static_cast<std::int64_t>(sock.systemDrops());
        sock.close();
        run.heard.emplace_back(Heard::Kind::End, l.address);
    };
    std::vector<Listening> listening;
    for (std::size_t i = 0; i < n; ++i)
        if (sockets[i]) listening.push_back({i});
    if (scanCount <= 0) {
        for (Listening& l : listening) finish(l, false);
        return results;
    }

    const double lookSeconds = kLookMs / 1000.0;
    const double start = support::Clock::monotonic();
    const double end = start + scanCount * slice;
    auto sliceEnd = [&](int i) { return start + (i + 1) * slice; };
    double lastCheck = start;
    std::vector<UdpSocket*> polled;
    std::vector<Listening*> polledListening;
    std::vector<char> readable;
    auto take = [&](Listening& l, Datagram& d) {
        Ear& ear = run.ears[l.address];
        l.heardInSlice = true;
        // One bad datagram costs its own record only: the other devices stay found.
        std::optional<std::string> text = scanRecord(d.data);
        if (text ? ear.taken == kMaxReplies : ear.skipped == kMaxReplies) {
            ++ear.pastBound;
            return;
        }
        const auto address = l.address;
        if (text) {
            ++ear.taken;
            appendRecord(std::move(*text));
            run.heard.emplace_back(Heard::Kind::Record, address, d.senderAddress);
        } else {
            ++ear.skipped;
            run.heard.emplace_back(Heard::Kind::Malformed, address, d.senderAddress, 0,
                                   std::move(d.data));
        }
    };
    for (;;) {
        // Each address's slices by the clock, and how long this round may wait.
        const double now = support::Clock::monotonic();
        double wait = lookSeconds;
        polled.clear();
        polledListening.clear();
        for (Listening& l : listening) {
            if (l.done) continue;
            if (l.looked && l.slice < last && now >= sliceEnd(l.slice)) {
                if (l.slice == 0 && !l.heardInSlice)
                    run.heard.emplace_back(Heard::Kind::Timeout, l.address, 0, 0);
                ++l.slice;
                l.heardInSlice = false;
                l.looked = false;
            }
            l.lateLook = false;
            if (l.looked && l.slice == last && now >= end) {
                if (l.lateLooks == kLateLooks) {
                    finish(l, true);
                    continue;
                }
                if (l.lateLooks++ == 0) {
                    l.lateUntil = now + slice;
                } else if (now >= l.lateUntil) {
                    finish(l, true);
                    continue;
                }
                l.lateLook = true;
            }
            const double due =
                !l.looked || l.lateLook ? 0 : (l.slice < last ? sliceEnd(l.slice) : end) - now;
            wait = std::min(wait, std::max(0.0, due));
            polled.push_back(&*sockets[l.address]);
            polledListening.push_back(&l);
        }
        if (polled.empty()) break;

        bool any = false;
        try {
            any = UdpSocket::waitReadable(polled, wait, readable);
        } catch (const Error& e) {
            // The wait itself failed: a receive failure of every address still listening.
            for (Listening* l : polledListening) {
                fail(l->address, makeRet(RetCode::ERROR_SOCKET, "UDP recv error"), e);
                finish(*l, false);
            }
            continue;
        }
        for (std::size_t k = 0; k < polled.size(); ++k) {
            Listening& l = *polledListening[k];
            l.looked = true;
            if (!readable[k]) {
                // A look past the end that found nothing ends the listening.
                if (l.lateLook) finish(l, true);
                continue;
            }
            for (int r = 0; r < kReadBurst && !l.done; ++r) {
                if (r > 0 && l.lateLook) {
                    // Past the end every read is a look of its own.
                    if (l.lateLooks == kLateLooks || support::Clock::monotonic() >= l.lateUntil) {
                        finish(l, true);
                        break;
                    }
                    ++l.lateLooks;
                }
                std::optional<Datagram> d;
                try {
                    // One byte more than a record may have, so a longer one is seen.
                    d = polled[k]->tryReceive(kBufSize + 1);
                } catch (const Error& e) {
                    fail(l.address, makeRet(RetCode::ERROR_SOCKET, "UDP recv error"), e);
                    finish(l, false);
                    break;
                }
                if (!d) {
                    if (l.lateLook) finish(l, true);
                    break;
                }
                take(l, *d);
            }
        }
        // Ctrl-C: at once after a wait that a signal ended, else at least every kLookMs.
        const double after = support::Clock::monotonic();
        if (!any || after - lastCheck >= lookSeconds) {
            lastCheck = after;
            support::checkInterrupt();
        }
    }
    return results;
}

void LanScanner::writeLog(Run& run) {
    LogTurn turn(run.stop);
    if (!turn.held()) return;
    // Handed over in batches (the interpreter taken once a batch, not once a record), each
    // record only while the run goes on: no record after the one a handler is writing when the
    // caller left.
    support::LogBatch log(run.logger);
    for (const Heard& h : run.heard) {
        if (log.size() >= kLogBatch) {
            log.flush(run.stop);
            if (run.stop.stopped()) return;
        }
        const Ear& ear = run.ears[h.address];
        const std::string& bindIP = ear.ip;
        switch (h.kind) {
            case Heard::Kind::Record:
                log.add(LogLevel::INFO, "[%s] Recv info from: %s", bindIP, ipv4Text(h.sender));
                break;
            case Heard::Kind::Malformed:
                log.add(LogLevel::INFO, "[%s] Recv info from: %s", bindIP, ipv4Text(h.sender));
                log.add(LogLevel::WARNING, "[%s] Skipped a malformed reply from %s: %s", bindIP,
                        ipv4Text(h.sender), support::bytesRepr(h.data));
                break;
            case Heard::Kind::Timeout:
                log.add(LogLevel::DEBUG, "[%s] UDP Timeout at the count: %2d", bindIP, h.slice);
                break;
            case Heard::Kind::Failure:
                log.exception(*ear.failure, "%s", ear.failureMessage);
                break;
            case Heard::Kind::End:
                // The replies past the scan's bound and those the system dropped, apart: a
                // reader must not take the one for the other.
                if (ear.pastBound > 0 && ear.systemDrops > 0)
                    log.add(LogLevel::WARNING,
                            "[%s] Dropped %d replies past the %d one interface keeps in a scan; "
                            "the system dropped %d more before the scan could read them "
                            "(receive buffer full)",
                            bindIP, ear.pastBound, kMaxReplies, ear.systemDrops);
                else if (ear.pastBound > 0)
                    log.add(LogLevel::WARNING,
                            "[%s] Dropped %d replies past the %d one interface keeps in a scan",
                            bindIP, ear.pastBound, kMaxReplies);
                else if (ear.systemDrops > 0)
                    log.add(LogLevel::WARNING,
                            "[%s] The system dropped %d replies before the scan could read them "
                            "(receive buffer full)",
                            bindIP, ear.systemDrops);
                if (ear.taken == 0) log.add(LogLevel::DEBUG, "[%s] Found nothing", bindIP);
                break;
        }
    }
    log.flush(run.stop);
}

void LanScanner::logFromThread(const std::shared_ptr<Run>& run) {
    // One thread hands every record over, one at a time, looking at the stop before each: no
    // record of the scan waits for a handler's lock behind another of its records, to be
    // written once the lock is free, after the caller left.
    if (t_holdsTurn) {
        // A handler of a scan's log scans: its log is written here, under the turn this thread
        // holds (a thread of its own would wait for the turn for ever).
        writeLog(*run);
        if (run->stop.interrupted()) throw support::Interrupted{};
        return;
    }
    std::thread writer;
    try {
        writer = std::thread([run] {
            try {
                writeLog(*run);
            } catch (...) {
                run->failure = std::current_exception();  // raised in the caller, if it waits
            }
            std::lock_guard lock(run->mutex);
            run->logged = true;
            run->ended.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the log is written here.
        writeLog(*run);
        if (run->stop.interrupted()) throw support::Interrupted{};
        return;
    }
    try {
        support::BlockingRegion region;
        for (;;) {
            {
                std::unique_lock lock(run->mutex);
                if (run->ended.wait_for(lock, std::chrono::milliseconds(kLookMs),
                                        [&] { return run->logged; }))
                    break;
            }
            support::checkInterrupt();
        }
    } catch (...) {
        // Ctrl-C: the thread hands over no further record, and ends on its own once the one a
        // handler may be writing ended; it holds nothing of the caller's.
        run->stop.stop();
        writer.detach();
        throw;
    }
    writer.join();
    if (run->failure) std::rethrow_exception(run->failure);
    if (run->stop.interrupted()) throw support::Interrupted{};
}

}  // namespace quelvor::linkhub
