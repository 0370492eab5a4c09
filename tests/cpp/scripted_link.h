// A command link scripted in C++ for tests of device code: a device model (a function of the
// command text) answers with the bytes a device would send, and the link reads them by reply
// kind with the same decoding as the TCP link (one receive of at most 1024 bytes, the 0xFF
// rejection, big-endian numbers, UTF-8 text), so device code meets the same typed replies as
// over a socket. No socket and no waiting: silence is a time-out result at once. Every command
// is recorded without its line ending.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framing/reply.h"
#include "linkhub/connection.h"
#include "support/errors.h"

namespace quelvor::fakes {

class ScriptedLink : public linkhub::CommandLink {
public:
    // The device's answer to a command, or nothing for silence.
    using Model = std::function<std::optional<std::string>(const std::string& command)>;
    static constexpr std::size_t kReceive = 1024;

    explicit ScriptedLink(Model model) : model_(std::move(model)) {}

    linkhub::Reply exchange(std::string_view command, commonkit::RspType kind,
                            linkhub::Pause) override {
        std::string text(command);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        sent.push_back(text);
        if (kind == commonkit::RspType::RSP_NONE) return linkhub::Reply::ok();
        const std::optional<std::string> answer = model_(text);
        if (!answer)
            return linkhub::Reply(qrnpublic::RetCode::ERROR_SEND_CMD_TIMEOUT,
                                  "TCP cmd exception: timed out");
        const std::string reply = answer->substr(0, kReceive);
        try {
            framing::Decoded d = framing::decodeReply(reply, replyKind(kind));
            if (std::holds_alternative<framing::PeerClosed>(d))
                return linkhub::Reply(qrnpublic::RetCode::ERROR_SEND_CMD_TIMEOUT,
                                      "TCP cmd exception: the device closed the link");
            if (std::holds_alternative<framing::Rejected>(d))
                return linkhub::Reply(
                    qrnpublic::RetCode::ERROR_SEND_CMD,
                    "Wrong response(0xFF), please check cmd:" + text + " is valid or not");
            if (const bool* b = std::get_if<bool>(&d)) return linkhub::Reply::ok(*b);
            if (auto* n = std::get_if<framing::Number>(&d)) return linkhub::Reply::ok(*n);
            return linkhub::Reply::ok(std::get<std::string>(d));
        } catch (const Error& e) {
            return linkhub::Reply(qrnpublic::RetCode::ERROR_SEND_CMD,
                                  "TCP cmd exception: " + e.text());
        }
    }
    linkhub::Reply exchangeBytes(std::string_view command, commonkit::RspType kind,
                                 linkhub::Pause pause) override {
        return exchange(command, kind, pause);
    }
    commonkit::RetPtr sendCmd(const support::Value& cmd, const support::Value& rspType,
                              const support::Value&) override {
        const auto kind = linkhub::rspKind(rspType);
        return exchange(cmd.asText(), kind.value_or(commonkit::RspType::RSP_NONE),
                        linkhub::Pause(0))
            .toRet();
    }
    void setConnTimeout(const support::Value&) override {}
    std::string typeName() const override { return "ScriptedLink"; }

    // The commands sent whose text starts with `word`.
    std::vector<std::string> sentWith(std::string_view word) const {
        std::vector<std::string> out;
        for (const std::string& s : sent)
            if (s.starts_with(word)) out.push_back(s);
        return out;
    }

    std::vector<std::string> sent;

private:
    static framing::ReplyKind replyKind(commonkit::RspType kind) {
        if (kind == commonkit::RspType::RSP_BOOL) return framing::ReplyKind::Bool;
        if (kind == commonkit::RspType::RSP_STRING || kind == commonkit::RspType::RSP_LIST)
            return framing::ReplyKind::Text;
        return framing::ReplyKind::Number;
    }
    Model model_;
};

}  // namespace quelvor::fakes
