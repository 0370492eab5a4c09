// The replies a serial device still owes, so that each reply line answers its own command.
//
// A serial device answers every command with one JSON result line, in the order of the
// commands, and its replies carry no command id. Every write of a command is recorded here, tagged
// with the call (one sendCmd) that wrote it; every reply line the link reads is given to the
// oldest write still waiting for one. A reply owed to a write of an earlier call came after that
// call had given up: it is dropped, never taken for a later command's. A reply owed to an earlier
// try of the current call answers the current call (it is the same command).
//
// A device may also leave a command unanswered (it was busy restarting, or it ignores the
// command); its write would then take the reply of a later one. Two things undo that: a write
// expires after a horizon far beyond any time-out, and a call that dropped a reply as an earlier
// call's and then heard nothing more for a whole read time-out takes that reply as its own (a
// late device answers the commands queued behind the late one right after it; a device that
// skipped a command has nothing more to say) and forgets the earlier calls' writes. Pure
// bookkeeping: no port, no clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace quelvor::linkhub {

class OwedReplies {
public:
    // Whose reply a line is.
    enum class Owner {
        ThisCall,     // a write of the calling sendCmd, or nothing was owed at all
        EarlierCall,  // a write of an earlier call: the reply is to be dropped
    };

    // At most this many writes are remembered; beyond it the oldest is forgotten.
    static constexpr std::size_t kMaxOwed = 256;

    // A new call: its id, greater than every earlier one.
    std::uint64_t beginCall() { return ++lastCall_; }
    // The call wrote its command at `now` (seconds on any monotonic clock).
    void wrote(std::uint64_t call, double now);
    // A reply line came at `now`: the oldest write still owed a reply takes it. Writes older
    // than `horizon` seconds are forgotten first (expired() counts them).
    Owner attribute(std::uint64_t call, double now, double horizon);
    // The call takes a reply it had dropped as an earlier call's: every earlier call's write is
    // forgotten, and one write of this call is answered.
    void takeDropped(std::uint64_t call);
    // Nothing is owed any more (the port was opened anew).
    void clear() { owed_.clear(); }

    std::size_t size() const { return owed_.size(); }
    // Writes forgotten unanswered (expired, or beyond kMaxOwed) since the last call of this.
    std::size_t takeExpired();

private:
    struct Write {
        std::uint64_t call;
        double at;
    };
    std::deque<Write> owed_;
    std::uint64_t lastCall_ = 0;
    std::size_t expired_ = 0;
};

}  // namespace quelvor::linkhub
