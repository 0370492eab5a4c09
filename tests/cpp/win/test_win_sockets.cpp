// The Winsock implementations: the TCP link with the Windows keep-alive settings read back from
// the socket, exchanges, deadlines and interruption, a UDP exchange, and the interface list. All
// traffic stays on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "io/netif.h"
#include "io/tcp_socket.h"
#include "io/udp_socket.h"
#include "linkhub/tcp_conn.h"
#include "support/blocking.h"
#include "support/logging.h"
#include "support/platform.h"
#include "win_test_support.h"
// (after winsock2.h, whose types it uses)
#include <mstcpip.h>

namespace quelvor {
namespace {

using io::Deadline;
using io::KeepAliveSetting;
using io::TcpSocket;
using io::UdpSocket;
using wintest::Listener;

// The TCP-level options that hold the keep-alive idle time and interval, in seconds (Windows 10
// 1709 and later; the MinGW headers at hand do not name them).
constexpr int kTcpKeepIdle = 3;    // TCP_KEEPALIVE
constexpr int kTcpKeepIntvl = 17;  // TCP_KEEPINTVL

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Quiets the log while a connection is made.
class WinTcp : public ::testing::Test {
protected:
    std::shared_ptr<support::MemoryLogSink> sink_ = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped_{sink_};
};

TEST_F(WinTcp, TheLinkSetsTheWindowsKeepAlive) {
    ASSERT_EQ(support::systemName(), "Windows");
    Listener listener;
    linkhub::TcpConn conn("127.0.0.1", listener.port());
    ASSERT_TRUE(conn.initConnection(1));
    SOCKET server = listener.accept();
    ASSERT_NE(server, INVALID_SOCKET);
    const std::vector<KeepAliveSetting> want{
        {"ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, {1, 10000, 5000}}};
    EXPECT_EQ(conn.keepAliveSettings(), want);
    auto sock = conn.tcpSocket();
    ASSERT_TRUE(sock);
    EXPECT_NE(sock->option(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(sock->option(SOL_SOCKET, SO_KEEPALIVE), 1);
    ::closesocket(server);
}

TEST_F(WinTcp, TheKeepAliveTimesReadBack) {
    Listener listener;
    linkhub::TcpConn conn("127.0.0.1", listener.port());
    ASSERT_TRUE(conn.initConnection(1));
    SOCKET server = listener.accept();
    auto sock = conn.tcpSocket();
    ASSERT_TRUE(sock);
    int idle = 0;
    try {
        idle = sock->option(IPPROTO_TCP, kTcpKeepIdle);
    } catch (const OSError& e) {
        ::closesocket(server);
        if (e.errnum() != WSAENOPROTOOPT) throw;
        GTEST_SKIP() << "this system does not give back the TCP-level keep-alive times "
                        "(getsockopt: WSAENOPROTOOPT, as under wine); SO_KEEPALIVE is checked "
                        "by TheLinkSetsTheWindowsKeepAlive";
    }
    // The idle time and interval in seconds, as the system keeps them.
    EXPECT_EQ(idle, 10);
    EXPECT_EQ(sock->option(IPPROTO_TCP, kTcpKeepIntvl), 5);
    conn.setTcpKeepAlive(20, 7, 2);
    EXPECT_EQ(sock->option(IPPROTO_TCP, kTcpKeepIdle), 20);
    EXPECT_EQ(sock->option(IPPROTO_TCP, kTcpKeepIntvl), 7);
    ::closesocket(server);
}

TEST_F(WinTcp, OnlyTheWindowsSettingsApplyHere) {
    TcpSocket s;
    EXPECT_THROW(s.applyKeepAlive({"IPPROTO_TCP", "TCP_KEEPIDLE", 4, {10}}), NotImplementedError);
    EXPECT_THROW(s.applyKeepAlive({"ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, {1, 2}}), ValueError);
}

TEST_F(WinTcp, ExchangeSmallAndLargeRepliesAndDropWhatWaits) {
    Listener listener;
    TcpSocket client;
    client.connect("127.0.0.1", listener.port(), Deadline::after(5));
    SOCKET server = listener.accept();
    client.sendAll("ping\n", Deadline::after(5));
    char buf[16] = {};
    ASSERT_EQ(::recv(server, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "ping\n");
    EXPECT_EQ(client.peerName(), (std::pair<std::string, int>{"127.0.0.1", listener.port()}));

    // A receive of a large size gives what waits, however much was asked for.
    const std::string reply(100000, 'r');
    ASSERT_EQ(::send(server, reply.data(), static_cast<int>(reply.size()), 0),
              static_cast<int>(reply.size()));
    std::string got;
    while (got.size() < reply.size()) got += client.recv(64u << 20, Deadline::after(5));
    EXPECT_EQ(got, reply);

    ::send(server, "late", 4, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string dropped;
    EXPECT_EQ(client.discardPending(&dropped), 4u);
    EXPECT_EQ(dropped, "late");
    EXPECT_EQ(client.discardPending(), 0u);
    EXPECT_TRUE(client.established());

    ::closesocket(server);
    EXPECT_EQ(client.recv(10, Deadline::after(5)), "");  // the peer's end closed
    EXPECT_FALSE(client.established());
    client.close();
    EXPECT_TRUE(client.closed());
    EXPECT_NO_THROW(client.close());
}

TEST_F(WinTcp, DeadlinesAndInterruptionEndEveryWait) {
    Listener listener;
    TcpSocket client;
    client.connect("127.0.0.1", listener.port(), Deadline::after(5));
    SOCKET server = listener.accept();

    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.recv(10, Deadline::after(0.3)), TimeoutError);
    EXPECT_GE(secondsSince(start), 0.29);
    client.setTimeout(0.2);
    EXPECT_THROW(client.recv(10), TimeoutError);
    // The link stays usable after a time-out.
    ::send(server, "ok", 2, 0);
    EXPECT_EQ(client.recv(10, Deadline::after(5)), "ok");

    // A send that finds no room waits for it by the deadline: the peer reads nothing.
    const std::string block(1 << 20, 'x');
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            for (int i = 0; i < 512; ++i) client.sendAll(block, Deadline::after(0.3));
        },
        TimeoutError);
    EXPECT_LT(secondsSince(start), 60.0);
    ::closesocket(server);
}

TEST_F(WinTcp, AnInterruptionEndsAWaitWithoutDeadline) {
    Listener listener;
    TcpSocket client;
    client.connect("127.0.0.1", listener.port(), Deadline::after(5));
    SOCKET server = listener.accept();
    EXPECT_LT(wintest::secondsToInterrupt([&] { client.recv(10, Deadline::never()); }), 5.0);
    ::closesocket(server);
}

TEST_F(WinTcp, ARefusedConnectIsAnOSErrorWithTheWinsockCode) {
    int port;
    {
        Listener gone;
        port = gone.port();
    }
    TcpSocket client;
    try {
        client.connect("127.0.0.1", port, Deadline::after(5));
        FAIL() << "connected to a closed port";
    } catch (const TimeoutError&) {
        FAIL() << "a refusal is no time-out";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), WSAECONNREFUSED) << e.text();
    }
    EXPECT_THROW(client.connect("127.0.0.1", 70000, Deadline::after(1)), ValueError);
    EXPECT_THROW(client.connect(std::string("127.0.0.1\0x", 11), 1, Deadline::after(1)), TypeError);
}

TEST(WinUdp, DatagramsBothWaysAndNoResetFromAnEarlierOne) {
    UdpSocket a, b;
    a.bind("127.0.0.1", 0);
    b.bind("127.0.0.1", 0);
    const int portB = b.localAddress().second;
    const auto [ipA, portA] = a.localAddress();
    EXPECT_EQ(ipA, "127.0.0.1");

    // A datagram to a port nobody listens on makes the system report "unreachable"; the next
    // receive must not fail because of it.
    int closedPort;
    {
        UdpSocket gone;
        gone.bind("127.0.0.1", 0);
        closedPort = gone.localAddress().second;
    }
    a.sendTo("lost", "127.0.0.1", closedPort);
    EXPECT_EQ(a.receive(64, Deadline::after(0.2)), std::nullopt);

    a.sendTo("IP? \n\r", "127.0.0.1", portB);
    auto got = b.receive(64, Deadline::after(5));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "IP? \n\r");
    EXPECT_EQ(got->senderIp(), "127.0.0.1");
    EXPECT_EQ(got->senderPort, portA);

    // The sender's binary address reaches it as its text does.
    b.sendTo("back", got->senderAddress, got->senderPort);
    auto back = a.receive(64, Deadline::after(5));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, "back");
    EXPECT_EQ(back->senderPort, portB);
    EXPECT_THROW(b.sendTo("x", got->senderAddress, 70000), ValueError);

    // A longer datagram than asked for gives its first bytes, as a POSIX system does.
    b.sendTo("0123456789", "127.0.0.1", portA);
    auto cut = a.receive(4, Deadline::after(5));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->data, "0123");

    EXPECT_NO_THROW(a.setBroadcast(true));
    EXPECT_NO_THROW(a.setReuseAddress(true));
    EXPECT_THROW(a.setReusePort(true), OSError);  // Windows has no such option
    EXPECT_THROW(a.sendTo("x", "127.0.0.1", -1), ValueError);
}

// The TFTP client's receive: one blocking recvfrom per slice under the socket's receive
// time-out. A datagram is taken whenever it comes, the deadline ends the wait (not before it),
// an interruption ends a wait without deadline, and setReceiveTimeout goes back to the polled
// form.
TEST(WinUdp, SlicedReceivesKeepTheDeadlineAndSeeAnInterruption) {
    struct Case {
        const char* name;
        double sendAfter;  // seconds until the peer sends; negative: nothing is sent
        double deadline;
        bool received;
    };
    const Case cases[] = {
        {"waiting already", 0, 5, true},
        {"arrives after several slices", 0.35, 5, true},
        {"nothing before a short deadline", -1, 0.03, false},
        {"nothing before a deadline of several slices", -1, 0.35, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpSocket receiver, sender;
        receiver.bind("127.0.0.1", 0);
        sender.bind("127.0.0.1", 0);
        receiver.useSlicedReceives();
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
        const double took = secondsSince(start);
        if (peer.joinable()) peer.join();
        ASSERT_EQ(got.has_value(), c.received);
        if (got) {
            EXPECT_EQ(got->data, "ACK");
            EXPECT_EQ(got->senderPort, sender.localAddress().second);
        } else {
            EXPECT_GE(took, c.deadline);
            EXPECT_LT(took, c.deadline + 2.0);
        }
    }

    UdpSocket a, b;
    a.bind("127.0.0.1", 0);
    b.bind("127.0.0.1", 0);
    a.useSlicedReceives();
    // A long datagram: its first bytes, from a buffer beyond the small one on the stack.
    b.sendTo(std::string(6000, 'z'), "127.0.0.1", a.localAddress().second);
    auto cut = a.receive(5000, Deadline::after(5));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->data, std::string(5000, 'z'));

    EXPECT_LT(wintest::secondsToInterrupt([&] { a.receive(64, Deadline::never()); }), 5.0);

    // Back to one time-out for the whole receive: a wait of 30 s is not cut into slices.
    a.setReceiveTimeout(30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.receive(64, Deadline::after(0.3)), std::nullopt);
    const double took = secondsSince(start);
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 15);  // a blocking receive would have waited out the 30 s
}

// One thread listens on several sockets (the LAN scan's listening): WSAPoll names the sockets
// that have a datagram waiting, and a read without waiting takes what waits (a longer datagram
// cut to the size asked for) and nothing else.
TEST(WinUdp, WaitsOnSeveralSocketsAtOnce) {
    UdpSocket a, b, c, sender;
    for (UdpSocket* s : {&a, &b, &c, &sender}) s->bind("127.0.0.1", 0);
    UdpSocket* const all[] = {&a, &b, &c};
    std::vector<char> readable;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(UdpSocket::waitReadable(all, 0.05, readable));
    EXPECT_GE(secondsSince(start), 0.04);
    EXPECT_EQ(readable, std::vector<char>(3, 0));
    EXPECT_EQ(a.tryReceive(64), std::nullopt);

    sender.sendTo("one", "127.0.0.1", b.localAddress().second);
    sender.sendTo("0123456789", "127.0.0.1", c.localAddress().second);
    UdpSocket* const onlyB[] = {&b};
    UdpSocket* const onlyC[] = {&c};
    ASSERT_TRUE(UdpSocket::waitReadable(onlyB, 5, readable));
    ASSERT_TRUE(UdpSocket::waitReadable(onlyC, 5, readable));
    ASSERT_TRUE(UdpSocket::waitReadable(all, 5, readable));
    EXPECT_EQ(readable, (std::vector<char>{0, 1, 1}));
    auto fromB = b.tryReceive(64);
    ASSERT_TRUE(fromB);
    EXPECT_EQ(fromB->data, "one");
    EXPECT_EQ(fromB->senderPort, sender.localAddress().second);
    auto fromC = c.tryReceive(4);
    ASSERT_TRUE(fromC);
    EXPECT_EQ(fromC->data, "0123");
    EXPECT_EQ(b.tryReceive(64), std::nullopt);
    EXPECT_FALSE(UdpSocket::waitReadable(all, 0, readable));
}

TEST(WinNetInterfaces, TheLoopbackAddressIsListedWithItsMask) {
    auto source = io::systemNetInterfaces();
    std::vector<io::NicAddress> addresses = source->addresses();
    auto loop = std::find_if(addresses.begin(), addresses.end(),
                             [](const io::NicAddress& a) { return a.address == "127.0.0.1"; });
    ASSERT_NE(loop, addresses.end());
    EXPECT_EQ(loop->family, io::AddressFamily::IPv4);
    EXPECT_EQ(loop->netmask, "255.0.0.0");
    EXPECT_FALSE(loop->nic.empty());
    std::vector<io::NicState> states = source->states();
    EXPECT_TRUE(std::any_of(states.begin(), states.end(),
                            [&](const io::NicState& s) { return s.nic == loop->nic; }));
}

}  // namespace
}  // namespace quelvor
