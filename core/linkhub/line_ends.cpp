#include "linkhub/line_ends.h"

#include <algorithm>

#include "io/deadline.h"
#include "io/tcp_socket.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

namespace {

bool isLineEndByte(char c) {
    return c == '\r' || c == '\n';
}

// Bytes some devices put after their line end.
bool isFiller(char c) {
    return c == '\0' || c == ' ' || c == '\t';
}

bool hasLineEnd(std::string_view bytes) {
    return bytes.find_first_of("\r\n") != std::string_view::npos;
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
    std::string_view of(std::string_view reply) const { return reply.substr(0, end_); }

private:
    std::size_t seen_ = 0;
    std::size_t end_ = 0;
};

enum class Read { Ended, TimedOut, Closed };

// Receives until ended(the reply without its trailing filler) holds, the deadline passes or the
// peer closes.
template <class Ended>
Read receiveUntil(io::Pipe& pipe, std::string& reply, std::size_t bufSize, io::Deadline deadline,
                  Ended ended) {
    ReplyEnd end(reply);
    while (!ended(end.of(reply))) {
        std::string more;
        try {
            more = pipe.receive(bufSize, deadline);
        } catch (const TimeoutError&) {
            return Read::TimedOut;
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

char LineEnds::lineEnd(std::string_view reply) {
    const std::size_t last = reply.find_last_not_of(std::string_view("\0 \t", 3));
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return '\0';
    return reply[last];
}

LineEnds::Outcome LineEnds::completeUnsure(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                           std::optional<double> timeout) {
    switch (known_) {
        case Known::Ending:
            return completeEnding(pipe, reply, bufSize, timeout);
        case Known::Nothing:
            return completeFirst(pipe, reply, bufSize, timeout);
        case Known::NotEnding:
            break;
    }
    return takeNotEnding(reply);
}

LineEnds::Outcome LineEnds::completeFirst(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                          std::optional<double> timeout) {
    if (const char end = lineEnd(reply)) {
        learn(end);
        return Outcome::Whole;
    }
    const double grace = timeout ? std::min(*timeout, kFirstReplyGrace) : kFirstReplyGrace;
    const auto lineEnded = [](std::string_view r) { return !r.empty() && isLineEndByte(r.back()); };
    switch (receiveUntil(pipe, reply, bufSize, io::Deadline::after(grace), lineEnded)) {
        case Read::Ended:
            learn(lineEnd(reply));
            return Outcome::Whole;
        case Read::Closed:
            // The peer sent its whole reply and left: that says nothing of its habit.
            return Outcome::Whole;
        case Read::TimedOut:
            break;
    }
    // Bytes that are no text are no reply of any habit: they teach nothing, and their rest may
    // still come.
    if (!support::isValidUtf8(reply)) return Outcome::TimedOut;
    known_ = Known::NotEnding;
    takenUnended_ = true;
    return Outcome::Unended;
}

LineEnds::Outcome LineEnds::completeEnding(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                           std::optional<double> timeout) {
    // Complete at the habit byte, or at a CR LF or LF CR pair, which holds it either way.
    const auto complete = [habit = habit_](std::string_view r) {
        if (r.empty() || !isLineEndByte(r.back())) return false;
        if (r.back() == habit) return true;
        return r.size() >= 2 && isLineEndByte(r[r.size() - 2]) && r[r.size() - 2] != r.back();
    };
    switch (receiveUntil(pipe, reply, bufSize, io::Deadline::afterOptional(timeout), complete)) {
        case Read::Ended:
            return Outcome::Whole;
        case Read::Closed:
            throw io::PeerClosedError();
        case Read::TimedOut:
            break;
    }
    // A reply that ended with the other line-end byte, and after which nothing came for the
    // whole time-out, shows the device's habit (its first reply may have been seen cut there).
    if (const char end = lineEnd(reply)) habit_ = end;
    return Outcome::TimedOut;
}

LineEnds::Outcome LineEnds::takeNotEnding(std::string_view reply) {
    if (const char end = lineEnd(reply)) {
        // The device ends its replies after all. The connection's first reply holds nothing of
        // an earlier one; a later one may hold the rest of the reply taken before it.
        learn(end);
        return takenUnended_ ? Outcome::Untrusted : Outcome::Whole;
    }
    if (takenUnended_ && hasLineEnd(reply)) {
        // The rest of the reply taken before and the head of this one, or a reply of several
        // lines: no habit shows. The next reply, on a new connection, is the link's first again.
        known_ = Known::Nothing;
        return Outcome::Untrusted;
    }
    takenUnended_ = true;
    return Outcome::Whole;
}

bool LineEnds::dropped(std::string_view bytes) {
    if (known_ != Known::NotEnding || !takenUnended_) return false;
    const char end = lineEnd(bytes);
    if (!end) return false;
    learn(end);
    return true;
}

}  // namespace quelvor::linkhub
