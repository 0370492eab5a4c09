#include "linkhub/line_ends.h"

#include <algorithm>

#include "io/tcp_socket.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

namespace {

constexpr std::string_view kFiller("\0 \t", 3);
constexpr const char* kLineEndBytes = "\r\n";

bool isLineEndByte(char c) {
    return c == '\r' || c == '\n';
}

// Bytes some devices put after their line end.
bool isFiller(char c) {
    return c == '\0' || c == ' ' || c == '\t';
}

bool hasLineEnd(std::string_view bytes) {
    return bytes.find_first_of(kLineEndBytes) != std::string_view::npos;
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

enum class Read { Ended, TimedOut, Closed };

// Receives until the reply is line-ended, the deadline passes or the peer closes.
Read receiveToLineEnd(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                      io::Deadline deadline) {
    ReplyEnd end(reply);
    while (!end.lineEnded(reply)) {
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

double LineEnds::graceOf(std::optional<double> timeout) {
    return timeout ? std::min(*timeout, kGrace) : kGrace;
}

char LineEnds::lineEnd(std::string_view reply) {
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return '\0';
    return reply[last];
}

void LineEnds::owe(std::string_view reply) {
    owed_ = '\0';
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return;
    const char other = reply[last] == '\r' ? '\n' : '\r';
    if (last == 0 || reply[last - 1] != other) owed_ = other;
}

void LineEnds::observe(bool ended) {
    if (run_ > 0 && lastEnded_ == ended) {
        ++run_;
    } else {
        run_ = 1;
        lastEnded_ = ended;
    }
    if (run_ >= 2 && habit_ == Habit::Unknown) habit_ = ended ? Habit::Ending : Habit::NotEnding;
}

LineEnds::Outcome LineEnds::completeUnsure(io::Pipe& pipe, std::string& reply, std::string& rest,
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
    switch (habit_) {
        case Habit::NotEnding:
            return Outcome::Whole;
        case Habit::Ending:
            return completeEnding(pipe, reply, bufSize, timeout);
        case Habit::Unknown:
            break;
    }
    return completeUnknown(pipe, reply, rest, bufSize, timeout);
}

LineEnds::Outcome LineEnds::completeEnding(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                           std::optional<double> timeout) {
    if (!lineEnd(reply)) {
        switch (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::afterOptional(timeout))) {
            case Read::Ended:
                break;
            case Read::Closed:
                throw io::PeerClosedError();
            case Read::TimedOut:
                return Outcome::Incomplete;
        }
    }
    owe(reply);
    return Outcome::Whole;
}

LineEnds::Outcome LineEnds::completeUnknown(io::Pipe& pipe, std::string& reply, std::string& rest,
                                            std::size_t bufSize, std::optional<double> timeout) {
    const double grace = graceOf(timeout);
    if (pending_ && hasLineEnd(reply)) {
        // The reply taken before may have had a rest, and this receive may begin with it: more
        // bytes within the grace show that it did.
        pending_ = false;
        const std::size_t had = reply.size();
        std::string more;
        try {
            more = pipe.receive(bufSize, io::Deadline::after(grace));
        } catch (const TimeoutError&) {
        }
        if (more.empty()) return takeAsItCame(reply);
        // The device ends its replies after all: this reply follows the rest's last line end.
        std::size_t cut = reply.find_last_of(kLineEndBytes, had - 1) + 1;
        while (cut < had && isFiller(reply[cut])) ++cut;
        rest.append(reply, 0, cut);
        reply.erase(0, cut);
        reply += more;
        endsAfterAll();
        return completeEnding(pipe, reply, bufSize, timeout);
    }
    if (lineEnd(reply)) {
        seenEnded_ = true;
        observe(true);
        owe(reply);
        return Outcome::Whole;
    }
    if (pending_) {
        // No line end in this receive: the reply taken before had no rest.
        pending_ = false;
        observe(false);
        if (habit_ == Habit::NotEnding) return Outcome::Whole;
    }
    if (graced_ && !seenEnded_) {
        // A device that has sent no line-ended reply, and one reply without a line end for
        // the whole grace: its replies are taken at once.
        pending_ = true;
        return Outcome::Whole;
    }
    switch (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::after(grace))) {
        case Read::Ended:
            seenEnded_ = true;
            observe(true);
            owe(reply);
            return Outcome::Whole;
        case Read::Closed:
            // The peer sent its whole reply and left: that says nothing of its habit.
            return Outcome::Whole;
        case Read::TimedOut:
            break;
    }
    // Bytes that are no text are no reply of any habit: they teach nothing, and their rest may
    // still come.
    if (!support::isValidUtf8(reply)) return Outcome::Incomplete;
    graced_ = true;
    pending_ = true;
    return Outcome::Unended;
}

LineEnds::Outcome LineEnds::takeAsItCame(std::string_view reply) {
    const bool ended = lineEnd(reply) != '\0';
    // A line end before the last byte that is no line end, filler or blank.
    const std::size_t text = reply.find_last_not_of(std::string_view("\0 \t\r\n", 5));
    const bool inside = text != std::string_view::npos && reply.find_first_of(kLineEndBytes) < text;
    if (seenEnded_ && inside) {
        // A device that has sent line-ended replies: a line end inside may end the rest of the
        // reply taken before, and no byte tells which.
        return Outcome::Unclear;
    }
    if (ended) {
        // Its line end may be the rest's: it teaches no habit.
        seenEnded_ = true;
        owe(reply);
    } else {
        // Lines without a line end at their end, after a reply without one: two replies of a
        // device that ends none.
        observe(false);
        observe(false);
    }
    return Outcome::Whole;
}

bool LineEnds::dropped(std::string_view bytes) {
    owed_ = '\0';
    if (!pending_ || !lineEnd(bytes)) return false;
    // The line-ended rest of the reply taken without a line end.
    endsAfterAll();
    return true;
}

}  // namespace quelvor::linkhub
