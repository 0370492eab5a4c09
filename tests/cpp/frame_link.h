// The USB converter module's link scripted in C++ for tests: frames in, reply bytes out, as the
// bridge connection hands them to device code.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framing/spi_frame.h"
#include "linkhub/connection.h"
#include "support/errors.h"

namespace quelvor::fakes {

// The module behind the USB link as frames: a query is answered with its reply bytes, a write
// with as many bytes as it carried. Every frame sent is kept.
class FrameLink : public linkhub::CommandLink {
public:
    std::map<unsigned, std::string> replies;
    std::vector<std::string> frames;

    linkhub::Reply exchangeBytes(std::string_view command, commonkit::RspType,
                                 linkhub::Pause) override {
        frames.emplace_back(command);
        const unsigned id = framing::spi::commandId(command);
        if (auto r = replies.find(id); r != replies.end())
            return linkhub::Reply::ok(linkhub::ByteValues{r->second});
        return linkhub::Reply::ok(linkhub::ByteValues{std::string(command.substr(2))});
    }
    linkhub::Reply exchange(std::string_view command, commonkit::RspType kind,
                            linkhub::Pause pause) override {
        return exchangeBytes(command, kind, pause);
    }
    commonkit::RetPtr sendCmd(const support::Value&, const support::Value&,
                              const support::Value&) override {
        throw RuntimeError("not used");
    }
    void setConnTimeout(const support::Value&) override {}
    std::string typeName() const override { return "FrameLink"; }
};

}  // namespace quelvor::fakes
