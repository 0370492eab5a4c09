// The reply matching of the serial link: what each line from the device is, which command it
// answers, and when a command may be written.
//
// A serial device answers each command it takes with one JSON result line, in the order of the
// commands; the replies carry no command id. A device may also leave a command unanswered (busy,
// restarting), answer late, send lines that are no replies (boot chatter, a ready line, empty
// lines, bytes that are not UTF-8), or pause inside a line for longer than the read time-out. A
// reply that is late cannot be told from one that never comes, so each reply is kept with its
// command by these rules:
//
// - Only a JSON object with "RetCode" is a reply. Chatter, empty lines, bytes that are not UTF-8
//   and brace lines that do not parse are none: the command such a line may have stood for stays
//   owed a reply. Owing one reply too many costs a wait; owing one too few would hand a reply to
//   the wrong command.
// - A line that the read time-out cut is kept, and the bytes after it complete it: a reply cut
//   across the time-out counts once, whole.
// - Every write is owed a reply; each reply goes to the oldest write still owed one.
// - A command that wants a reply is written only once no earlier call's write is owed one; until
//   then the link reads and drops what comes. Every reply after the write is then the command's
//   own: the tries of one call write the same command, so a reply to any of them answers the
//   call. A command that wants no reply is written at once, and owed its reply all the same.
// - The wait ends when the owed replies came, or when neither a write went out nor a reply came
//   for the horizon: a device answers within it or not at all. A device that skipped a command
//   (busy, or a reply that came garbled) costs the next reading that wait, never a wrong answer.
// - A device restarted through DTR owes nothing; a port opened anew without a restart keeps the
//   count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "io/serial_port.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::linkhub {

class OwedReplies {
public:
    // What a read gave.
    enum class Kind {
        Nothing,  // the read time-out passed and no byte came
        Blank,    // white space only: neither a reply nor silence
        Chatter,  // text that does not begin with "{" (boot output, a ready line, a debug line)
        NotUtf8,  // bytes that are not UTF-8
        Broken,   // begins with "{" and is no result object (no JSON object, no "RetCode")
        Reply,    // a JSON result object
    };
    // Whose reply a line is.
    enum class Owner {
        ThisCall,     // a write of the running call
        EarlierCall,  // a write of a call that ended: the reply is dropped
        NoCommand,    // no write is owed a reply
    };
    struct Line {
        Kind kind = Kind::Nothing;
        std::string raw;                 // the bytes (not kept for a reply)
        std::string text;                // as UTF-8, stripped at both ends (empty when not UTF-8)
        support::Value reply;            // Reply: the result object
        Owner owner = Owner::NoCommand;  // Reply only
    };

    explicit OwedReplies(const support::Logger& log) : log_(log) {}

    // A new call: the replies owed to the last call's writes are now an earlier call's.
    void beginCall();
    // Drops the lines already waiting: none of them answers the command about to be written
    // (the replies among them count for the writes owed them). Bytes after the last line feed,
    // should the port hand any back, are a line still coming: kept as a cut line.
    void dropWaiting(io::SerialPort& port);
    // Before a command is written: drops what waits and, while an earlier call is still owed a
    // reply, reads and drops what comes, until the owed replies came or the horizon (seconds on
    // the scaled clock) passed without a write or a reply.
    void awaitTurn(io::SerialPort& port, double horizon);
    // Forgets (and logs) the replies owed to earlier calls once the horizon passed since the last
    // write or reply: the device answers within it or never.
    void forgetOverdue(double now, double horizon);
    // True while a write of a call that ended is still owed a reply.
    bool owesEarlierCalls() const { return earlier_ > 0; }
    // The running call wrote its command at `now` (seconds on the monotonic clock).
    void wrote(double now);
    // What a read gave; a reply is given to the write owed it.
    Line ask(std::string_view raw, double now);
    // Logs a line that answers no running command (a reply owed to another, chatter).
    void drop(const Line& line) const;
    // The port was opened anew; `restarted`: with the device's reset, so nothing is owed.
    void reopened(bool restarted);

    // Writes still owed a reply.
    std::size_t size() const { return earlier_ + own_; }

private:
    // The write a reply goes to.
    Owner take(double now);

    const support::Logger& log_;
    std::size_t earlier_ = 0;  // owed to writes of calls that ended
    std::size_t own_ = 0;      // owed to writes of the running call
    double lastActivity_ = 0;  // the last write or reply
    std::string cut_;          // a line the read time-out cut, waiting for its rest
};

}  // namespace quelvor::linkhub
