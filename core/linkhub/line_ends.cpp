#include "linkhub/line_ends.h"

#include <algorithm>

#include "io/deadline.h"
#include "io/tcp_socket.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

namespace {

enum class Read { Ended, TimedOut, Closed };

// Receives until the reply ends with a line feed, the deadline passes or the peer closes.
Read receiveToLineEnd(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                      io::Deadline deadline) {
    while (reply.back() != '\n') {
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
    }
    return Read::Ended;
}

bool hasLineFeed(std::string_view bytes) {
    return bytes.find('\n') != std::string_view::npos;
}

}  // namespace

LineEnds::Outcome LineEnds::completeUnsure(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                           std::optional<double> timeout) {
    switch (known_) {
        case Known::NotEnding:
            if (!hasLineFeed(reply)) {
                takenUnended_ = true;
                return Outcome::Whole;
            }
            known_ = Known::Ending;
            if (takenUnended_) return Outcome::Untrusted;
            // The connection's first reply: it holds nothing of an earlier one.
            return completeUnsure(pipe, reply, bufSize, timeout);
        case Known::Nothing: {
            if (reply.back() == '\n') {
                known_ = Known::Ending;
                return Outcome::Whole;
            }
            const double grace = timeout ? std::min(*timeout, kFirstReplyGrace) : kFirstReplyGrace;
            switch (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::after(grace))) {
                case Read::Ended:
                    known_ = Known::Ending;
                    return Outcome::Whole;
                case Read::Closed:
                    // The peer sent its whole reply and left: that says nothing of its habit.
                    return Outcome::Whole;
                case Read::TimedOut:
                    // Bytes that are no text are no reply of any habit: they teach nothing, and
                    // their rest may still come.
                    if (!support::isValidUtf8(reply)) return Outcome::TimedOut;
                    known_ = Known::NotEnding;
                    takenUnended_ = true;
                    return Outcome::Unended;
            }
            break;
        }
        case Known::Ending:
            switch (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::afterOptional(timeout))) {
                case Read::Ended:
                    return Outcome::Whole;
                case Read::Closed:
                    throw io::PeerClosedError();
                case Read::TimedOut:
                    return Outcome::TimedOut;
            }
            break;
    }
    return Outcome::Whole;
}

bool LineEnds::dropped(std::string_view bytes) {
    if (known_ != Known::NotEnding || !takenUnended_ || !hasLineFeed(bytes)) return false;
    known_ = Known::Ending;
    return true;
}

}  // namespace quelvor::linkhub
