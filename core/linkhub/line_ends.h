// Where a TCP device's text reply ends, and what a link learns for that from whole replies.
//
// A reply is line-ended when, after any NUL and blank (space, tab) bytes, its last byte is a CR
// or a LF. A line-ended receive is the whole reply, whatever came before: an empty line is the
// empty reply. A receive without a line end is read on, on the same connection:
//   - to its line end within the time-out, where the command (by its first word) had its last
//     two whole replies line-ended (a command not seen yet: the device's last two). When the
//     line end does not come, the call fails and the link is closed, so the late rest answers
//     nothing; that command is never read so again on this link object, so it fails a right
//     answer once at most;
//   - otherwise for the quiet gap (0.25 s with no byte, within the time-out): what came is the
//     reply. For a command that once failed so, the link is closed behind such a reply, so a
//     rest later than the gap answers nothing;
//   - at once, after two replies in a row stayed without a line end through the quiet gap, until
//     a line-ended reply comes or bytes are left over from a reply taken so.
// Only whole replies teach: line-ended ones, and those that stayed without a line end through the
// quiet gap or the time-out. A receive taken at once, one ended by the peer's close, bytes that
// are no text (their call fails, the link is closed) and binary replies teach nothing.
// A reply that ended with one byte of a CR LF or LF CR pair may have the other byte still to
// come: that byte, at the head of the next reply, is the rest of that reply.
// Pure logic over io::Pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "io/deadline.h"
#include "io/pipe.h"

namespace quelvor::linkhub {

class LineEnds {
public:
    // How a text reply was completed.
    enum class Outcome {
        Whole,             // it is the reply
        Quiet,             // it stayed without a line end through the quiet gap: it is the reply
        QuietMayHaveRest,  // as Quiet, from a command that once left a reply without its line
                           // end through the time-out: the link must be closed behind it
        Incomplete,        // a line end was due and did not come in time, or bytes that are no text
                           // stayed without one through the quiet gap: the rest may still come
        OnlyRest,          // the receive held only the rest of the reply before, and nothing came
                           // after it until the deadline given for it
    };

    // Seconds of silence after which a reply without a line end is taken as it came, at most
    // the time-out; also the wait of an extra read after an empty line.
    static constexpr double kGrace = 0.25;
    // The quiet gap within a link's time-out (none: no limit).
    static double graceOf(std::optional<double> timeout);
    // A reply that grows beyond this without completing is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;
    // Command words remembered per link object; later new words are read by the device's
    // last replies alone.
    static constexpr std::size_t kMaxCommands = 512;

    // Completes the text reply to `command` whose first receive is `reply` (not empty),
    // receiving at most bufSize bytes at a time; timeout: the socket's time-out in seconds
    // (none: no limit). Bytes at its head that belong to the reply before are moved to `rest`.
    // When nothing of this reply is left after them, the next bytes are received within the
    // time-out, or, for an extra read of an empty reply (`extraRead`), those that come within
    // the quiet gap; OnlyRest when none came, an empty reply when the peer closed. Throws
    // PeerClosedError when the peer closes a reply whose line end is due, OSError for a reply
    // longer than kMaxTextReply.
    Outcome complete(io::Pipe& pipe, std::string_view command, std::string& reply,
                     std::string& rest, std::size_t bufSize, std::optional<double> timeout,
                     bool extraRead = false) {
        if (reply.front() != owed_ && endsWithLineEndByte(reply)) {
            ended(commandOf(command), reply);  // the common reply: taken at once
            return Outcome::Whole;
        }
        return completeUnsure(pipe, command, reply, rest, bufSize, timeout, extraRead);
    }
    // Bytes left waiting on the link were dropped before a command: true when they ended the
    // taking of replies at once (they may be the rest of one taken so).
    bool dropped();
    // A reply that is no text (a number, a truth value, the rejection byte) was read.
    void otherReply() { owed_ = '\0'; }
    // The link was connected anew: no reply has been taken on it yet.
    void connected() {
        answered_ = false;
        owed_ = '\0';
    }

    // Replies without a line end are taken at once.
    bool takesAtOnce() const { return device_.run == -2; }

    // The CR or LF a reply ends with, after any NUL and blank bytes; '\0' when it ends with
    // neither (it is not line-ended).
    static char lineEnd(std::string_view reply);
    // The word a command's replies are learned by: its first, after any blanks.
    static std::string_view wordOf(std::string_view command);

private:
    // The last two whole replies: +1 or +2 line-ended in a row, -1 or -2 without a line end
    // in a row, 0 none known.
    struct Replies {
        std::int8_t run = 0;
        bool bothEnded() const { return run == 2; }
        void add(bool ended) {
            if (ended)
                run = run > 0 ? 2 : 1;
            else
                run = run < 0 ? -2 : -1;
        }
    };
    // What one command word's replies looked like.
    struct Command {
        Replies replies;
        bool leftUnended = false;  // a reply of it stayed without a line end through the time-out
    };
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view w) const {
            return std::hash<std::string_view>{}(w);
        }
    };

    static bool endsWithLineEndByte(std::string_view r) {
        return !r.empty() && (r.back() == '\n' || r.back() == '\r');
    }
    Command& commandOf(std::string_view command);
    // A whole reply of this command: line-ended or not.
    void whole(Command& c, bool ended) {
        c.replies.add(ended);
        device_.add(ended);
        answered_ = true;
    }
    void ended(Command& c, std::string_view reply) {
        whole(c, true);
        owe(reply);
    }
    // After a complete reply: the byte that may still follow it (the LF of a CR LF pair seen
    // without it, the CR of a LF CR pair).
    void owe(std::string_view reply);
    Outcome completeUnsure(io::Pipe& pipe, std::string_view command, std::string& reply,
                           std::string& rest, std::size_t bufSize, std::optional<double> timeout,
                           bool extraRead);

    std::unordered_map<std::string, Command, WordHash, std::equal_to<>> commands_;
    std::pair<const std::string, Command>* last_ = nullptr;  // the last command looked up
    Command unlisted_;  // a command beyond kMaxCommands, or of no word: read by the device's
                        // last replies
    Replies device_;
    // A reply has been taken on the current connection (so bytes left over may be its rest).
    bool answered_ = false;
    // The byte that may still follow the last reply on the current connection ('\0': none).
    char owed_ = '\0';
};

}  // namespace quelvor::linkhub
