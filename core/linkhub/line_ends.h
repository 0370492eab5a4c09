// What a TCP link knows about how its device ends its text replies, learned from the replies
// themselves, and the completion of a text reply by that knowledge.
//
// A reply is one receive only where the device has never ended a reply with a line feed: for a
// device that does, a reply without its line end is read on to it, within the socket's
// time-out, always. What the link learns moves only towards safety:
//   - the first text reply of a link, before anything is known, waits a short grace for its
//     line end (the rest of a split reply follows at once). A reply whose line end came teaches
//     that the device ends its replies; one whose line end did not come within the grace, that
//     it does not, and it is taken as it is;
//   - a device known to end its replies keeps that habit for the life of the link object,
//     reconnections included: a reply whose line end does not come within the time-out is a
//     time-out of the exchange (the link is closed, so its late rest answers nothing), never a
//     reason to stop waiting for line ends;
//   - a line feed from a device known to send none (in a reply, or in bytes left waiting on the
//     link) shows that it ends its replies after all: from then on it is one that does. Where a
//     reply was already taken as one receive on the same connection, a reply that shows it is
//     not trusted: it may hold the rest of that earlier reply. Bytes that come on a new
//     connection before its first command (a greeting) cannot be the rest of a reply taken on
//     an earlier one: they teach nothing.
// Binary replies (numbers, truth values, the rejection byte) carry no line end and teach
// nothing; nor does a peer that closes the link, nor a first reply that is no text (not UTF-8),
// which fails like a reply whose line end did not come in time. Pure logic over io::Pipe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "io/pipe.h"

namespace quelvor::linkhub {

class LineEnds {
public:
    enum class Known {
        Nothing,    // no text reply has taught anything yet
        Ending,     // the device ends its replies with a line feed (for good)
        NotEnding,  // its first reply came without one, and no line feed came since
    };
    // How a text reply was completed.
    enum class Outcome {
        Whole,      // it is the reply: its line end came, or none is due
        Unended,    // the link's first reply had no line end within the grace: it is the reply,
                    // and the device is one that ends none
        TimedOut,   // a device known to end its replies sent no line end within the time-out
                    // (or the link's first reply, no text, none within the grace); the rest
                    // may still come, so the exchange fails and the link is closed
        Untrusted,  // a line feed from a device known to send none: it ends its replies after
                    // all, and this reply may hold the rest of an earlier one, so the exchange
                    // fails and the link is closed
    };

    // Seconds the first text reply of a link waits for its line end, at most its time-out.
    static constexpr double kFirstReplyGrace = 0.25;
    // A reply that grows beyond this without a line end is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;

    // Completes a text reply that is not empty, receiving at most bufSize bytes at a time;
    // timeout: the socket's time-out in seconds (none: no limit). Throws PeerClosedError when
    // the peer closes a reply whose line end is due, OSError for a reply longer than
    // kMaxTextReply.
    Outcome complete(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                     std::optional<double> timeout) {
        if (known_ == Known::Ending && reply.back() == '\n') return Outcome::Whole;
        return completeUnsure(pipe, reply, bufSize, timeout);
    }
    // Bytes left waiting on the link were dropped before a command: true when they taught that
    // the device ends its replies.
    bool dropped(std::string_view bytes);
    // The link was connected anew: no reply has been taken on it yet.
    void connected() { takenUnended_ = false; }

    Known known() const { return known_; }

private:
    // complete() of every reply but the common one: a line-ended reply of a device known to end
    // its replies.
    Outcome completeUnsure(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                           std::optional<double> timeout);

    Known known_ = Known::Nothing;
    // A reply without a line end was taken as one receive on the current connection: the rest
    // of it, if it had one, may still come on this connection.
    bool takenUnended_ = false;
};

}  // namespace quelvor::linkhub
