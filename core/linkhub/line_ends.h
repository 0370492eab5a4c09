// What a TCP link knows about how its device ends its text replies, learned from the replies
// themselves, and the reading on of a text reply that came without a line end.
//
// A reply is one receive. A device that ends its replies with a line feed may still have one cut
// into segments: the rest of it must not answer the next command, so a reply without its line
// end is read on to it, within the socket's time-out. A device that ends no replies must not pay
// that wait: only a device known to end its replies is waited for. The first text reply of a
// link, before anything is known, waits a short grace for its line end (the rest of a split reply
// follows at once); a reply that ends with a line feed teaches that the device ends its replies,
// one whose line end does not come within the grace that it does not. A device known to end its
// replies that leaves one without a line end for a whole time-out is taken as one that does so
// at times: from then on each reply is one receive again. Binary replies (numbers, truth values,
// the rejection byte) carry no line end and teach nothing. Pure logic over io::Pipe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "io/pipe.h"

namespace quelvor::linkhub {

class LineEnds {
public:
    enum class Known {
        Nothing,    // no text reply seen yet
        Ending,     // the device ends its replies with a line feed
        NotEnding,  // its first reply came without one; a reply with one makes it Ending
        Irregular,  // it ended its replies, then left one without: one receive each, for good
    };
    // How a reply without its line end was completed.
    enum class Outcome {
        Whole,     // it is the reply: its line end came, or none is waited for
        Unended,   // the first reply of the link had no line end within the grace
        TimedOut,  // a device known to end its replies sent no line end within the time-out;
                   // the rest may still come, so the link is to be reset
    };

    // Seconds the first text reply of a link waits for its line end, at most its time-out.
    static constexpr double kFirstReplyGrace = 0.25;
    // A reply that grows beyond this without a line end is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;

    // A text reply of one receive ended with a line feed.
    void sawLineEnd() {
        if (known_ == Known::Nothing || known_ == Known::NotEnding) known_ = Known::Ending;
    }
    // Completes a text reply that is not empty and does not end with a line feed, receiving at
    // most bufSize bytes at a time; timeout: the socket's time-out in seconds (none: no limit).
    // Throws PeerClosedError when the peer closes a reply whose line end is due, OSError for a
    // reply longer than kMaxTextReply.
    Outcome readOn(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                   std::optional<double> timeout);

    Known known() const { return known_; }

private:
    Known known_ = Known::Nothing;
};

}  // namespace quelvor::linkhub
