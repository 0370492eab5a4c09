// The retry runner shared by the local connections, driven over the scripted fake pipe: a
// small text link whose steps are those of the TCP connection (a link failure closes the pipe
// and the next try reopens it, any other failure counts as a try).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_pipe.h"
#include "framing/reply.h"
#include "linkhub/retry.h"

using namespace quelvor;
using fakes::FakePipe;
using linkhub::FailureAction;
using linkhub::Reply;
using linkhub::RetCode;

namespace {

// Maps the runner's steps onto the fake pipe: a closed pipe makes linkUsable false, so after a
// link failure the next try goes through reconnect first; the reconnect and onFailure calls and
// the exhaustion are written to log, so tests can check their order.
class TextLink : public linkhub::RetrySteps {
public:
    TextLink(FakePipe& pipe, std::string cmd) : pipe_(pipe), cmd_(std::move(cmd)) {}

    // Set by a test to make every reconnect fail; its result then stands as the run's last result.
    bool reopenFails = false;
    // What onFailure returns for errors other than OSError, chosen per case in
    // FailureActionsDecideTheRest.
    FailureAction onOtherFailure = FailureAction::Retry;
    std::vector<std::string> log;

    bool linkUsable() override { return pipe_.isOpen(); }
    bool reconnect(std::optional<Reply>& result) override {
        log.push_back("reconnect");
        if (reopenFails) {
            result = Reply(RetCode::ERROR_SEND_CMD_TIMEOUT, "cannot reopen");
            return false;
        }
        pipe_.reopen();
        return true;
    }
    // Returning true with an error Reply (the "\xff" case) still ends the run after one send; only
    // thrown errors reach onFailure.
    bool attempt(std::optional<Reply>& result) override {
        pipe_.send(cmd_, io::Deadline::after(1));
        std::string raw = pipe_.receive(1024, io::Deadline::after(1));
        framing::Decoded d = framing::decodeReply(raw, framing::ReplyKind::Text);
        // A peer close is turned into OSError so onFailure treats it like a reset link: pipe
        // closed, one reopen.
        if (std::holds_alternative<framing::PeerClosed>(d)) throw OSError(0, "closed by peer");
        if (std::holds_alternative<framing::Rejected>(d))
            result = Reply(RetCode::ERROR_SEND_CMD, "rejected");
        else
            result = Reply::ok(std::get<std::string>(d));
        return true;
    }
    FailureAction onFailure(const Error& e, std::optional<Reply>& result) override {
        log.push_back(e.text());
        // Closing the pipe here is what makes the next try reconnect; the expected reopens count
        // (2 for three silent tries) depends on it.
        if (dynamic_cast<const OSError*>(&e)) {
            result = Reply(RetCode::ERROR_SEND_CMD_TIMEOUT, "link: " + e.text());
            pipe_.close();
            return FailureAction::Retry;
        }
        result = Reply(RetCode::ERROR_SEND_CMD, "other: " + e.text());
        return onOtherFailure;
    }
    // With zero tries no result was ever set, hence the fallback "no reply"; otherwise the last
    // try's result is returned as is.
    Reply exhausted(std::optional<Reply> result) override {
        log.push_back("exhausted");
        return result ? std::move(*result) : Reply(RetCode::ERROR_SEND_CMD, "no reply");
    }

private:
    FakePipe& pipe_;
    std::string cmd_;
};

struct Outcome {
    RetCode code;
    std::string message;  // or the text of an OK reply
    int sends;
    int reopens;
};

// Three tries throughout; opens() is expected to be 0 without a reconnect, so it counts only
// reopenings.
Outcome run(FakePipe& pipe, TextLink& link) {
    Reply r = linkhub::runWithRetries(3, link);
    // OK replies are compared by their text, failures by their message; e.g. " v1.0\r\n" is
    // expected to give "v1.0".
    std::string shown = r.isOk() && r.text() ? *r.text() : r.messageText();
    return {r.code, shown, static_cast<int>(pipe.sent().size()), pipe.opens()};
}

TEST(RetryRunner, ScriptedLinks) {
    struct Case {
        const char* name;
        std::function<void(FakePipe&)> script;
        Outcome want;
    };
    const Case cases[] = {
        {"success at once", [](FakePipe& p) { p.reply(" v1.0\r\n"); }, {RetCode::OK, "v1.0", 1, 0}},
        {"silence, then an answer",
         [](FakePipe& p) { p.silence().reply("OK"); },
         {RetCode::OK, "OK", 2, 1}},
        {"closed link, then an answer",
         [](FakePipe& p) { p.peerCloses().reply("OK"); },
         {RetCode::OK, "OK", 2, 1}},
        {"reset link, then an answer",
         [](FakePipe& p) { p.linkFails().reply("OK"); },
         {RetCode::OK, "OK", 2, 1}},
        {"exhaustion: silent every time",
         [](FakePipe& p) { p.silence().silence().silence().reply("late"); },
         {RetCode::ERROR_SEND_CMD_TIMEOUT, "link: timed out", 3, 2}},
        {"the device's rejection ends the run",
         [](FakePipe& p) { p.reply("\xff").reply("OK"); },
         {RetCode::ERROR_SEND_CMD, "rejected", 1, 0}},
    };
    // A fresh pipe and link per case, so scripts and counts never carry over between cases.
    for (const Case& c : cases) {
        FakePipe pipe;
        c.script(pipe);
        TextLink link(pipe, "*IDN?\n");
        Outcome got = run(pipe, link);
        EXPECT_EQ(got.code, c.want.code) << c.name;
        EXPECT_EQ(got.message, c.want.message) << c.name;
        EXPECT_EQ(got.sends, c.want.sends) << c.name;
        EXPECT_EQ(got.reopens, c.want.reopens) << c.name;
        // Every try, first or after a reopen, must send the same command unchanged.
        for (const std::string& s : pipe.sent()) EXPECT_EQ(s, "*IDN?\n") << c.name;
    }
}

// Silence fails the first try as a link failure; tries two and three then fail in reconnect before
// sending, so only one send happens and the final message is the reconnect's.
TEST(RetryRunner, FailedReconnectionsCountAsTries) {
    FakePipe pipe;
    pipe.silence().reply("never read");
    TextLink link(pipe, "X");
    link.reopenFails = true;
    Outcome got = run(pipe, link);
    EXPECT_EQ(got.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    EXPECT_EQ(got.message, "cannot reopen");
    EXPECT_EQ(got.sends, 1);
    EXPECT_EQ(link.log,
              (std::vector<std::string>{"timed out", "reconnect", "reconnect", "exhausted"}));
}

TEST(RetryRunner, FailureActionsDecideTheRest) {
    // Text that is not UTF-8 is no link failure: it counts as a try (Retry), ends the run with
    // its result (Return), or leaves the runner as an exception (Propagate).
    struct Case {
        FailureAction action;
        int sends;
        bool throws;
    };
    // Retry sends twice and takes "fine"; Return and Propagate stop after the first send.
    for (Case c : {Case{FailureAction::Retry, 2, false}, Case{FailureAction::Return, 1, false},
                   Case{FailureAction::Propagate, 1, true}}) {
        FakePipe pipe;
        pipe.reply("\xc3").reply("fine");
        TextLink link(pipe, "Q");
        link.onOtherFailure = c.action;
        if (c.throws) {
            EXPECT_THROW(linkhub::runWithRetries(3, link), UnicodeDecodeError);
            continue;
        }
        Reply r = linkhub::runWithRetries(3, link);
        EXPECT_EQ(static_cast<int>(pipe.sent().size()), c.sends);
        if (c.action == FailureAction::Retry) {
            EXPECT_EQ(*r.text(), "fine");
        } else {
            EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
            // rfind at position 0 checks that the message starts with "other: ", the prefix set
            // for non-link failures.
            EXPECT_EQ(r.messageText().rfind("other: ", 0), 0u) << r.messageText();
        }
    }
}

// Zero tries: nothing is sent, yet exhausted still runs and gives its fallback message.
TEST(RetryRunner, NoTriesMeansExhaustedAtOnce) {
    FakePipe pipe;
    pipe.reply("OK");
    TextLink link(pipe, "Q");
    Reply r = linkhub::runWithRetries(0, link);
    EXPECT_EQ(r.messageText(), "no reply");
    EXPECT_TRUE(pipe.sent().empty());
}

}  // namespace
