#include "linkhub/line_ends.h"

#include <algorithm>
#include <utility>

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

// Receives until the reply is line-ended, the peer closes or the deadline passes; with a `gap`,
// until no byte comes for that long, and past the deadline only while the last gap runs: bytes
// still coming at the deadline end it as TimedOut.
Read readOn(io::Pipe& pipe, std::string& reply, std::size_t bufSize, io::Deadline deadline,
            std::optional<double> gap = std::nullopt) {
    ReplyEnd end(reply);
    while (!end.lineEnded(reply)) {
        if (gap && deadline.expired()) return Read::TimedOut;
        std::string more;
        try {
            more = pipe.receive(bufSize, gap ? io::Deadline::after(*gap) : deadline);
        } catch (const TimeoutError&) {
            return gap ? Read::Quiet : Read::TimedOut;
        }
        if (more.empty()) return Read::Closed;
        reply += more;
        if (reply.size() > LineEnds::kMaxTextReply)
            throw OSError(0, "reply too long: more than " +
                                 std::to_string(LineEnds::kMaxTextReply) + " bytes");
        end.update(reply);
    }
    return Read::Ended;
}

bool isEmptyLine(std::string_view reply) {
    return std::all_of(reply.begin(), reply.end(),
                       [](char c) { return isLineEndByte(c) || isFiller(c); });
}

}  // namespace

double LineEnds::gapOf(std::optional<double> timeout) {
    return timeout ? std::min(*timeout, kQuietGap) : kQuietGap;
}

char LineEnds::lineEnd(std::string_view reply) {
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return '\0';
    return reply[last];
}

std::string_view LineEnds::keyOf(std::string_view command) {
    const std::size_t most = std::min(command.size(), kMaxKeyBytes);
    std::size_t end = 0;
    while (end < most && !endsKey(command[end])) ++end;
    while (end > 0 && (command[end - 1] == ' ' || command[end - 1] == '\t')) --end;
    return command.substr(0, end);
}

bool LineEnds::takeWhole(std::string_view command, std::string_view reply) {
    if (reply.front() == owed_ || !endsWithLineEndByte(reply) || isSpaceByte(reply.front()))
        return false;
    answered_ = true;
    blank_ = false;
    whole(keyFor(command), true);
    // A CR LF pair ends it whole: nothing can follow.
    if (reply.size() >= 2 && reply[reply.size() - 2] == '\r' && reply.back() == '\n')
        owed_ = '\0';
    else
        owe(reply);
    return true;
}

LineEnds::Key& LineEnds::keyFor(std::string_view command) {
    if (recent_[0] && isKeyOf(recent_[0]->first, command)) return recent_[0]->second;
    if (recent_[1] && isKeyOf(recent_[1]->first, command)) {
        std::swap(recent_[0], recent_[1]);
        return recent_[0]->second;
    }
    return keyFromTable(command);
}

LineEnds::Key& LineEnds::keyFromTable(std::string_view command) {
    const std::string_view name = keyOf(command);
    auto it = keys_.find(name);
    if (it == keys_.end()) {
        if (keys_.size() >= kMaxKeys) dropLeastRecent();
        it = keys_.emplace(std::string(name), Key{}).first;
    }
    // The older of the pair leaves it: from now on its stamp says when it was last used.
    if (recent_[1]) recent_[1]->second.used = ++clock_;
    recent_[1] = recent_[0];
    recent_[0] = &*it;
    return it->second;
}

void LineEnds::dropLeastRecent() {
    // Only a new key meeting a full table looks through them all; the recent pair is the most
    // recently used, whatever its stamps say.
    auto oldest = keys_.end();
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (&*it == recent_[0] || &*it == recent_[1]) continue;
        if (oldest == keys_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    keys_.erase(oldest);
}

LineEnds::Reading LineEnds::readingOf(std::string_view command) const {
    const auto it = keys_.find(keyOf(command));
    if (it == keys_.end()) return Reading::NeverSeen;
    if (it->second.ended) return Reading::ToLineEnd;
    if (it->second.fresh) return Reading::NeverSeen;
    return takesAtOnce(it->second) ? Reading::AtOnce : Reading::QuietGap;
}

void LineEnds::owe(std::string_view reply) {
    owed_ = '\0';
    if (reply.ends_with("\r\n")) return;  // a whole pair: nothing can follow
    const std::size_t last = reply.find_last_not_of(kFiller);
    if (last == std::string_view::npos || !isLineEndByte(reply[last])) return;
    const char other = reply[last] == '\r' ? '\n' : '\r';
    if (last == 0 || reply[last - 1] != other) owed_ = other;
}

void LineEnds::lineEndMissed(Key& k) {
    if (++k.fails < 2) return;
    k.fails = 0;
    if (k.ended) {
        // Read as a key never seen: on to its line end only where the device's replies end.
        k.ended = false;
        k.quiet = 0;
        k.fresh = true;
    } else {
        k.fresh = false;  // read for the quiet gap
    }
}

LineEnds::Outcome LineEnds::lineEnded(Key& k, std::string_view reply) {
    owe(reply);
    // An empty line is the reply only when no text follows it: it teaches when the exchange
    // ends with it (emptyReplyTaken).
    blank_ = isEmptyLine(reply);
    if (!blank_) whole(k, true);
    return Outcome::Whole;
}

void LineEnds::emptyReplyTaken(std::string_view command) {
    if (!blank_) return;
    blank_ = false;
    whole(keyFor(command), true);
}

LineEnds::Outcome LineEnds::completeUnsure(io::Pipe& pipe, std::string_view command,
                                           std::string& reply, std::string& rest,
                                           std::size_t bufSize, std::optional<double> timeout,
                                           bool extraRead) {
    answered_ = true;
    // The other byte of a line-end pair that ended the reply before is the rest of that reply.
    const char owed = owed_;
    owed_ = '\0';
    if (owed && reply.front() == owed) {
        rest.push_back(owed);
        reply.erase(0, 1);
        if (reply.empty()) {
            try {
                reply = pipe.receive(bufSize, extraRead ? io::Deadline::after(gapOf(timeout))
                                                        : io::Deadline::afterOptional(timeout));
            } catch (const TimeoutError&) {
                return Outcome::OnlyRest;
            }
            if (reply.empty()) return Outcome::Whole;  // the peer closed
        }
    }
    blank_ = false;
    Key& k = keyFor(command);
    if (lineEnd(reply)) return lineEnded(k, reply);
    const io::Deadline deadline = io::Deadline::afterOptional(timeout);
    if (k.ended || (k.fresh && deviceEnds())) {
        // Its line end is waited for within the time-out.
        switch (readOn(pipe, reply, bufSize, deadline)) {
            case Read::Ended:
                return lineEnded(k, reply);
            case Read::Closed:
                lineEndMissed(k);
                throw io::PeerClosedError();
            case Read::Quiet:
            case Read::TimedOut:
                break;
        }
        lineEndMissed(k);
        return Outcome::Incomplete;
    }
    if (takesAtOnce(k)) return Outcome::Whole;
    switch (readOn(pipe, reply, bufSize, deadline, gapOf(timeout))) {
        case Read::Ended:
            return lineEnded(k, reply);
        case Read::Closed:
            return Outcome::Whole;  // as it came: no silence showed where it ends
        case Read::TimedOut:
            return Outcome::Incomplete;  // still coming at the time-out
        case Read::Quiet:
            break;
    }
    // Quiet through a whole gap: the reply, also when its bytes are no text (its call then fails
    // to decode, with the link closed behind it).
    whole(k, false);
    return Outcome::Quiet;
}

void LineEnds::takeFrom(LineEnds& other) noexcept {
    // The table's nodes move with it, so the recent pair still points into this table.
    keys_ = std::move(other.keys_);
    other.keys_.clear();
    for (int i = 0; i < 2; ++i) recent_[i] = std::exchange(other.recent_[i], nullptr);
    clock_ = std::exchange(other.clock_, 0);
    era_ = std::exchange(other.era_, 0);
    quietCounted_ = std::exchange(other.quietCounted_, false);
    history_ = std::exchange(other.history_, 0);
    known_ = std::exchange(other.known_, 0);
    answered_ = std::exchange(other.answered_, false);
    blank_ = std::exchange(other.blank_, false);
    owed_ = std::exchange(other.owed_, '\0');
}

bool LineEnds::dropped() {
    owed_ = '\0';
    blank_ = false;
    // Bytes after a reply of this connection may be its rest; a greeting before the first reply
    // is none. Where no key has a quiet count, there is nothing to reset.
    if (!answered_ || !quietCounted_) return false;
    ++era_;
    quietCounted_ = false;
    return true;
}

}  // namespace quelvor::linkhub
