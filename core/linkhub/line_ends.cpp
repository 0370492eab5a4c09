#include "linkhub/line_ends.h"

#include <algorithm>

#include "io/tcp_socket.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

namespace {

constexpr std::string_view kFiller("\0 \t", 3);

bool isLineEndByte(char c) {
    return c == '\r' || c == '\n';
}

// Bytes some devices put after their line end.
bool isFiller(char c) {
    return c == '\0' || c == ' ' || c == '\t';
}

// A byte that ends a command's first word.
bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (isLineEndByte(c) || isFiller(c));
}

// The end of a reply as it grows, without the filler after its last other byte; each byte is
// looked at once however many segments the reply comes in.
class ReplyEnd {
public:
    explicit ReplyEnd(std::string_view reply) { update(reply); }
    // Takes in the bytes added since the last call.
    void update(std::string_view reply) {
        for (std::size_t i = reply.size(); i > seen_; --i) {
            if (!isFiller(reply[i - 1])) {
                end_ = i;
                break;
            }
        }
        seen_ = reply.size();
    }
    bool lineEnded(std::string_view reply) const {
        return end_ > 0 && isLineEndByte(reply[end_ - 1]);
    }

private:
    std::size_t seen_ = 0;
    std::size_t end_ = 0;
};

// How a read-on ended.
enum class Read {
    Ended,     // at the line end
    Quiet,     // no byte came for the quiet gap
    TimedOut,  // at the time-out
    Closed,    // the peer closed
};

// Receives until the reply is line-ended, the peer closes or the deadline passes; with a
// `grace`, until no byte comes for that long, and past the deadline only while bytes keep coming
// (a reply that keeps growing is cut there).
Read readOn(io::Pipe& pipe, std::string& reply, std::size_t bufSize, io::Deadline deadline,
            std::optional<double> grace = std::nullopt) {
    ReplyEnd end(reply);
    while (!end.lineEnded(reply)) {
        if (grace && deadline.expired()) return Read::TimedOut;
        std::string more;
        try {
            more = pipe.receive(bufSize, grace ? io::Deadline::after(*grace) : deadline);
        } catch (const TimeoutError&) {
            return grace ? Read::Quiet : Read::TimedOut;
        }
        if (more.empty()) return Read::Closed;
        reply += more;
        if (reply.size() > LineEnds::kMaxTextReply)
            throw OSError(0, "reply of more than " + std::to_string(LineEnds::kMaxTextReply) +
                                 " bytes without a line end");
        end.update(reply);
    }
    return Read::Ended;
}

}  // namespace

double LineEnds::graceOf(std::optional<double> timeout) {
    return timeout ? std::min(*timeout, kGrace) : kGrace;
}

char LineEnds::lineEnd(std::string_view reply) {
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return '\0';
    return reply[last];
}

std::string_view LineEnds::wordOf(std::string_view command) {
    // A loop of its own: the library's searches look up each byte in the blank set with a call
    // of their own.
    std::size_t first = 0;
    while (first < command.size() && isBlank(command[first])) ++first;
    std::size_t end = first;
    while (end < command.size() && !isBlank(command[end])) ++end;
    return command.substr(first, end - first);
}

LineEnds::Command& LineEnds::commandOf(std::string_view command) {
    // The last command's word first: a script often sends the same command again.
    if (last_) {
        const std::string& w = last_->first;
        if (command.size() >= w.size() && command.compare(0, w.size(), w) == 0 &&
            (command.size() == w.size() || isBlank(command[w.size()])))
            return last_->second;
    }
    const std::string_view word = wordOf(command);
    auto it = commands_.find(word);
    if (it == commands_.end()) {
        // A command not seen yet is read as the device's last whole replies suggest.
        const Command seen{device_, false};
        if (commands_.size() >= kMaxCommands || word.empty()) {
            unlisted_ = seen;
            return unlisted_;
        }
        it = commands_.emplace(std::string(word), seen).first;
    }
    last_ = &*it;
    return it->second;
}

void LineEnds::owe(std::string_view reply) {
    owed_ = '\0';
    if (reply.ends_with("\r\n")) return;  // a whole pair: nothing can follow
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return;
    const char other = reply[last] == '\r' ? '\n' : '\r';
    if (last == 0 || reply[last - 1] != other) owed_ = other;
}

LineEnds::Outcome LineEnds::completeUnsure(io::Pipe& pipe, std::string_view command,
                                           std::string& reply, std::string& rest,
                                           std::size_t bufSize, std::optional<double> timeout,
                                           bool extraRead) {
    // The other byte of a line-end pair that ended the reply before is the rest of that reply.
    const char owed = owed_;
    owed_ = '\0';
    if (owed && reply.front() == owed) {
        rest.push_back(owed);
        reply.erase(0, 1);
        if (reply.empty()) {
            try {
                reply = pipe.receive(bufSize, extraRead ? io::Deadline::after(graceOf(timeout))
                                                        : io::Deadline::afterOptional(timeout));
            } catch (const TimeoutError&) {
                return Outcome::OnlyRest;
            }
            if (reply.empty()) return Outcome::Whole;  // the peer closed
        }
    }
    Command& c = commandOf(command);
    if (lineEnd(reply)) {
        ended(c, reply);
        return Outcome::Whole;
    }
    const io::Deadline deadline = io::Deadline::afterOptional(timeout);
    if (!c.leftUnended && c.replies.bothEnded()) {
        // A command whose replies end: its line end is waited for within the time-out.
        switch (readOn(pipe, reply, bufSize, deadline)) {
            case Read::Ended:
                ended(c, reply);
                return Outcome::Whole;
            case Read::Closed:
                throw io::PeerClosedError();
            case Read::Quiet:
            case Read::TimedOut:
                break;
        }
        c.leftUnended = true;
        whole(c, false);
        return Outcome::Incomplete;
    }
    answered_ = true;
    if (takesAtOnce()) return Outcome::Whole;
    switch (readOn(pipe, reply, bufSize, deadline, graceOf(timeout))) {
        case Read::Ended:
            ended(c, reply);
            return Outcome::Whole;
        case Read::Closed:
        case Read::TimedOut:
            return Outcome::Whole;  // as it came: no silence showed where it ends
        case Read::Quiet:
            break;
    }
    // Bytes that are no text are no reply of any device: their rest may still come.
    if (!support::isValidUtf8(reply)) return Outcome::Incomplete;
    whole(c, false);
    return c.leftUnended ? Outcome::QuietMayHaveRest : Outcome::Quiet;
}

bool LineEnds::dropped() {
    owed_ = '\0';
    // Bytes after a reply of this connection may be its rest; a greeting before the first
    // command is none.
    if (!answered_ || !takesAtOnce()) return false;
    device_.run = 0;
    return true;
}

}  // namespace quelvor::linkhub
