// A scripted pipe for C++ tests of connection logic: each receive takes the next step of a
// script (bytes, silence, the peer closing, a link failure), every send is recorded, and bytes
// can be left waiting for discardPending. No socket and no waiting is involved: silence is a
// TimeoutError at once.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/pipe.h"
#include "support/errors.h"

namespace quelvor::fakes {

class FakePipe : public io::Pipe {
public:
    enum class Step { Bytes, Silence, Closed, Failure };
    struct Event {
        Step step;
        std::string bytes;
    };

    // Script steps, taken one per receive; an empty script is silence.
    FakePipe& reply(std::string bytes) { return add({Step::Bytes, std::move(bytes)}); }
    FakePipe& silence() { return add({Step::Silence, {}}); }
    FakePipe& peerCloses() { return add({Step::Closed, {}}); }
    FakePipe& linkFails() { return add({Step::Failure, {}}); }
    // Bytes already waiting before the next send (a late answer to an earlier command).
    FakePipe& stale(std::string bytes) {
        pending_ += bytes;
        return *this;
    }

    void send(std::string_view data, io::Deadline) override {
        if (!open_) throw OSError(9, "Bad file descriptor");
        sent_.emplace_back(data);
    }
    std::string receive(std::size_t maxBytes, io::Deadline deadline) override {
        if (!open_) throw OSError(9, "Bad file descriptor");
        ++receives_;
        waits_.push_back(deadline.remaining());
        if (script_.empty()) throw TimeoutError("timed out");
        Event e = std::move(script_.front());
        script_.pop_front();
        switch (e.step) {
            case Step::Bytes:
                return e.bytes.substr(0, maxBytes);
            case Step::Silence:
                throw TimeoutError("timed out");
            case Step::Closed:
                return {};
            case Step::Failure:
                break;
        }
        throw OSError(104, "Connection reset by peer");
    }
    std::size_t discardPending(std::string* dropped, std::size_t keep = SIZE_MAX,
                               io::Deadline /*until*/ = io::Deadline::never(),
                               bool* cutShort = nullptr) override {
        if (cutShort) *cutShort = false;
        std::size_t n = pending_.size();
        if (dropped) *dropped += pending_.substr(0, keep);
        pending_.clear();
        return n;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    void reopen() {
        open_ = true;
        ++opens_;
    }

    const std::vector<std::string>& sent() const { return sent_; }
    int receives() const { return receives_; }
    // The seconds each receive was given (nothing: no limit).
    const std::vector<std::optional<double>>& waits() const { return waits_; }
    int opens() const { return opens_; }
    std::size_t stepsLeft() const { return script_.size(); }

private:
    FakePipe& add(Event e) {
        script_.push_back(std::move(e));
        return *this;
    }
    std::deque<Event> script_;
    std::vector<std::string> sent_;
    std::string pending_;
    std::vector<std::optional<double>> waits_;
    bool open_ = true;
    int receives_ = 0;
    int opens_ = 0;
};

}  // namespace quelvor::fakes
