// The typed exchange that device code calls: over a TCP connection to a small loopback
// responder, over the web hand-over, and through a link whose only entry is sendCmd.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "linkhub/tcp_conn.h"
#include "linkhub/web.h"
#include "loopback_listener.h"
#include "support/logging.h"
#include "support/pytext.h"

using namespace quelvor;
using linkhub::Pause;
using linkhub::Reply;
using linkhub::RetCode;
using linkhub::RspType;
using support::Value;

namespace {

using namespace std::string_literals;

// Answers each command it receives from a table, on 127.0.0.1 and a free port; a command
// missing from the table gets no answer.
class Responder {
public:
    // The serving thread starts in the body, after every member, listener_ included, has been
    // built.
    explicit Responder(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        thread_ = std::thread([this] { serve(); });
    }
    // The listener is stopped before the join; serve() runs on thread_ until accept gives no
    // descriptor or a read returns 0 or less.
    ~Responder() {
        listener_.stop();
        thread_.join();
    }
    int port() const { return listener_.port(); }
    // Returns a copy taken under the lock, as serve() appends from its own thread.
    std::vector<std::string> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Serves a single connection; the bytes of each read are taken as one whole command, recorded,
    // and answered only on an exact match in the table.
    void serve() {
        int fd = listener_.accept();
        if (fd < 0) return;
        char buf[1024];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            std::string cmd(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(mutex_);
                received_.push_back(cmd);
            }
            if (auto it = answers_.find(cmd); it != answers_.end())
                (void)!::write(fd, it->second.data(), it->second.size());
        }
        ::close(fd);
    }

    std::map<std::string, std::string> answers_;
    fakes::LoopbackListener listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// Each test sends the log to a memory sink while it runs; sink_ is declared first so it exists
// when scoped_ is built from it.
class TypedExchange : public ::testing::Test {
protected:
    std::shared_ptr<support::MemoryLogSink> sink_ = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped_{sink_};
};

// Checks in order: an error first, then a boolean, a number, a text; a reply with none of these
// shows as "none".
std::string show(const Reply& r) {
    if (!r.isOk()) return "error " + r.messageText();
    if (auto b = r.boolean()) return *b ? "true" : "false";
    if (const auto* n = r.number()) return "int " + support::str(framing::numberValue(*n));
    if (const auto* t = r.text()) return "text " + *t;
    return "none";
}

TEST_F(TypedExchange, EveryReplyKindOverTcp) {
    Responder dev({{"*IDN?\n", " QRN,BBox,1.2\r\n"},
                   {"TEMP?\n", "\x01\x02"},
                   {"ON?\n", "\x01"},
                   {"NOPE\n", "\xff"},
                   {"\x01\x02", "done\r\n"}});
    linkhub::TcpConn conn("127.0.0.1", dev.port());
    ASSERT_TRUE(conn.initConnection());
    struct Case {
        std::string cmd;
        RspType kind;
        bool bytes;
        std::string want;
    };
    // Worked cases: the bytes 0x01 0x02 read as RSP_INT give 1 * 256 + 2 = 258; the leading space
    // and line end of the identity reply are stripped; the byte 0xFF becomes an error naming the
    // command without its line end; "SET 1\n" has no table entry, so nothing is answered and
    // RSP_NONE shows "none".
    const Case cases[] = {
        {"*IDN?\n", RspType::RSP_STRING, false, "text QRN,BBox,1.2"},
        {"TEMP?\n", RspType::RSP_INT, false, "int 258"},
        {"ON?\n", RspType::RSP_BOOL, false, "true"},
        {"NOPE\n", RspType::RSP_STRING, false,
         "error Wrong response(0xFF), please check cmd:NOPE is valid or not"},
        {"\x01\x02", RspType::RSP_LIST, true, "text done"},
        {"SET 1\n", RspType::RSP_NONE, false, "none"},
    };
    for (const Case& c : cases) {
        Reply r = c.bytes ? conn.exchangeBytes(c.cmd, c.kind, Pause(0))
                          : conn.exchange(c.cmd, c.kind, Pause(0));
        EXPECT_EQ(show(r), c.want) << support::bytesRepr(c.cmd);
        // The script's form gives the same result.
        if (!c.bytes && c.kind != RspType::RSP_NONE) {
            // The same command goes out a second time through sendCmd as values, so the responder
            // receives it twice; its code and data must match the typed reply's.
            commonkit::RetPtr ret = conn.sendCmd(Value(c.cmd), Value(c.kind), Value(0.0));
            EXPECT_EQ(ret->RetCode, r.code);
            EXPECT_EQ(support::repr(ret->RetData), support::repr(r.dataValue()));
        }
    }
}

TEST_F(TypedExchange, BatchStopsAtTheFirstFailure) {
    // Text replies end with their line end: the exchange reads a text reply up to it.
    Responder dev({{"A\n", "a\r\n"}, {"B\n", "\xff"}, {"C\n", "c\r\n"}});
    linkhub::TcpConn conn("127.0.0.1", dev.port());
    ASSERT_TRUE(conn.initConnection());
    const std::vector<std::string> good = {"A\n", "A\n"};
    // A batch's result is its last reply, here the second "a".
    EXPECT_EQ(show(conn.exchangeBatch(good, RspType::RSP_STRING, Pause(0))), "text a");
    const std::vector<std::string> bad = {"A\n", "B\n", "C\n"};
    Reply r = conn.exchangeBatch(bad, RspType::RSP_STRING, Pause(0));
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    // B's 0xFF reply fails the batch, so C is never sent: the log holds the two A of the good
    // batch, then A and B.
    EXPECT_EQ(dev.received(), (std::vector<std::string>{"A\n", "A\n", "A\n", "B\n"}));
}

TEST_F(TypedExchange, UnopenedConnectionRefuses) {
    linkhub::TcpConn conn("127.0.0.1", 1);
    Reply r = conn.exchange("*IDN?\n", RspType::RSP_STRING, Pause(0));
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_NOT_INIT);
    EXPECT_EQ(r.messageText(), "TCP connection not init, please init network first");
}

// A web front end that answers every command with an OK result naming it.
class EchoCallback : public linkhub::WebCallback {
public:
    // Records serial, command and kind as text; for "odd" it returns the bare integer 7 instead of
    // a ret, which the exchange reports as RetCode::ERROR.
    Value call(const std::string& sn, const Value& cmd, const Value& kind) override {
        calls.push_back(sn + " " + support::str(cmd) + " " + support::str(kind));
        if (support::str(cmd) == "odd") return Value(7);
        return Value(commonkit::makeRet(RetCode::OK, Value(), Value("re:" + support::str(cmd))));
    }
    std::shared_ptr<WebCallback> share() const override { return nullptr; }
    std::vector<std::string> calls;
};

TEST_F(TypedExchange, WebHandOverSendsAtOnce) {
    auto cb = std::make_shared<EchoCallback>();
    linkhub::WebConn web("SN1", cb, "client");
    EXPECT_EQ(show(web.exchange("PING", RspType::RSP_STRING, Pause(5))), "text re:PING");
    const std::vector<std::string> two = {"A", "B"};
    // The batch's reply is B's "re:B", and it shows as text though RSP_INT was asked, since the
    // data the front end returns is text.
    EXPECT_EQ(show(web.exchangeBatch(two, RspType::RSP_INT, Pause(0))), "text re:B");
    EXPECT_EQ(web.exchange("odd", RspType::RSP_NONE, Pause(0)).code, RetCode::ERROR);
    // Four calls in all: PING, then A and B of the batch each as its own call, then odd.
    EXPECT_EQ(cb->calls.size(), 4u);
    EXPECT_EQ(cb->calls[0], "SN1 PING _RspType.RSP_STRING");
    EXPECT_TRUE(web.batchCommands().empty());
}

// A link with sendCmd alone (as a script's own connection object is): the typed calls reach
// it as values.
class ValueOnlyLink : public linkhub::CommandLink {
public:
    // Logs the command and the pause by their repr and the kind by str; every call succeeds with
    // message "m" and the list [1] as data.
    commonkit::RetPtr sendCmd(const Value& cmd, const Value& kind, const Value& third) override {
        seen.push_back(support::repr(cmd) + " " + support::str(kind) + " " + support::repr(third));
        return commonkit::makeRet(RetCode::OK, Value("m"), Value(support::List{Value(1)}));
    }
    void setConnTimeout(const Value&) override {}
    std::string typeName() const override { return "ValueOnlyLink"; }
    std::vector<std::string> seen;
};

TEST_F(TypedExchange, LinksWithOnlySendCmdGetValues) {
    ValueOnlyLink link;
    Reply r = link.exchange("Q", RspType::RSP_STRING, Pause(0.25));
    Reply b = link.exchangeBytes("\x01"s, RspType::RSP_LIST, Pause(0));
    // Text commands arrive as str and byte commands as bytes, and each Pause as its seconds in
    // float form, 0 becoming 0.0.
    EXPECT_EQ(link.seen, (std::vector<std::string>{"'Q' _RspType.RSP_STRING 0.25",
                                                   "b'\\x01' _RspType.RSP_LIST 0.0"}));
    // The list data comes back as the structured part of the Reply and again as RetData through
    // toRet.
    ASSERT_NE(r.structured(), nullptr);
    EXPECT_EQ(support::repr(*r.structured()), "[1]");
    EXPECT_EQ(r.messageText(), "m");
    EXPECT_EQ(support::repr(r.toRet()->RetData), "[1]");
}

}  // namespace
