// What a TCP link knows about how its device ends its text replies, learned from the replies
// themselves, and the completion of a text reply by that knowledge.
//
// A reply is line-ended when, after any NUL and blank (space, tab) bytes at its end, its last
// byte is a CR or a LF. A line-ended reply is complete as it is, whatever the device did before:
// an empty line is the empty reply. Only what is missing is ever waited for, on the same
// connection, and a reply whose bytes came is never asked for again:
//   - the habit (the device ends its replies, or ends none) is learned only from two replies in
//     a row that agree, so one reply that differs (a listing that ends with a line feed, a reply
//     without its line end) changes nothing; a learned habit is kept for the life of the link
//     object, reconnections included;
//   - a device known to end its replies has a reply without a line end read on to one within
//     the time-out; when it does not come, the reply is incomplete (the exchange fails, and the
//     link is closed so that the late rest answers nothing);
//   - a device known to end none has each reply taken as one receive;
//   - before the habit is known, a reply without a line end waits a short grace for one (the
//     rest of a split reply follows at once). Once a reply has stayed without one for the whole
//     grace, and while no line-ended reply has come, later replies without a line end are taken
//     at once: a device that ends none pays the grace once.
// A reply taken without a line end before the habit is known may still have a rest. Where the
// next reply holds a line end, it may begin with that rest: the link waits the grace for more
// bytes. When more come, the receive began with the rest of the reply before (the device ends
// its replies after all); this reply is what follows the rest's last line end. When none come,
// the receive is this command's reply as it came, unless the device has sent line-ended replies
// and the receive holds a line end before its end: that may end the rest, and nothing tells, so
// the exchange fails.
// A reply that ended with one byte of a CR LF or LF CR pair may have the other byte still to
// come: that byte, at the head of the next reply, is the rest of that reply.
// Binary replies (numbers, truth values, the rejection byte) carry no line end and teach
// nothing; nor does a peer that closes the link, nor bytes that are no text (not UTF-8), whose
// rest may still come. Pure logic over io::Pipe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "io/deadline.h"
#include "io/pipe.h"

namespace quelvor::linkhub {

class LineEnds {
public:
    enum class Habit {
        Unknown,    // no two replies in a row have agreed yet
        Ending,     // the device ends its replies
        NotEnding,  // the device ends none
    };
    // How a text reply was completed.
    enum class Outcome {
        Whole,       // it is the reply: it is complete, or no line end is due
        Unended,     // it stayed without a line end for the whole grace: it is the reply
        Incomplete,  // a line end was due and did not come in time (or the bytes, no text,
                     // stayed without one for the grace): the rest may still come
        OnlyRest,    // the receive held only the rest of the reply before, and nothing came
                     // after it until the deadline given for it
        Unclear,     // the receive may begin with the rest of the reply taken before, and no
                     // byte tells where this reply begins
    };

    // Seconds a reply without a line end waits for one while the habit is unknown, at most the
    // time-out; also the wait for more bytes after a reply that may begin with an earlier rest.
    static constexpr double kGrace = 0.25;
    // The grace within a link's time-out (none: no limit).
    static double graceOf(std::optional<double> timeout);
    // A reply that grows beyond this without completing is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;

    // Completes a text reply whose first receive is `reply` (not empty), receiving at most
    // bufSize bytes at a time; timeout: the socket's time-out in seconds (none: no limit).
    // Bytes at its head that belong to the reply before are moved to `rest`. When nothing of
    // this reply is left after them, the next bytes are received within the time-out, or, for
    // an extra read of an empty reply (`extraRead`), those that come within the grace; OnlyRest
    // when none came, an empty reply when the peer closed. Throws PeerClosedError when the peer
    // closes a reply whose line end is due, OSError for a reply longer than kMaxTextReply.
    Outcome complete(io::Pipe& pipe, std::string& reply, std::string& rest, std::size_t bufSize,
                     std::optional<double> timeout, bool extraRead = false) {
        if (wholeAsItCame(reply)) return Outcome::Whole;
        return completeUnsure(pipe, reply, rest, bufSize, timeout, extraRead);
    }
    // The common reply, which complete() takes at once: a device known to end its replies, and
    // a receive that ends with a line-end byte and does not begin with the rest of the one
    // before. False for every other.
    bool wholeAsItCame(std::string_view reply) {
        if (habit_ != Habit::Ending || reply.front() == owed_ || !endsWithLineEndByte(reply))
            return false;
        const std::size_t n = reply.size();
        if (n >= 2 && reply[n - 1] == '\n' && reply[n - 2] == '\r')
            owed_ = '\0';  // a CR LF pair: nothing can follow
        else
            owe(reply);
        return true;
    }
    // Bytes left waiting on the link were dropped before a command: true when they showed that
    // the device ends its replies after all (the line-ended rest of a reply taken without one).
    bool dropped(std::string_view bytes);
    // A reply that is no text (a number, a truth value, the rejection byte) was read.
    void otherReply() { owed_ = '\0'; }
    // The link was connected anew: no reply has been taken on it yet.
    void connected() {
        pending_ = false;
        owed_ = '\0';
    }

    Habit habit() const { return habit_; }
    // A reply stayed without a line end for the whole grace on this link object.
    bool tookUnended() const { return graced_; }

    // The CR or LF a reply ends with, after any NUL and blank bytes; '\0' when it ends with
    // neither (it is not line-ended).
    static char lineEnd(std::string_view reply);

private:
    static bool endsWithLineEndByte(std::string_view r) {
        return !r.empty() && (r.back() == '\n' || r.back() == '\r');
    }
    // After a complete reply: the byte that may still follow it (the LF of a CR LF pair seen
    // without it, the CR of a LF CR pair).
    void owe(std::string_view reply);
    Outcome completeUnsure(io::Pipe& pipe, std::string& reply, std::string& rest,
                           std::size_t bufSize, std::optional<double> timeout, bool extraRead);
    Outcome completeUnknown(io::Pipe& pipe, std::string& reply, std::string& rest,
                            std::size_t bufSize, std::optional<double> timeout);
    // A receive that may begin with the rest of the reply taken before, after which nothing
    // came for the grace.
    Outcome takeAsItCame(std::string_view reply);
    // A reply of a device that ends its replies: read on to its line end within the time-out.
    Outcome completeEnding(io::Pipe& pipe, std::string& reply, std::size_t bufSize,
                           std::optional<double> timeout);
    // Records one reply of the device whose wholeness is known: line-ended or not.
    void observe(bool ended);
    void endsAfterAll() {
        habit_ = Habit::Ending;
        pending_ = false;
    }

    Habit habit_ = Habit::Unknown;
    // The last replies known whole agree on this many in a row (0: none known yet), ended or
    // not as lastEnded_.
    int run_ = 0;
    bool lastEnded_ = false;
    // A reply stayed without a line end for the whole grace on this link object.
    bool graced_ = false;
    // A line-ended reply has come on this link object.
    bool seenEnded_ = false;
    // A reply taken without a line end on the current connection, whose rest may still come.
    bool pending_ = false;
    // The byte that may still follow the last reply on the current connection ('\0': none).
    char owed_ = '\0';
};

}  // namespace quelvor::linkhub
