// The pipes of core/io without any device: deadlines, the deadline forms of the TCP socket and
// its dropping of waiting bytes, the UDP socket as a datagram client would use it, and the
// command runner.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "io/command.h"
#include "io/deadline.h"
#include "io/inet.h"
#include "io/tcp_socket.h"
#include "io/udp_socket.h"
#include "loopback_listener.h"
#include "support/errors.h"

using namespace quelvor;
using io::Deadline;

namespace {

TEST(Deadline, NeverHasNoLimitAndPollsWithoutEnd) {
    Deadline d = Deadline::never();
    EXPECT_TRUE(d.isNever());
    EXPECT_FALSE(d.expired());
    EXPECT_FALSE(d.remaining().has_value());
    EXPECT_EQ(d.pollMillis(), -1);
    EXPECT_EQ(d.pollMillis(100), 100);
}

TEST(Deadline, BoundedDeadlinesCountDown) {
    struct Case {
        double seconds;
        bool expiredNow;
    };
    for (Case c : {Case{-1, true}, Case{0, true}, Case{5, false}}) {
        Deadline d = Deadline::after(c.seconds);
        EXPECT_EQ(d.expired(), c.expiredNow) << c.seconds;
        EXPECT_LE(*d.remaining(), std::max(c.seconds, 0.0)) << c.seconds;
        EXPECT_GE(*d.remaining(), 0.0) << c.seconds;
    }
    EXPECT_EQ(Deadline::after(5).pollMillis(100), 100);
    // Rounded up from what is left: 5 s less the time the two steps took.
    const auto start = std::chrono::steady_clock::now();
    const int ms = Deadline::after(5).pollMillis();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(ms, 5000);
    EXPECT_GE(ms, (5 - took) * 1000);
    EXPECT_TRUE(Deadline::after(1e300 * 1e300).isNever());
    EXPECT_TRUE(Deadline::afterOptional(std::nullopt).isNever());
    Deadline soon = Deadline::after(1), late = Deadline::after(100);
    EXPECT_LT(*Deadline::earlier(late, soon).remaining(), 2);
    EXPECT_LT(*Deadline::earlier(Deadline::never(), soon).remaining(), 2);
}

// A connected pair of TCP sockets on loopback: the library's socket and the raw peer.
struct TcpPair {
    fakes::LoopbackListener listener;
    int peer = -1;
    io::TcpSocket sock;
    TcpPair() {
        sock.connect("127.0.0.1", listener.port(), Deadline::after(5));
        peer = listener.accept();
    }
    ~TcpPair() { ::close(peer); }
};

TEST(TcpSocketDeadline, ReceiveAndSendHonourTheDeadline) {
    TcpPair p;
    EXPECT_FALSE(p.sock.timeout().has_value());  // a deadline needs no time-out setting
    EXPECT_THROW(p.sock.recv(16, Deadline::after(0.02)), TimeoutError);
    ASSERT_EQ(::write(p.peer, "abc", 3), 3);
    EXPECT_EQ(p.sock.recv(16, Deadline::after(5)), "abc");
    p.sock.sendAll("xyz", Deadline::after(5));
    char buf[8] = {};
    EXPECT_EQ(::read(p.peer, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    // A peer that never reads: the send buffer fills and the deadline ends the send.
    std::string big(std::size_t{64} << 20, 'x');
    EXPECT_THROW(p.sock.sendAll(big, Deadline::after(0.05)), TimeoutError);
}

TEST(TcpSocketDeadline, DiscardPendingDropsOnlyWhatWaits) {
    TcpPair p;
    EXPECT_EQ(p.sock.discardPending(), 0u);
    ASSERT_EQ(::write(p.peer, "late reply", 10), 10);
    pollfd pf{p.sock.fileno(), POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 5000), 1);
    std::string dropped;
    EXPECT_EQ(p.sock.discardPending(&dropped), 10u);
    EXPECT_EQ(dropped, "late reply");
    EXPECT_EQ(p.sock.discardPending(), 0u);
    ASSERT_EQ(::write(p.peer, "fresh", 5), 5);
    EXPECT_EQ(p.sock.recv(16, Deadline::after(5)), "fresh");
}

TEST(TcpSocketDeadline, DiscardPendingKeepsOnlyTheHeadAskedFor) {
    TcpPair p;
    const std::string flood(20000, '\x1b');
    ASSERT_EQ(::write(p.peer, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    // What waits is counted whole, however much of it came by the time it is dropped.
    std::size_t total = 0;
    std::string kept;
    for (int i = 0; i < 100 && total < flood.size(); ++i) {
        pollfd pf{p.sock.fileno(), POLLIN, 0};
        ASSERT_EQ(::poll(&pf, 1, 5000), 1);
        total += p.sock.discardPending(&kept, 100);
    }
    EXPECT_EQ(total, flood.size());
    EXPECT_EQ(kept, std::string(100, '\x1b'));
}

TEST(TcpSocketDeadline, DiscardPendingStopsAtItsDeadline) {
    TcpPair p;
    const std::string flood(60000, '\x1b');
    ASSERT_EQ(::write(p.peer, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    // Everything has come before the drop begins.
    for (int i = 0; i < 500; ++i) {
        int waiting = 0;
        ASSERT_EQ(::ioctl(p.sock.fileno(), FIONREAD, &waiting), 0);
        if (waiting == static_cast<int>(flood.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A deadline already past: what one look drops, and the caller is told that more waits.
    bool cut = false;
    std::string kept;
    const std::size_t first = p.sock.discardPending(&kept, 100, Deadline::after(0), &cut);
    EXPECT_TRUE(cut);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, flood.size());
    EXPECT_EQ(kept, std::string(100, '\x1b'));
    // Without a deadline the rest is dropped, and the drop ends when nothing waits.
    cut = true;
    EXPECT_EQ(first + p.sock.discardPending(nullptr, 0, Deadline::never(), &cut), flood.size());
    EXPECT_FALSE(cut);
    cut = true;
    EXPECT_EQ(p.sock.discardPending(nullptr, 0, Deadline::after(0), &cut), 0u);
    EXPECT_FALSE(cut);
}

TEST(TcpSocketDeadline, ConnectRestoresBlockingMode) {
    TcpPair p;
    // The socket had no time-out: after a bounded connect a plain receive still blocks (it is
    // bounded here only by the deadline form).
    ASSERT_EQ(::write(p.peer, "k", 1), 1);
    EXPECT_EQ(p.sock.recv(4), "k");
}

TEST(UdpSocket, DatagramRoundTripOnLoopback) {
    io::UdpSocket server, client;
    server.bind("127.0.0.1", 0);
    auto [host, port] = server.localAddress();
    EXPECT_EQ(host, "127.0.0.1");
    ASSERT_GT(port, 0);
    client.bind("127.0.0.1", 0);
    client.sendTo("RRQ", host, port);
    auto got = server.receive(512, Deadline::after(5));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->data, "RRQ");
    EXPECT_EQ(got->senderPort, client.localAddress().second);
    server.sendTo("DATA", got->senderIp(), got->senderPort);
    auto back = client.receive(512, Deadline::after(5));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->data, "DATA");
    // The sender's binary address reaches it as its text does.
    server.sendTo("MORE", got->senderAddress, got->senderPort);
    back = client.receive(512, Deadline::after(5));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->data, "MORE");
    EXPECT_EQ(back->senderIp(), "127.0.0.1");
    EXPECT_EQ(back->senderPort, port);
    EXPECT_THROW(client.sendTo("x", got->senderAddress, -1), ValueError);
    EXPECT_FALSE(client.receive(512, Deadline::after(0.02)).has_value());
    EXPECT_THROW(client.sendTo("x", host, 70000), ValueError);
}

// Dotted IPv4 texts as the system writes them: ipv4Text is inet_ntop's text, and dottedIpv4
// reads exactly the texts that inet_ntop writes back unchanged.
TEST(Ipv4Text, WritesAndReadsTheSystemsDottedForm) {
    const char* texts[] = {
        "0.0.0.0", "127.0.0.1", "10.255.0.1", "255.255.255.255", "1.20.100.9", "192.168.1.254",
        // Not in that form: refused, though some are addresses.
        "", "localhost", "1.2.3", "1.2.3.4.5", "1..2.3", "01.2.3.4", "1.2.3.04", "256.1.1.1",
        "1.2.3.4 ", " 1.2.3.4", "1.2.3.4567", "0x7f.0.0.1", "1.2.3.-4", "1.2.3."};
    int accepted = 0;
    for (std::string_view text : texts) {
        SCOPED_TRACE(std::string(text));
        in_addr sys{};
        char back[INET_ADDRSTRLEN] = {};
        const bool canonical = inet_pton(AF_INET, std::string(text).c_str(), &sys) == 1 &&
                               inet_ntop(AF_INET, &sys, back, sizeof back) && text == back;
        std::optional<std::uint32_t> ours = io::dottedIpv4(text);
        ASSERT_EQ(ours.has_value(), canonical);
        if (!ours) continue;
        ++accepted;
        EXPECT_EQ(*ours, sys.s_addr);
        EXPECT_EQ(io::ipv4Text(*ours), text);
    }
    EXPECT_EQ(accepted, 6);  // the first six
    // A text with a NUL is no address, whatever comes before it.
    EXPECT_FALSE(io::dottedIpv4(std::string_view("1.2.3.4\0", 8)).has_value());
}

// The two ways a receive waits: a blocking recvfrom per slice under the socket's receive
// time-out (useSlicedReceives, the TFTP client's) and a poll per slice before the read (the
// general form). Both give the same datagrams and the same empty results at the deadline.
TEST(UdpSocket, SlicedAndPolledReceivesAgree) {
    struct Case {
        const char* name;
        double sendAfter;  // seconds until the peer sends; negative: nothing is sent
        double deadline;   // seconds of the receive's deadline
        bool received;
    };
    const Case cases[] = {
        {"waiting already", 0, 5, true},
        {"arrives within the first slice", 0.03, 5, true},
        {"arrives after several slices", 0.25, 5, true},
        {"nothing before a short deadline", -1, 0.03, false},
        {"nothing before a deadline of several slices", -1, 0.25, false},
    };
    for (bool sliced : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sliced ? " (sliced)" : " (polled)"));
            io::UdpSocket receiver, sender;
            receiver.bind("127.0.0.1", 0);
            sender.bind("127.0.0.1", 0);
            if (sliced) receiver.useSlicedReceives();
            const auto [host, port] = receiver.localAddress();
            std::thread peer;
            if (c.sendAfter == 0) sender.sendTo("ACK", host, port);
            if (c.sendAfter > 0)
                peer = std::thread([&, host = host, port = port] {
                    std::this_thread::sleep_for(std::chrono::duration<double>(c.sendAfter));
                    sender.sendTo("ACK", host, port);
                });
            const auto start = std::chrono::steady_clock::now();
            auto got = receiver.receive(4, Deadline::after(c.deadline));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (peer.joinable()) peer.join();
            ASSERT_EQ(got.has_value(), c.received);
            if (got) {
                EXPECT_EQ(got->data, "ACK");
                EXPECT_EQ(got->senderIp(), "127.0.0.1");
                EXPECT_EQ(got->senderPort, sender.localAddress().second);
            } else {
                // Not before the deadline, and not left waiting long after it (the bound is
                // loose, for a machine that pauses the test's thread; a receive that ignored
                // its deadline would never end).
                EXPECT_GE(took.count(), c.deadline);
                EXPECT_LT(took.count(), c.deadline + 30.0);
            }
        }
    }
}

TEST(UdpSocket, SlicedReceiveCutsALongDatagramToItsSize) {
    io::UdpSocket receiver, sender;
    receiver.bind("127.0.0.1", 0);
    sender.bind("127.0.0.1", 0);
    receiver.useSlicedReceives();
    const auto [host, port] = receiver.localAddress();
    sender.sendTo(std::string(6000, 'z'), host, port);
    sender.sendTo("next", host, port);
    auto first = receiver.receive(5000, Deadline::after(5));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->data, std::string(5000, 'z'));  // a buffer beyond the small one on the stack
    auto second = receiver.receive(2, Deadline::after(5));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->data, "ne");  // the rest of a datagram is lost, not read later
}

// A socket whose receive buffer is full: where the system tells its drops, every datagram sent
// is received or counted among them, also those dropped after the last one it queued (no later
// datagram brings their count); elsewhere the count stays 0.
TEST(UdpSocket, CountsTheDatagramsTheSystemDropped) {
    io::UdpSocket receiver, sender;
    receiver.setReceiveBuffer(1);  // the system's least: a few datagrams
    const bool told = receiver.countSystemDrops();
#ifdef __linux__
    ASSERT_TRUE(told);
#endif
    receiver.bind("127.0.0.1", 0);
    sender.bind("127.0.0.1", 0);
    const auto [host, port] = receiver.localAddress();
    constexpr std::uint64_t kSent = 200;
    auto receiveAll = [&] {
        std::uint64_t n = 0;
        while (receiver.receive(16, Deadline::after(0.2))) ++n;
        return n;
    };
    for (std::uint64_t i = 0; i < kSent; ++i) sender.sendTo("reply", host, port);
    const std::uint64_t received = receiveAll();
    if (!told) {
        EXPECT_EQ(receiver.systemDrops(), 0u);
        return;
    }
    ASSERT_LT(received, kSent);
    EXPECT_EQ(received + receiver.systemDrops(), kSent);
    // Again, the buffer room now: the count goes on from the first burst's.
    for (std::uint64_t i = 0; i < kSent; ++i) sender.sendTo("reply", host, port);
    const std::uint64_t again = receiveAll();
    EXPECT_EQ(received + again + receiver.systemDrops(), 2 * kSent);
}

// One thread listens on several sockets (the LAN scan's listening): the wait names the sockets
// that have a datagram waiting, a look without waiting reads what waits and nothing else, and a
// signal to the waiting thread ends the wait at once (how Ctrl-C reaches a scan's listening).
TEST(UdpSocket, WaitsOnSeveralSocketsAtOnce) {
    io::UdpSocket a, b, c, sender;
    for (io::UdpSocket* s : {&a, &b, &c, &sender}) s->bind("127.0.0.1", 0);
    std::vector<io::UdpSocket*> all = {&a, &b, &c};
    std::vector<char> readable;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(io::UdpSocket::waitReadable(all, 0.05, readable));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took.count(), 0.04);
    EXPECT_EQ(readable, std::vector<char>(3, 0));
    EXPECT_FALSE(a.tryReceive(64).has_value());

    const auto [host, port] = b.localAddress();
    sender.sendTo("one", host, port);
    sender.sendTo("two", c.localAddress().first, c.localAddress().second);
    sender.sendTo("three", host, port);
    // Each has come (on a busy machine, maybe a moment after its send): both are named.
    io::UdpSocket* const onlyB[] = {&b};
    io::UdpSocket* const onlyC[] = {&c};
    ASSERT_TRUE(io::UdpSocket::waitReadable(onlyB, 5, readable));
    ASSERT_TRUE(io::UdpSocket::waitReadable(onlyC, 5, readable));
    ASSERT_TRUE(io::UdpSocket::waitReadable(all, 5, readable));
    EXPECT_EQ(readable, (std::vector<char>{0, 1, 1}));
    EXPECT_FALSE(a.tryReceive(64).has_value());
    auto first = b.tryReceive(64);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->data, "one");
    auto second = b.receive(64, Deadline::after(5));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->data, "three");
    EXPECT_FALSE(b.tryReceive(64).has_value());
    auto fromC = c.tryReceive(2);
    ASSERT_TRUE(fromC.has_value());
    EXPECT_EQ(fromC->data, "tw");  // cut to the size asked for
    EXPECT_EQ(fromC->senderPort, sender.localAddress().second);
    EXPECT_FALSE(io::UdpSocket::waitReadable(all, 0, readable));
}

TEST(UdpSocket, ASignalEndsAWaitOnSeveralSockets) {
    struct sigaction quiet{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction before{};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);  // no SA_RESTART, as Python's handlers
    io::UdpSocket a, b;
    a.bind("127.0.0.1", 0);
    b.bind("127.0.0.1", 0);
    std::vector<io::UdpSocket*> both = {&a, &b};
    std::vector<char> readable;
    const pthread_t waiting = ::pthread_self();
    std::thread signaller([waiting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(waiting, SIGUSR1);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool any = io::UdpSocket::waitReadable(both, 30, readable);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    signaller.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_FALSE(any);
    EXPECT_EQ(readable, std::vector<char>(2, 0));
    EXPECT_LT(took.count(), 20.0);  // the signal, not the wait's 30 s, ended it
}

TEST(RunCommand, CapturesOutputAndStatus) {
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"printf", "%s|", "a;b c", "$(x)"}, 0, "a;b c|$(x)|", ""},
        {{"sh", "-c", "echo oops >&2; exit 3"}, 3, "", "oops\n"},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9, "", ""},
        {{"cat"}, 0, "", ""},  // standard input is the null device
    };
    for (const Case& c : cases) {
        io::CommandResult r = io::runCommand(c.argv, Deadline::after(10));
        EXPECT_EQ(r.exitStatus, c.status) << c.argv.back();
        EXPECT_EQ(r.output, c.out) << c.argv.back();
        EXPECT_EQ(r.errors, c.err) << c.argv.back();
    }
}

TEST(RunCommand, ReportsSignalAndCanLeaveStandardError) {
    io::CommandResult r = io::runCommand({"sh", "-c", "echo oops >&2; kill -9 $$"},
                                         Deadline::after(10), 1024, io::ErrorStream::Inherit);
    EXPECT_EQ(r.signal, 9);
    EXPECT_EQ(r.exitStatus, 128 + 9);
    EXPECT_EQ(r.errors, "");  // went to this process's own standard error
    EXPECT_EQ(io::runCommand({"sh", "-c", "exit 137"}, Deadline::after(10)).signal, 0);
}

TEST(RunCommand, BoundsOutputAndTime) {
    io::CommandResult r =
        io::runCommand({"head", "-c", "100000", "/dev/zero"}, Deadline::after(10), 10);
    EXPECT_EQ(r.output, std::string(10, '\0'));
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(io::runCommand({"sleep", "30"}, Deadline::after(0.1)), TimeoutError);
    // Streams closed, program running on: the deadline still holds.
    EXPECT_THROW(io::runCommand({"sh", "-c", "exec >&- 2>&-; sleep 30"}, Deadline::after(0.1)),
                 TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunCommand, RefusesWhatCannotRun) {
    EXPECT_THROW(io::runCommand({}, Deadline::never()), ValueError);
    EXPECT_THROW(io::runCommand({"echo", std::string("a\0b", 3)}, Deadline::never()), ValueError);
    EXPECT_THROW(io::runCommand({"/nonexistent/program"}, Deadline::never()), OSError);
}

}  // namespace
