// What a TCP link knows about how its device ends its text replies, learned from the replies
// themselves, and the completion of a text reply by that knowledge.
//
// A reply is line-ended when, after any NUL and blank (space, tab) bytes at its end, its last
// byte is a CR or a LF: that byte is the device's habit. Only a line-ended reply teaches that a
// device ends its replies; a line end inside a reply teaches nothing. Every reply that arrives
// whole in one receive is read as it came, whatever the line end; a reply cut into segments is
// read on to its end where the link knows that its device ends its replies:
//   - the first text reply of a link, before anything is known, waits a short grace for its
//     line end (the rest of a split reply follows at once). A line-ended reply teaches the
//     habit; one that is not line-ended within the grace teaches that the device ends none, and
//     is taken as it is;
//   - a device known to end its replies keeps that for the life of the link object,
//     reconnections included. A reply of it is complete when it ends with the habit byte, or
//     with a CR LF or LF CR pair (so a first reply seen cut between its CR and its LF cannot
//     make later whole replies wait); otherwise it is read on within the time-out. One that
//     does not complete in time is a time-out of the exchange (the link is closed, so its late
//     rest answers nothing); if it ended with the other line-end byte, that byte becomes the
//     habit, since nothing followed it for the whole time-out;
//   - a device known to end none has each reply taken as one receive. Where a reply was
//     already taken so on the same connection, a later reply there may hold the rest of that
//     one and is not trusted: a line-ended one shows that the device ends its replies after
//     all (its habit is learned); one with a line end only inside it teaches nothing, and the
//     link goes back to knowing nothing (the next reply, on a new connection, gets the grace
//     again). Bytes dropped before a command teach the habit in the same case, when they are
//     line-ended. Bytes that come on a new connection before its first command (a greeting)
//     cannot be the rest of a reply taken on an earlier one: they teach nothing.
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
        Ending,     // the device ends its replies, with habit() (for good)
        NotEnding,  // a reply came without a line end, and no line-ended one came since
    };
    // How a text reply was completed.
    enum class Outcome {
        Whole,      // it is the reply: it is complete, or no line end is due
        Unended,    // the link's first reply was not line-ended within the grace: it is the
                    // reply, and the device is one that ends none
        TimedOut,   // a device known to end its replies did not complete one within the
                    // time-out (or the link's first reply, no text, within the grace); the rest
                    // may still come, so the exchange fails and the link is closed
        Untrusted,  // a line end after a reply taken as one receive on this connection: this
                    // reply may hold the rest of that one, so the exchange fails and the link
                    // is closed. known() tells whether it showed the device's habit (Ending)
                    // or only held a line end inside (Nothing)
    };

    // Seconds the first text reply of a link waits for its line end, at most its time-out.
    static constexpr double kFirstReplyGrace = 0.25;
    // A reply that grows beyond this without completing is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;

    // Completes a text reply that is not empty, receiving at most bufSize bytes at a time;
    // timeout: the socket's time-out in seconds (none: no limit). Throws PeerClosedError when
    // the peer closes a reply whose line end is due, OSError for a reply longer than
    // kMaxTextReply.
    Outcome complete(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                     std::optional<double> timeout) {
        if (known_ == Known::Ending && reply.back() == habit_) return Outcome::Whole;
        return completeUnsure(pipe, reply, bufSize, timeout);
    }
    // Bytes left waiting on the link were dropped before a command: true when they taught that
    // the device ends its replies.
    bool dropped(std::string_view bytes);
    // The link was connected anew: no reply has been taken on it yet.
    void connected() { takenUnended_ = false; }

    Known known() const { return known_; }
    // The byte the device's replies end with ('\n' or '\r'); '\0' unless known() is Ending.
    char habit() const { return habit_; }

    // The CR or LF a reply ends with, after any NUL and blank bytes; '\0' when it ends with
    // neither (it is not line-ended).
    static char lineEnd(std::string_view reply);

private:
    // complete() of every reply but the common one: a reply of a device known to end its
    // replies whose last byte is the habit.
    Outcome completeUnsure(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                           std::optional<double> timeout);
    Outcome completeFirst(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                          std::optional<double> timeout);
    Outcome completeEnding(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                           std::optional<double> timeout);
    Outcome takeNotEnding(std::string_view reply);
    void learn(char end) {
        known_ = Known::Ending;
        habit_ = end;
    }

    Known known_ = Known::Nothing;
    char habit_ = '\0';
    // A reply without a line end was taken as one receive on the current connection: the rest
    // of it, if it had one, may still come on this connection.
    bool takenUnended_ = false;
};

}  // namespace quelvor::linkhub
