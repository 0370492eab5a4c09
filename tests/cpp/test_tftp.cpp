// The TFTP write client against a scripted datagram pipe: a server written as a function of
// the packets it receives, with full control over ports, losses and stray packets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "fwflash/tftp.h"
#include "io/udp_socket.h"
#include "manual_time.h"
#include "support/clock.h"

namespace quelvor::fwflash {
namespace {

std::uint16_t get16(const std::string& p, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[at]) << 8 |
                                      static_cast<unsigned char>(p[at + 1]));
}

// A string literal with its embedded NULs.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

std::string ack(std::uint16_t block) {
    return std::string{0, 4, static_cast<char>(block >> 8), static_cast<char>(block & 0xFF)};
}

// A pipe whose peer is a script: every datagram the client sends is handed to `server`, which
// queues its answers. The library's clock is the test's own while the pipe lives: a receive
// with nothing queued waits out its deadline at once, so the client's re-sends and time-outs
// follow the script alone, however long the machine pauses the test's thread.
class ScriptedPipe : public DatagramPipe {
public:
    using Server =
        std::function<void(const Endpoint& to, const std::string& packet, ScriptedPipe&)>;
    explicit ScriptedPipe(Server s) : server_(std::move(s)) {}

    void sendTo(const Endpoint& to, std::string_view data) override {
        sent.emplace_back(to, std::string(data));
        sentAt.push_back(support::Clock::monotonic());
        server_(to, std::string(data), *this);
    }
    std::optional<Datagram> receive(double deadline) override {
        if (inbox.empty()) {
            support::Clock::advanceTo(deadline);  // nothing arrives until the deadline
            return std::nullopt;
        }
        return next();
    }
    // What the inbox holds, the clock left as it is.
    std::optional<Datagram> receiveWaiting() override {
        if (inbox.empty()) return std::nullopt;
        ++waitingReads;
        return next();
    }
    void reply(std::uint16_t port, std::string packet) {
        inbox.push_back(Datagram{Endpoint{"127.0.0.9", port, {}}, std::move(packet)});
    }

    std::vector<std::pair<Endpoint, std::string>> sent;
    std::vector<double> sentAt;  // the test clock's reading at each send
    std::deque<Datagram> inbox;
    int waitingReads = 0;
    // Called with each datagram the client reads, before the client has it.
    std::function<void(const Datagram&)> onRead;

private:
    Datagram next() {
        Datagram d = std::move(inbox.front());
        inbox.pop_front();
        if (onRead) onRead(d);
        return d;
    }

    fakes::ManualTime time_;
    Server server_;
};

// A well-behaved server on transfer port 4000 that keeps what it received.
struct Recorder {
    std::string data;
    std::uint16_t expect = 1;
    std::vector<std::uint16_t> blocks;
    bool optionsAck = true;
    std::function<void(ScriptedPipe&)> beforeAck;

    void operator()(const Endpoint&, const std::string& p, ScriptedPipe& pipe) {
        std::uint16_t op = get16(p, 0);
        if (op == tftp::WRQ) {
            pipe.reply(4000, optionsAck ? lit("\0\6blksize\0"
                                              "8\0")
                                        : ack(0));
            return;
        }
        if (op != tftp::DATA) return;
        std::uint16_t block = get16(p, 2);
        blocks.push_back(block);
        if (block == expect) {
            data += p.substr(4);
            ++expect;
        }
        if (beforeAck) beforeAck(pipe);
        pipe.reply(4000, ack(block));
    }
};

TEST(TftpClient, BlockNumbersWrapPast65535) {
    Recorder server;
    ScriptedPipe pipe(std::ref(server));
    std::string image(8 * 65'537 + 5, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
    TftpUploadStats stats = client.upload("hello.txt", image, 1.0, &pipe);
    EXPECT_EQ(stats.blocks, 65'538u);
    EXPECT_EQ(server.data, image);
    EXPECT_EQ(server.blocks[65'534], 65'535);
    EXPECT_EQ(server.blocks[65'535], 0);  // after 65535 comes 0
    EXPECT_EQ(server.blocks[65'536], 1);
    // Data goes to the transfer port, never again to port 69.
    for (std::size_t i = 1; i < pipe.sent.size(); ++i) ASSERT_EQ(pipe.sent[i].first.port, 4000);
}

TEST(TftpClient, StrayPortGetsAnErrorAndDoesNotDisturb) {
    Recorder server;
    server.beforeAck = [](ScriptedPipe& pipe) { pipe.reply(4001, ack(1)); };
    ScriptedPipe pipe(std::ref(server));
    TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
    client.upload("f", "0123456789abcdefXYZ", 1.0, &pipe);
    EXPECT_EQ(server.data, "0123456789abcdefXYZ");
    int errorsToStray = 0;
    for (const auto& [to, p] : pipe.sent)
        if (to.port == 4001) {
            EXPECT_EQ(get16(p, 0), tftp::ERROR);
            EXPECT_EQ(get16(p, 2), 5);
            ++errorsToStray;
        }
    EXPECT_EQ(errorsToStray, 3);
}

// The same over the UDP pipe, which hands the sender over in binary: a packet from another
// port of the server is answered "Unknown transfer ID", one from another address is ignored
// without an answer, and neither disturbs the transfer.
TEST(TftpClient, OverUdpStrangersAreToldOrIgnored) {
    io::UdpSocket listen, transfer, strayPort, strayAddress;
    listen.bind("127.0.0.1", 0);
    transfer.bind("127.0.0.1", 0);
    strayPort.bind("127.0.0.1", 0);
    strayAddress.bind("127.0.0.2", 0);
    const std::string image(600, 'q');  // two blocks of 512
    std::string stored;
    std::thread server([&] {
        auto wrq = listen.receive(2048, io::Deadline::after(5));
        if (!wrq || get16(wrq->data, 0) != tftp::WRQ) return;
        const std::string client = wrq->senderIp();
        const int clientPort = wrq->senderPort;
        transfer.sendTo(ack(0), client, clientPort);
        for (std::uint16_t block = 1; block <= 2; ++block) {
            auto d = transfer.receive(2048, io::Deadline::after(5));
            if (!d || get16(d->data, 2) != block) return;
            stored += d->data.substr(4);
            if (block == 1) {
                strayAddress.sendTo(ack(1), client, clientPort);
                strayPort.sendTo(ack(1), client, clientPort);
            }
            transfer.sendTo(ack(block), client, clientPort);
        }
    });
    TftpUploadStats stats;
    try {
        stats = TftpClient("127.0.0.1", static_cast<std::uint16_t>(listen.localAddress().second))
                    .upload("f", image, 2.0);
    } catch (...) {
        server.join();
        throw;
    }
    server.join();
    EXPECT_EQ(stored, image);
    EXPECT_EQ(stats.blocks, 2u);
    EXPECT_EQ(stats.retransmissions, 0u);
    auto told = strayPort.receive(2048, io::Deadline::after(5));
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->data, tftp::errorPacket(5, "Unknown transfer ID"));
    // The client read the other address's packet before the stray port's: an answer to it
    // would be waiting by now.
    EXPECT_FALSE(strayAddress.receive(2048, io::Deadline::after(0)).has_value());
}

// A client thread that gets to its reply late (a busy machine paused it past the re-send or
// the give-up instant) takes the reply that came in time: no re-send, no time-out. The pause is
// the test clock moved on after each reply is queued, so it happens every time: right after the
// send, or while the client reads a packet it does not take (another host's) that came just
// ahead of the reply, so that its next look at the clock finds the instant passed with the reply
// waiting.
TEST(TftpClient, AReplyThatCameInTimeCountsHoweverLateItIsRead) {
    const double timeout = 0.4;
    const double interval = timeout / (TftpClient::kRetransmissions + 1);
    const struct {
        const char* past;
        double pause;
        bool whileReadingAPacketAhead;
    } cases[] = {
        {"the re-send instant", 1.5 * interval, false},
        {"the re-send instant, a packet ahead", 1.5 * interval, true},
        {"the give-up instant", 2 * timeout, false},
        {"the give-up instant, a packet ahead", 2 * timeout, true},
    };
    for (const auto& c : cases) {
        Recorder server;
        ScriptedPipe pipe([&](const Endpoint& to, const std::string& p, ScriptedPipe& s) {
            const double sent = support::Clock::monotonic();
            if (c.whileReadingAPacketAhead)
                s.inbox.push_back(Datagram{Endpoint{"127.0.0.77", 4000, {}}, ack(1)});
            server(to, p, s);
            if (!c.whileReadingAPacketAhead) support::Clock::advanceTo(sent + c.pause);
        });
        pipe.onRead = [&](const Datagram& d) {
            if (d.from.host == "127.0.0.77")
                support::Clock::advanceTo(pipe.sentAt.back() + c.pause);
        };
        TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
        TftpUploadStats stats;
        try {
            stats = client.upload("f", "0123456789abcdefXYZ", timeout, &pipe);
        } catch (const TftpError& e) {
            ADD_FAILURE() << c.past << ": " << e.what();
            continue;
        }
        EXPECT_EQ(server.data, "0123456789abcdefXYZ") << c.past;
        EXPECT_EQ(stats.retransmissions, 0u) << c.past;
        EXPECT_EQ(pipe.sent.size(), 4u) << c.past;  // the request and three blocks, once each
        EXPECT_EQ(server.blocks, (std::vector<std::uint16_t>{1, 2, 3})) << c.past;
    }
}

// The client's thread looks only after the give-up instant, and the reply that came in time
// waits behind packets the client does not take (acknowledgements of a block not sent, from
// the server's transfer port): the packets waiting are read before the time-out is decided,
// as many as a socket's receive buffer holds and more, so the reply is taken.
TEST(TftpClient, AReplyBehindPacketsNotTakenIsTakenPastTheGiveUpInstant) {
    const double timeout = 0.4;
    for (int ahead : {1, 2, 300, TftpClient::kLateLooks}) {
        Recorder server;
        ScriptedPipe pipe([&](const Endpoint& to, const std::string& p, ScriptedPipe& s) {
            const double sent = support::Clock::monotonic();
            for (int i = 0; i < ahead; ++i) s.reply(4000, ack(7));
            server(to, p, s);
            support::Clock::advanceTo(sent + 2 * timeout);
        });
        TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
        TftpUploadStats stats;
        try {
            stats = client.upload("f", "0123456789abcdefXYZ", timeout, &pipe);
        } catch (const TftpError& e) {
            ADD_FAILURE() << ahead << " ahead: " << e.what();
            continue;
        }
        EXPECT_EQ(server.data, "0123456789abcdefXYZ") << ahead;
        EXPECT_EQ(stats.retransmissions, 0u) << ahead;
        EXPECT_EQ(pipe.sent.size(), 4u) << ahead;  // the request and three blocks, once each
        EXPECT_TRUE(pipe.inbox.empty()) << ahead;
    }
}

// A stray acknowledgement (of block 7, never sent) from another port of the server's address
// that comes before the server's first reply does not fix the transfer port: the server's own
// reply is taken, and the data goes to the port it came from.
TEST(TftpClient, AStrayFromAnotherPortBeforeTheFirstReplyFixesNothing) {
    for (bool optionsAck : {true, false}) {
        Recorder server;
        server.optionsAck = optionsAck;
        ScriptedPipe pipe([&](const Endpoint& to, const std::string& p, ScriptedPipe& s) {
            if (get16(p, 0) == tftp::WRQ) s.reply(4001, ack(7));
            server(to, p, s);
        });
        TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
        const std::string image = optionsAck ? "0123456789abcdefXYZ" : std::string(600, 'p');
        TftpUploadStats stats;
        try {
            stats = client.upload("f", image, 1.0, &pipe);
        } catch (const TftpError& e) {
            ADD_FAILURE() << (optionsAck ? "option acknowledgement: " : "plain ACK 0: ")
                          << e.what();
            continue;
        }
        EXPECT_EQ(server.data, image) << optionsAck;
        EXPECT_EQ(stats.retransmissions, 0u) << optionsAck;
        ASSERT_GE(pipe.sent.size(), 2u) << optionsAck;
        EXPECT_EQ(pipe.sent[0].first.port, 69) << optionsAck;
        for (std::size_t i = 1; i < pipe.sent.size(); ++i) {
            EXPECT_EQ(pipe.sent[i].first.port, 4000) << optionsAck << " packet " << i;
            EXPECT_EQ(get16(pipe.sent[i].second, 0), tftp::DATA) << optionsAck << " packet " << i;
        }
    }
}

// A flow of packets the client does not take (another host's, a duplicate acknowledgement)
// that never pauses cannot hold a wait past its instants: each look is followed by the time
// checks, so the client re-sends and gives up on time.
TEST(TftpClient, AFlowOfStrayPacketsDoesNotHoldTheWait) {
    for (const char* from : {"127.0.0.77", "127.0.0.9"}) {
        struct FloodPipe : ScriptedPipe {
            using ScriptedPipe::ScriptedPipe;
            std::string host;
            std::optional<Datagram> receive(double) override {
                support::Clock::advanceTo(support::Clock::monotonic() + 0.01);
                // From the server's host, an acknowledgement of a block never sent.
                return Datagram{Endpoint{host, 4000, {}}, ack(999)};
            }
        } pipe([](const Endpoint&, const std::string&, ScriptedPipe&) {});
        pipe.host = from;
        TftpClient client("127.0.0.9", 69);
        EXPECT_THROW(client.upload("f", "data", 0.4, &pipe), TftpError) << from;
        EXPECT_EQ(pipe.sent.size(), 1u + TftpClient::kRetransmissions) << from;
    }
}

// Packets not taken that are always waiting (a flood that fills the socket as fast as the
// client reads it) cost bounded looks: at each instant at most kLateLooks of them are read, then
// the client re-sends or gives up on time.
TEST(TftpClient, AFloodOfWaitingPacketsCostsBoundedLooks) {
    struct WaitingFloodPipe : ScriptedPipe {
        using ScriptedPipe::ScriptedPipe;
        std::optional<Datagram> receive(double) override {
            support::Clock::advanceTo(support::Clock::monotonic() + 0.01);
            return stray();
        }
        std::optional<Datagram> receiveWaiting() override {
            ++waitingReads;
            return stray();
        }
        static Datagram stray() { return Datagram{Endpoint{"127.0.0.9", 4000, {}}, ack(999)}; }
    } pipe([](const Endpoint&, const std::string&, ScriptedPipe&) {});
    TftpClient client("127.0.0.9", 69);
    EXPECT_THROW(client.upload("f", "data", 0.4, &pipe), TftpError);
    EXPECT_EQ(pipe.sent.size(), 1u + TftpClient::kRetransmissions);
    // One reading of the waiting packets per instant: the re-sends and the give-up.
    EXPECT_EQ(pipe.waitingReads, (TftpClient::kRetransmissions + 1) * TftpClient::kLateLooks);
}

// The socket of this process bound to the given UDP port on any address (-1 when none is).
int udpSocketOnPort(int port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        int type = 0;
        socklen_t typeLen = sizeof type;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0) continue;
        if (local.sin_family == AF_INET && type == SOCK_DGRAM && ntohs(local.sin_port) == port)
            return fd;
    }
    return -1;
}

// The same over the UDP pipe: a server on loopback answers each packet at once; once the
// answer waits in the client's socket the client's clock is moved past the give-up instant, as
// a thread paused there finds it. The pipe still hands the answer over, and the server gets
// every packet once.
TEST(TftpClient, OverUdpAReplyWaitingPastTheGiveUpInstantIsTaken) {
    io::UdpSocket server;
    server.bind("127.0.0.1", 0);
    const auto serverPort = static_cast<std::uint16_t>(server.localAddress().second);
    std::unique_ptr<DatagramPipe> udp = openUdpPipe();
    fakes::ManualTime time;
    std::vector<std::string> received;
    std::string stored;

    // Forwards to the UDP pipe and plays the server in the same thread.
    class LatePipe : public DatagramPipe {
    public:
        explicit LatePipe(std::function<void(const Endpoint&, std::string_view)> f)
            : send_(std::move(f)) {}
        void sendTo(const Endpoint& to, std::string_view data) override { send_(to, data); }
        std::optional<Datagram> receive(double deadline) override {
            return inner->receive(deadline);
        }
        std::optional<Datagram> receiveWaiting() override { return inner->receiveWaiting(); }
        DatagramPipe* inner = nullptr;

    private:
        std::function<void(const Endpoint&, std::string_view)> send_;
    };
    LatePipe pipe([&](const Endpoint& to, std::string_view data) {
        const double sent = support::Clock::monotonic();
        udp->sendTo(to, data);
        // Whatever happens here, the client's clock then stands past its give-up instant (a
        // client that finds nothing gives up rather than wait on a clock that stands still).
        struct Later {
            double at;
            ~Later() { support::Clock::advanceTo(at); }
        } later{sent + 10};
        auto d = server.receive(2048, io::Deadline::after(10));
        if (!d) {
            ADD_FAILURE() << "the server got nothing";
            return;
        }
        received.push_back(d->data);
        const std::uint16_t op = get16(d->data, 0);
        if (op == tftp::DATA) stored += d->data.substr(4);
        server.sendTo(op == tftp::WRQ ? ack(0) : ack(get16(d->data, 2)), d->senderAddress,
                      d->senderPort);
        // Until the answer waits in the client's socket (a loaded machine may take a while).
        pollfd p{udpSocketOnPort(d->senderPort), POLLIN, 0};
        EXPECT_GE(p.fd, 0);
        EXPECT_EQ(::poll(&p, 1, 10'000), 1);
    });
    pipe.inner = udp.get();
    const std::string image(600, 'u');  // two blocks of 512
    TftpUploadStats stats = TftpClient("127.0.0.1", serverPort).upload("f", image, 0.4, &pipe);
    EXPECT_EQ(stored, image);
    EXPECT_EQ(stats.retransmissions, 0u);
    ASSERT_EQ(received.size(), 3u);  // the request and the two blocks, once each
    EXPECT_EQ(get16(received[0], 0), tftp::WRQ);
    EXPECT_FALSE(server.receive(2048, io::Deadline::after(0)).has_value());
}

TEST(TftpClient, PlainAcknowledgementMeans512ByteBlocks) {
    Recorder server;
    server.optionsAck = false;
    ScriptedPipe pipe(std::ref(server));
    TftpClient client("127.0.0.9", 69, {{"blksize", "512"}, {"tsize", "1000"}, {"md5", "x"}});
    TftpUploadStats stats = client.upload("f", std::string(1000, 'a'), 1.0, &pipe);
    EXPECT_EQ(stats.blockSize, 512);
    EXPECT_EQ(stats.blocks, 2u);
    EXPECT_EQ(pipe.sent[0].second, lit("\0\2f\0octet\0blksize\0"
                                       "512\0tsize\0"
                                       "1000\0md5\0x\0"));
}

TEST(TftpClient, ErrorPacketEndsTheTransferWithItsText) {
    ScriptedPipe pipe([](const Endpoint&, const std::string& p, ScriptedPipe& s) {
        if (get16(p, 0) == tftp::WRQ) s.reply(4000, tftp::errorPacket(2, "Access violation"));
    });
    TftpClient client("127.0.0.9");
    try {
        client.upload("f", "data", 1.0, &pipe);
        FAIL() << "no error";
    } catch (const TftpError& e) {
        EXPECT_STREQ(e.what(), "TFTP error 2 from server: Access violation");
    }
}

TEST(TftpClient, SilenceIsRetriedThenGivesUp) {
    ScriptedPipe pipe([](const Endpoint&, const std::string&, ScriptedPipe&) {});
    TftpClient client("127.0.0.9");
    EXPECT_THROW(client.upload("f", "data", 0.2, &pipe), TftpError);
    ASSERT_EQ(pipe.sent.size(), 1u + TftpClient::kRetransmissions);
    // The re-sends share the time-out evenly, and the client gives up when it has passed.
    const double interval = 0.2 / (TftpClient::kRetransmissions + 1);
    for (std::size_t i = 1; i < pipe.sentAt.size(); ++i)
        EXPECT_NEAR(pipe.sentAt[i] - pipe.sentAt[0], static_cast<double>(i) * interval, 1e-9);
    EXPECT_NEAR(support::Clock::monotonic() - pipe.sentAt[0], 0.2, 1e-9);
    for (const auto& [to, p] : pipe.sent) EXPECT_EQ(p, pipe.sent[0].second);  // the request
}

TEST(TftpClient, TimeLimitBoundsTheWholeUpload) {
    // Each block is acknowledged after 2 ms, well within its time-out of 1 s, but 100 blocks
    // take longer than the whole upload may.
    Recorder server;
    server.beforeAck = [](ScriptedPipe&) { support::Clock::sleep(0.002); };
    ScriptedPipe pipe(std::ref(server));
    TftpClient client("127.0.0.9", 69, {{"blksize", "8"}});
    client.setTimeLimit(0.02);
    const std::string image(800, 'x');
    try {
        client.upload("f", image, 1.0, &pipe);
        FAIL() << "no error";
    } catch (const TftpError& e) {
        EXPECT_STREQ(e.what(), "TFTP upload not complete within its time limit of 0.02 s");
    }
    EXPECT_LT(server.data.size(), image.size());
    EXPECT_EQ(get16(pipe.sent.back().second, 0), tftp::ERROR);  // the server is told
    // Within the limit the upload goes through.
    Recorder quick;
    ScriptedPipe fast(std::ref(quick));
    client.setTimeLimit(30.0);
    client.upload("f", image, 1.0, &fast);
    EXPECT_EQ(quick.data, image);
}

TEST(TftpClient, RefusesNonPositiveTimeOut) {
    TftpClient client("127.0.0.9");
    EXPECT_THROW(client.upload("f", "data", 0), ValueError);
}

// A control character in a text of the write request (NUL would end its field early and make
// the rest further fields) is refused before anything is sent; the texts around it are fine.
TEST(TftpClient, RefusesAControlCharacterInARequestTextSendingNothing) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        TftpOptions options;
        const char* refusal;  // nullptr: the upload goes through
    };
    const TftpOptions plain{{"blksize", "8"}, {"md5", "abc"}};
    const Case cases[] = {
        {"hello.txt\0netascii"s, plain, "TFTP file name must not hold a control character"},
        {"hello\n.txt", plain, "TFTP file name must not hold a control character"},
        {"hello\x7f.txt", plain, "TFTP file name must not hold a control character"},
        {"hello.txt", {{"blksize", "8"}, {"md5\0x"s, "abc"}}, "TFTP option name must not"},
        {"hello.txt",
         {{"blksize", "8"}, {"md5", "abc\0mode\0netascii"s}},
         "TFTP option 'md5' must not hold a control character"},
        {"hello.txt", {{"blksize", "8"}, {"md5", "a\tb"}}, "TFTP option 'md5' must not"},
        {"h\xc3\xa9llo .txt", {{"blksize", "8"}, {"md5", "a b"}}, nullptr},
    };
    for (const Case& c : cases) {
        Recorder server;
        ScriptedPipe pipe(std::ref(server));
        TftpClient client("127.0.0.9", kTftpPort, c.options);
        if (!c.refusal) {
            client.upload(c.name, "data", 1.0, &pipe);
            EXPECT_EQ(server.data, "data");
            continue;
        }
        try {
            client.upload(c.name, "data", 1.0, &pipe);
            ADD_FAILURE() << "not refused: " << c.refusal;
        } catch (const ValueError& e) {
            EXPECT_NE(e.text().find(c.refusal), std::string::npos) << e.text();
        }
        EXPECT_TRUE(pipe.sent.empty()) << c.refusal;
    }
}

// A text of the write request without a UTF-8 form (a lone surrogate, as text from Python holds
// it) is refused as a device command's text is, with UnicodeEncodeError, nothing sent.
TEST(TftpClient, RefusesARequestTextWithoutAUtf8FormSendingNothing) {
    const std::string surrogate = "\xed\xa0\x80";  // U+D800
    const TftpOptions plain{{"blksize", "8"}, {"md5", "abc"}};
    const std::pair<std::string, TftpOptions> cases[] = {
        {"hello" + surrogate + ".txt", plain},
        {"hello.txt", {{"blksize", "8"}, {"md5" + surrogate, "abc"}}},
        {"hello.txt", {{"blksize", "8"}, {"md5", "ab" + surrogate}}},
    };
    for (const auto& [name, options] : cases) {
        Recorder server;
        ScriptedPipe pipe(std::ref(server));
        TftpClient client("127.0.0.9", kTftpPort, options);
        try {
            client.upload(name, "data", 1.0, &pipe);
            ADD_FAILURE() << "not refused: " << name;
        } catch (const UnicodeEncodeError& e) {
            EXPECT_EQ(e.reason(), "surrogates not allowed");
        }
        EXPECT_TRUE(pipe.sent.empty());
    }
}

}  // namespace
}  // namespace quelvor::fwflash
