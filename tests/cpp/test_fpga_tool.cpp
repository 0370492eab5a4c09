// The FPGA tool over a scripted link: the rules by which it reads replies (text, acknowledgement,
// a read-back block in pieces), the frames it sends, how a programming run stops and says why,
// and the update's version read-back with replies that hold no records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>

#include "gateload/fpga_tool.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::gateload {
namespace {

using linkhub::Reply;
using qrnpublic::RetCode;

// Wraps text as a successful reply whose payload `replyValue` hands on unchanged, stray white
// space included.
Reply text(std::string s) {
    return Reply::ok(std::move(s));
}

// Only the code matters to the rules under test. Timeout, not-initialised and disconnect count as
// no reply; any other code with this helper counts as a refused page.
Reply failed(RetCode code) {
    return Reply(code, "link failure");
}

// A link whose device is a script: `device` answers each text-mode frame; raw receives come
// from `pieces` (each receive takes at most the size asked for, the rest stays for the next).
class ScriptedLink : public FpgaLink {
public:
    // By default every text frame is answered "OK", which `acknowledged` does not take as a page
    // acceptance.
    std::function<Reply(const std::string& frame)> device = [](const std::string&) {
        return text("OK");
    };
    // Receive chunks in arrival order. A chunk larger than the size asked for is split across
    // receives.
    std::deque<std::string> pieces;
    // Every frame sent, text and raw alike, kept in send order. `words()` and the frame checks
    // read it after the run.
    std::vector<std::string> frames;
    // One entry per receive call, holding the size asked for. Its length is the receive count the
    // block-reading cases check.
    std::vector<std::int64_t> recvSizes;
    // Returned as the reply timeout. Setting it to 0 makes `receiveReply` give up after its first
    // receive.
    double timeout = 3.0;

    // The device script gets the stored copy, so the `string_view` need not outlive this call.
    Reply exchange(std::string_view frame) override {
        frames.emplace_back(frame);
        return device(frames.back());
    }
    // A raw send is how the tool asks for a read-back. `onRaw` lets `PageDevice` queue the reply
    // before the next receive.
    void sendRawBytes(std::string_view frame) override {
        frames.emplace_back(frame);
        if (onRaw) onRaw(frames.back());
    }
    // Returns the empty string once nothing is queued, which `receiveReply` treats as the end. For
    // example, a 22-byte chunk read with size 10 returns 10 bytes and leaves 12 for the next call.
    std::string recvRawBytes(const Value& size) override {
        recvSizes.push_back(size.asInt());
        if (pieces.empty()) return {};
        std::string& front = pieces.front();
        const auto n = std::min<std::size_t>(front.size(), static_cast<std::size_t>(size.asInt()));
        std::string out = front.substr(0, n);
        front.erase(0, n);
        if (front.empty()) pieces.pop_front();
        return out;
    }
    // Counts closes so a test can see whether and how often the connection was shut.
    void closeConnection() override { ++closed; }
    double replyTimeout() const override { return timeout; }

    std::function<void(const std::string&)> onRaw;
    int closed = 0;
};

// The FPGA's page memory behind a scripted link: program commands store pages, each read
// command queues the next page as a block reply (cut into the given pieces).
struct PageDevice {
    // Bytes the tool has stored so far. `replace` at the pointer overwrites earlier data or
    // appends at the end.
    std::string memory;
    // Byte offset shared by program and read-back. `FPGA_RST_PAGE_PTR` sets it back to 0 between
    // the write and the read phase.
    std::size_t pointer = 0;
    // Chooses the reply to each program frame by the page index the pointer stands at. "0" is the
    // text `acknowledged` accepts.
    std::function<Reply(std::size_t page)> programAnswer = [](std::size_t) { return text("0"); };
    std::vector<std::size_t> cuts;  // where each read reply is cut into pieces

    void attach(ScriptedLink& link) {
        link.device = [this](const std::string& frame) {
            // `rfind(prefix, 0) == 0` is a prefix test; a reset frame is still answered below as a
            // plain "OK".
            if (frame.rfind("FPGA_RST_PAGE_PTR", 0) == 0) pointer = 0;
            if (frame.rfind("FPGA_PROGRAM #", 0) != 0) return text("OK");
            // Page index of the byte the tool is writing, so a script can fail one chosen page.
            Reply r = programAnswer(pointer / kPageSize);
            // Only an accepted page is stored and moves the pointer. A refused page is therefore
            // asked for again at the same index, which is how the "10 times" stop case counts.
            if (acknowledged(replyValue(r))) {
                // The frame is "FPGA_PROGRAM #", a digit count at index 14, the length digits, the
                // data, then "\r\n". For "FPGA_PROGRAM #18\r\n\0#abcd\r\n" (26 bytes), the count
                // is 1, data starts at 16 and is 26 - 17 - 1 = 8 bytes long.
                std::size_t digits = static_cast<std::size_t>(frame[14] - '0');
                std::string data = frame.substr(15 + digits, frame.size() - 17 - digits);
                memory.replace(pointer, data.size(), data);
                pointer += data.size();
            }
            return r;
        };
        // Every raw send is taken as a read-back request for the next page at the pointer. The
        // block reply is queued into `pieces` for the receives that follow.
        link.onRaw = [this, &link](const std::string&) {
            // Clamping the start keeps `substr` from throwing past the end, so a read there yields
            // an empty page.
            std::string page = memory.substr(std::min(pointer, memory.size()), kPageSize);
            pointer += page.size();
            // The header is "#2" and then a two-digit length, zero-padded below 10: a 16-byte page
            // gives "#216", an empty one "#200".
            std::string reply = "#2" + std::string(page.size() < 10 ? "0" : "") +
                                std::to_string(page.size()) + page + "\r\n";
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                // Cuts not past the previous one or not inside the reply are skipped, so no piece
                // is empty. For example, cut 21 of a 22-byte reply leaves only "\n" for the second
                // piece.
                if (cut <= from || cut >= reply.size()) continue;
                link.pieces.push_back(reply.substr(from, cut - from));
                from = cut;
            }
            // Whatever follows the last cut, or the whole reply if there were no cuts, becomes the
            // final piece.
            link.pieces.push_back(reply.substr(from));
        };
    }
};

// Writes the image in binary under gtest's temp directory. Reusing a name overwrites the earlier
// file.
std::string imageFile(const std::string& name, const std::string& data) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// A fixed byte sequence of length n, so the written image and what the page device stores can be
// compared byte for byte.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

// Program frames carry binary data, so they are collapsed to their command word. Other frames lose
// their trailing "\r\n" and remain comparable as plain names.
std::vector<std::string> words(const ScriptedLink& link) {
    std::vector<std::string> out;
    for (const std::string& f : link.frames)
        out.push_back(f.rfind("FPGA_PROGRAM", 0) == 0 ? "FPGA_PROGRAM" : f.substr(0, f.size() - 2));
    return out;
}

// Overrides only the time limit of a programming run. A limit of 0 stops the run before the first
// page is sent.
struct LimitedSettings : FpgaSettings {
    double seconds;
    explicit LimitedSettings(double s) : seconds(s) {}
    double programTimeLimit() const override { return seconds; }
};

// ---- reply rules -------------------------------------------------------------------------------

TEST(FpgaReplies, TextAcknowledgementAndPageAnswer) {
    // `handedOn` is the text `replyValue` must give, and `page` is the verdict `pageAnswer` must
    // reach for the same reply.
    struct Case {
        Reply reply;
        std::string handedOn;
        PageAnswer page;
    };
    const Case cases[] = {
        {text("0"), "0", PageAnswer::Accepted},
        {text(" 0 \r\n"), " 0 \r\n", PageAnswer::Accepted},  // a script's link may not strip
        {text("1"), "1", PageAnswer::Refused},
        {text("00"), "00", PageAnswer::Refused},
        {text(""), "", PageAnswer::Refused},  // an empty reply is an answer, not silence
        {Reply(RetCode::ERROR_SEND_CMD, "Wrong response(0xFF)"), "", PageAnswer::Refused},
        {failed(RetCode::ERROR_SEND_CMD_TIMEOUT), "", PageAnswer::NoReply},
        {failed(RetCode::ERROR_COMM_NOT_INIT), "", PageAnswer::NoReply},
        {failed(RetCode::ERROR_DISCONNECT), "", PageAnswer::NoReply},
        // A script's own link: its data is handed on whatever its code says.
        {Reply(RetCode::ERROR, "x"), "", PageAnswer::Refused},
    };
    // Acceptance is "0" after trimming white space: " 0 \r\n" is accepted while "00", "1" and ""
    // are refused. A failed exchange hands on the empty text, and only the no-reply codes turn a
    // refusal into `NoReply`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handedOn);
        Value v = replyValue(c.reply);
        ASSERT_TRUE(v.isText());
        EXPECT_EQ(v.asText(), c.handedOn);
        EXPECT_EQ(acknowledged(v), c.page == PageAnswer::Accepted);
        EXPECT_EQ(pageAnswer(c.reply), c.page);
    }
    // A script's result with another payload: handed on when truthy, else the empty text.
    Reply number = Reply::fromRet(commonkit::RetType(RetCode::OK, Value(), Value(5)));
    // A non-text payload passes through when truthy. A falsy one such as 0 becomes the empty text,
    // which is then not an acknowledgement.
    EXPECT_EQ(replyValue(number), Value(5));
    Reply zero = Reply::fromRet(commonkit::RetType(RetCode::OK, Value(), Value(0)));
    EXPECT_EQ(replyValue(zero), Value(std::string()));
    EXPECT_FALSE(acknowledged(replyValue(zero)));
}

TEST(FpgaReplies, BlockIsReadToItsDeclaredLength) {
    const std::string page = pattern(16);
    // The header declares 2 length digits and length 16, so the whole reply is 4 + 16 + 2 = 22
    // bytes.
    const std::string whole = "#216" + page + "\r\n";
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::int64_t size;
        double timeout;
        std::string want;
        std::size_t receives;
    };
    const Case cases[] = {
        {"one piece", {whole}, 1024, 3, whole, 1},
        {"header cut", {"#2", whole.substr(2)}, 1024, 3, whole, 2},
        {"data cut", {whole.substr(0, 9), whole.substr(9)}, 1024, 3, whole, 2},
        {"line end cut", {whole.substr(0, 21), "\n"}, 1024, 3, whole, 2},
        // The next reply's bytes stay where they are.
        {"then more", {whole.substr(0, 12), whole.substr(12) + "#208"}, 1024, 3, whole, 2},
        {"link gives nothing more", {whole.substr(0, 8)}, 1024, 3, whole.substr(0, 8), 2},
        {"out of time", {"#2", whole.substr(2)}, 1024, 0, "#2", 1},
        {"capped by size", {whole}, 10, 3, whole.substr(0, 10), 1},
        {"no block", {"hello\r\n", "more"}, 1024, 3, "hello\r\n", 1},
        {"nothing", {}, 1024, 3, "", 1},
    };
    // Reading goes on until the declared length and line end have arrived. It stops early on an
    // empty receive, on an exhausted timeout or at the size cap. Text with no '#' header is
    // returned after its first receive, and bytes of a following reply stay queued.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink link;
        link.pieces.assign(c.pieces.begin(), c.pieces.end());
        link.timeout = c.timeout;
        EXPECT_EQ(receiveReply(link, Value(c.size)), c.want);
        EXPECT_EQ(link.recvSizes.size(), c.receives);
    }
}

// ---- frames and text replies
// ---------------------------------------------------------------------

TEST(FpgaCommands, FramesOnTheWire) {
    auto link = std::make_shared<ScriptedLink>();
    FpgaTool tool(link, false);
    tool.command(FpgaCommand::CfgMode, Value::bytes("TRANS"));
    tool.command(FpgaCommand::Erase, Value(14));
    tool.command(FpgaCommand::GetId);
    // The payload holds "\r\n", a zero byte and '#', so only the length prefix "#18" can delimit
    // it on the wire.
    tool.fpgaProgram(std::string("\r\n\0#abcd", 8));
    ASSERT_EQ(link->frames.size(), 4u);
    EXPECT_EQ(link->frames[0], "FPGA_CFG_MODE TRANS\r\n");
    EXPECT_EQ(link->frames[1], "FPGA_ERASE 14\r\n");
    EXPECT_EQ(link->frames[2], "FPGA_GET_ID\r\n");
    EXPECT_EQ(link->frames[3], std::string("FPGA_PROGRAM #18\r\n\0#abcd\r\n", 26));
    // `commandSpec` must return the table entry itself, not a copy, for every id in `kCommands`.
    for (const CommandSpec& c : kCommands) EXPECT_EQ(&commandSpec(c.id), &c);
}

TEST(FpgaCommands, FailedExchangesGiveTheEmptyText) {
    auto link = std::make_shared<ScriptedLink>();
    FpgaTool tool(link, false);
    // Both a timeout and a send error leave `command` with the empty text and `fpgaProgram` with
    // false, without throwing.
    for (RetCode code : {RetCode::ERROR_SEND_CMD_TIMEOUT, RetCode::ERROR_SEND_CMD}) {
        link->device = [code](const std::string&) { return failed(code); };
        EXPECT_EQ(tool.command(FpgaCommand::GetId), Value(std::string()));
        EXPECT_FALSE(tool.fpgaProgram("page"));
    }
    link->device = [](const std::string&) { return text("7A35T"); };
    EXPECT_EQ(tool.command(FpgaCommand::GetId), Value("7A35T"));
}

// ---- the programming run
// -------------------------------------------------------------------------

TEST(FpgaRun, WritesReadsBackAndVerifiesWithSplitReplies) {
    const std::string image = pattern(40);
    // The cuts fall within the "#2" header, within or just after the length digits, in the data
    // and before the final "\n". Each position must still yield a full page and a passing
    // verification.
    for (std::size_t cut : {1u, 3u, 4u, 5u, 19u, 21u}) {
        SCOPED_TRACE(cut);
        auto link = std::make_shared<ScriptedLink>();
        PageDevice dev;
        dev.cuts = {cut};
        dev.attach(*link);
        FpgaTool tool(link, false);
        RunOutcome out = tool.programRun(imageFile("run.bin", image), 30);
        EXPECT_TRUE(out.verified);
        EXPECT_EQ(out.stopReason, "");
        EXPECT_EQ(dev.memory, image);
        // A successful run ends with the refresh command after verification.
        EXPECT_EQ(words(*link).back(), "FPGA_REFRESH");
    }
}

TEST(FpgaRun, StopsAndSaysWhy) {
    struct Case {
        std::string name;
        std::function<Reply(std::size_t page)> answer;
        double timeLimit;
        std::string reason;
        std::size_t programs;
        bool closing;
    };
    // Silence ends the run at once, with 2 program frames sent and no refresh. Refusal is retried
    // up to 10 times and then closed with a refresh. A zero time limit sends no page but still
    // refreshes.
    const Case cases[] = {
        {"silent at the second page",
         [](std::size_t page) {
             return page == 1 ? failed(RetCode::ERROR_SEND_CMD_TIMEOUT) : text("0");
         },
         1800, "The device did not answer the page at byte 16; programming stopped.", 2, false},
        {"refuses the third page",
         [](std::size_t page) { return page == 2 ? text("1") : text("0"); }, 1800,
         "The device refused the page at byte 32 10 times; programming stopped.", 2 + 10, true},
        {"no time at all", [](std::size_t) { return text("0"); }, 0,
         "The programming run reached its time limit of 0.0 s; programming stopped.", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = std::make_shared<ScriptedLink>();
        PageDevice dev;
        dev.programAnswer = c.answer;
        dev.attach(*link);
        FpgaTool tool(link, false, std::make_shared<LimitedSettings>(c.timeLimit));
        // 64 bytes give enough pages that the second and third pages exist for the stop cases.
        RunOutcome out = tool.programRun(imageFile("stop.bin", pattern(64)), 28);
        EXPECT_FALSE(out.verified);
        EXPECT_EQ(out.stopReason, c.reason);
        std::vector<std::string> w = words(*link);
        EXPECT_EQ(std::count(w.begin(), w.end(), "FPGA_PROGRAM"), static_cast<long>(c.programs));
        // A run stopped during writing never reaches read-back.
        EXPECT_EQ(std::count(w.begin(), w.end(), "FPGA_READ"), 0);
        EXPECT_EQ(w.back() == "FPGA_REFRESH", c.closing);
        // The same stop reason reaches the update result behind a fixed prefix, with an error
        // code.
        RetPtr r = tool.processFpgaUpdate(imageFile("stop.bin", pattern(64)), 28);
        EXPECT_EQ(r->RetCode, RetCode::ERROR);
        EXPECT_EQ(support::str(r->RetMsg), "FPGA update process failed. " + c.reason);
    }
}

TEST(FpgaRun, ReadBackWithoutReplyStopsTheVerification) {
    auto link = std::make_shared<ScriptedLink>();
    PageDevice dev;
    dev.attach(*link);
    // With `onRaw` cleared no read reply is queued, so the first read-back receives nothing.
    link->onRaw = nullptr;  // the device takes pages but never answers a read
    FpgaTool tool(link, false);
    RunOutcome out = tool.programRun(imageFile("quiet.bin", pattern(48)), 30);
    EXPECT_FALSE(out.verified);
    EXPECT_EQ(out.stopReason,
              "The device did not answer the read-back of the page at byte 0; verification "
              "stopped.");
    std::vector<std::string> w = words(*link);
    // Verification stops at the first unanswered read, so no further page is read and `FPGA_DONE`
    // is never sent.
    EXPECT_EQ(std::count(w.begin(), w.end(), "FPGA_READ"), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), "FPGA_DONE"), 0);
}

// ---- the flow
// --------------------------------------------------------------------------------------

TEST(FpgaFlow, ModuleRecordsThatHoldNoVersionGiveAnErrorResult) {
    struct Case {
        Reply info;
        std::string message;  // empty: success
        std::string version;
    };
    // The version comes from the record under key "1", and an empty object gives success with an
    // empty version. Unparsable text, non-object JSON or a non-object record give an error result
    // instead of an exception.
    const Case cases[] = {
        {text(R"({"1": {"fpga_ver": "1.1.0.9"}, "2": {"fpga_ver": "0.1"}})"), "", "1.1.0.9"},
        {text("{}"), "", ""},
        {failed(RetCode::ERROR_SEND_CMD), "GET_FE_INFO reply is not JSON: Expecting value", ""},
        {text(""), "GET_FE_INFO reply is not JSON: Expecting value", ""},
        {text(std::string(1024, '{')), "GET_FE_INFO reply is not JSON", ""},
        {text("[1]"), "GET_FE_INFO reply is not a JSON object", ""},
        {text(R"({"1": "x"})"), "the first module record is not a JSON object", ""},
    };
    const std::string path = imageFile("flow.bin", pattern(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto link = std::make_shared<ScriptedLink>();
        PageDevice dev;
        dev.attach(*link);
        // Keeps the page device's handler so that all frames except `GET_FE_INFO` still program
        // and read back normally.
        auto pages = link->device;
        // Captures `c` by reference; that is valid because the tool is used only within this
        // iteration.
        link->device = [&](const std::string& frame) {
            return frame == "GET_FE_INFO\r\n" ? c.info : pages(frame);
        };
        FpgaTool tool(link, false);
        RetPtr r;
        ASSERT_NO_THROW(r = tool.processFpgaUpdate(path, 28));
        if (c.message.empty()) {
            EXPECT_EQ(r->RetCode, RetCode::OK);
            EXPECT_EQ(*r->RetData.asMap().find(Value("fw_version")), Value(c.version));
        } else {
            EXPECT_EQ(r->RetCode, RetCode::ERROR);
            // A prefix check, so the parser's detail after the named cause, such as a position,
            // may follow.
            EXPECT_EQ(
                support::str(r->RetMsg).rfind("FPGA version read-back failed: " + c.message, 0),
                0u);
        }
    }
}

TEST(FpgaFlow, AScriptsErrorFailsInitAndTravelsEverywhereElse) {
    auto link = std::make_shared<ScriptedLink>();
    // Every exchange throws a `ScriptError` that carries a nested `runtime_error`.
    link->device = [](const std::string&) -> Reply {
        throw ScriptError("link lost", std::make_exception_ptr(std::runtime_error("original")));
    };
    FpgaTool tool(link, false);
    // Initialisation turns the error into an error result whose message follows a fixed prefix.
    // The calls below let the same error propagate.
    RetPtr r = tool.initFpga(32, false);
    EXPECT_EQ(r->RetCode, RetCode::ERROR);
    EXPECT_EQ(support::str(r->RetMsg), "FPGA initialization failed: link lost");
    EXPECT_THROW(tool.command(FpgaCommand::GetId), ScriptError);
    EXPECT_THROW(tool.checkControlFwVersion(), ScriptError);
    // Catching it again checks that the nested original is kept and can be rethrown with its own
    // type.
    try {
        tool.command(FpgaCommand::GetId);
    } catch (const ScriptError& e) {
        EXPECT_THROW(e.rethrowOriginal(), std::runtime_error);
    }
}

}  // namespace
}  // namespace quelvor::gateload
