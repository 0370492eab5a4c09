#include "linkhub/line_ends.h"

#include <algorithm>

#include "io/deadline.h"
#include "io/tcp_socket.h"
#include "support/errors.h"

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

}  // namespace

LineEnds::Outcome LineEnds::readOn(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                                   std::optional<double> timeout) {
    switch (known_) {
        case Known::NotEnding:
        case Known::Irregular:
            return Outcome::Whole;
        case Known::Nothing: {
            const double grace = timeout ? std::min(*timeout, kFirstReplyGrace) : kFirstReplyGrace;
            // A peer that closes after a reply without a line end sent its whole reply.
            if (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::after(grace)) == Read::Ended) {
                known_ = Known::Ending;
                return Outcome::Whole;
            }
            known_ = Known::NotEnding;
            return Outcome::Unended;
        }
        case Known::Ending:
            break;
    }
    switch (receiveToLineEnd(pipe, reply, bufSize, io::Deadline::afterOptional(timeout))) {
        case Read::Ended:
            return Outcome::Whole;
        case Read::Closed:
            throw io::PeerClosedError();
        case Read::TimedOut:
            break;
    }
    known_ = Known::Irregular;
    return Outcome::TimedOut;
}

}  // namespace quelvor::linkhub
