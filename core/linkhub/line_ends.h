// Where a TCP device's text reply ends, and what a link learns for that, command key by command
// key.
//
// A reply is line-ended when, after any NUL and blank (space, tab) bytes, its last byte is a CR
// or a LF: a line-ended receive is the whole reply. An empty line is the empty reply unless text
// follows within the quiet gap (the exchange's extra reads). A reply that ended with one byte of a
// CR LF or LF CR pair may have the other byte still to come: that byte, at the head of the next
// reply, is the rest of that reply.
//
// A receive without a line end is read by its command's key:
//   - The key is the command's text before its first digit, '=', ',' or line end (CR or LF), at
//     most its first 32 bytes, trailing blanks (space, tab) dropped: "SET=5" and "SET=6" share
//     "SET", "get a" and "get b" differ. A link object keeps at most 512 keys, across its
//     reconnections; the least recently used is dropped first, and is then never seen again.
//   - A key that has had a line-ended reply on the link object is read on to its line end within
//     the time-out, not by the quiet gap nor taken at once, until two of its calls in a row fail
//     (below). When the line end does not come in time (or the peer closes first), the call fails
//     and the link is closed, so the late rest answers nothing.
//   - A key that has not is read on until no byte comes for the quiet gap (0.25 s, at most the
//     time-out), and what came is its reply; the link is closed behind every reply taken so, so
//     a rest later than the gap answers no other call. A reply the peer's close ends is taken as
//     it came. Bytes still coming at the time-out are no reply: the call fails and the link is
//     closed. After the key's last two replies were taken so, its replies without a line end are
//     taken at once (one receive), until bytes are left over before a command (they reset every
//     key's count) or a line-ended reply of it comes. Bytes waiting on a new connection before
//     any reply was taken on it (a greeting) cannot be the rest of a reply taken at once, which
//     came on another connection: they reset nothing.
//   - A key never seen is read on to its line end where the device's last two whole replies
//     ended, else for the quiet gap.
//   - Failures change a key's reading only in pairs. A call whose line end was due and did not
//     come (bytes came, then the time-out or the peer's close) changes nothing the first time.
//     After two calls of a key in a row failed so, with no whole reply of it between them, a key
//     read to its line end because it ended loses that mark and is read as a key never seen; a
//     key never seen, or read as one, is read for the quiet gap: a key that ended is read by the
//     gap after its second failure in a row where the device's last two whole replies did not
//     both end, else after its fourth, until a line-ended reply of it comes. Any whole reply of
//     the key resets its count; a time-out with no byte at all teaches nothing. So a stray line
//     end (a duplicated reply, another command's late line) costs a key whose replies end none at
//     most four failures, not the rest of the link's life.
// Only whole replies teach: line-ended ones (an empty line once it is the reply) and those quiet
// through a whole gap, whatever their bytes: one that is no UTF-8 teaches as any other, and its
// call then fails to decode. A receive taken at once and a reply ended by the peer's close teach
// nothing. Numbers and truth values are one receive and teach nothing.
// Pure logic over io::Pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    LineEnds() = default;
    // Moved, never copied: a copy's recent keys would point into the original's table. A move
    // takes the table's nodes with the recent pair that points into them, and leaves the source
    // as a new one.
    LineEnds(const LineEnds&) = delete;
    LineEnds& operator=(const LineEnds&) = delete;
    LineEnds(LineEnds&& other) noexcept { takeFrom(other); }
    LineEnds& operator=(LineEnds&& other) noexcept {
        if (this != &other) takeFrom(other);
        return *this;
    }

    // How a text reply was completed.
    enum class Outcome {
        Whole,       // it is the reply
        Quiet,       // it stayed without a line end through the quiet gap: it is the reply, and
                     // the link must be closed behind it
        Incomplete,  // no reply: a line end was due and did not come in time, or bytes kept
                     // coming up to the time-out
        OnlyRest,    // the receive held only the rest of the reply before, and nothing came
                     // after it until the deadline given for it
    };

    // Seconds with no byte after which a reply without a line end is taken as it came, at most
    // the time-out; also the wait of an extra read after an empty line.
    static constexpr double kQuietGap = 0.25;
    // The quiet gap within a link's time-out (none: no limit).
    static double gapOf(std::optional<double> timeout);
    // A reply that grows beyond this is no reply (a failure of the link).
    static constexpr std::size_t kMaxTextReply = std::size_t{1} << 20;
    // Keys remembered per link object, and the bytes of a command a key is taken from at most.
    static constexpr std::size_t kMaxKeys = 512;
    static constexpr std::size_t kMaxKeyBytes = 32;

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
        if (takeWhole(command, reply)) return Outcome::Whole;
        return completeUnsure(pipe, command, reply, rest, bufSize, timeout, extraRead);
    }
    // The common reply, taken at once: line-ended, no empty line, nothing of the reply before
    // at its head. True when `reply` (not empty) is one, with what it teaches taken; false when
    // completeUnsure has to decide.
    bool takeWhole(std::string_view command, std::string_view reply);
    // complete() of a reply that takeWhole did not take: a caller that asks takeWhole first
    // sets up the rest of the completion only for such a reply.
    Outcome completeUnsure(io::Pipe& pipe, std::string_view command, std::string& reply,
                           std::string& rest, std::size_t bufSize, std::optional<double> timeout,
                           bool extraRead);
    // The exchange of `command` ended with the empty reply: an empty line it completed teaches
    // that the key's replies end.
    void emptyReplyTaken(std::string_view command);
    // Bytes left waiting on the link were dropped before a command: true when they reset the
    // keys' counts of replies taken after a quiet gap (they may be the rest of one taken at once).
    bool dropped();
    // A reply that is no text (a number, a truth value, the rejection byte) was read.
    void otherReply() {
        answered_ = true;
        owed_ = '\0';
        blank_ = false;
    }
    // The link was connected anew: no reply has been taken on it yet.
    void connected() {
        answered_ = false;
        owed_ = '\0';
        blank_ = false;
    }

    // The key a command's replies are learned by.
    static std::string_view keyOf(std::string_view command);
    // Whether `key` (a key as keyOf gives it) is the key of `command`; cheaper than keyOf where
    // it is: the command starts with the key, and after any blanks comes the key's end. What
    // follows the key and the key's last byte are looked at first, where most other commands
    // differ.
    static bool isKeyOf(std::string_view key, std::string_view command) {
        const std::size_t n = key.size();
        if (command.size() < n) return false;
        if (n == 0) return keyEndsAt(command, 0);
        return command[n - 1] == key[n - 1] && keyEndsAt(command, n) &&
               sameBytes(key.data(), command.data(), n - 1);
    }
    // The CR or LF a reply ends with, after any NUL and blank bytes; '\0' when it ends with
    // neither (it is not line-ended).
    static char lineEnd(std::string_view reply);

    // What is known of a command's key, without using it (for tests and diagnostics). NeverSeen
    // also for a key read as one: no whole reply since it was made or lost its line-end mark.
    enum class Reading { NeverSeen, ToLineEnd, QuietGap, AtOnce };
    Reading readingOf(std::string_view command) const;
    std::size_t keyCount() const { return keys_.size(); }

private:
    // What one key's whole replies showed.
    struct Key {
        std::uint64_t used = 0;  // when it left the recent pair (the keys' clock)
        std::uint64_t era = 0;   // the era its quiet count belongs to
        std::uint8_t quiet = 0;  // its last whole replies in a row taken after the gap (up to 2)
        std::uint8_t fails = 0;  // its calls in a row whose due line end did not come (up to 1)
        bool ended = false;      // it has had a line-ended reply
        bool fresh = true;       // read as a key never seen: no whole reply of it yet
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const {
            return std::hash<std::string_view>{}(k);
        }
    };
    using Keys = std::unordered_map<std::string, Key, KeyHash, std::equal_to<>>;

    static bool endsWithLineEndByte(std::string_view r) {
        return !r.empty() && (r.back() == '\n' || r.back() == '\r');
    }
    // The bytes a command's key ends before: a digit, '=', ',' and the line ends.
    static bool endsKey(char c) {
        return static_cast<unsigned char>(c - '0') < 10 || c == '=' || c == ',' || c == '\r' ||
               c == '\n';
    }
    // Whether a key of a command may end before its byte i: blanks from there, then a byte that
    // ends keys, the command's end or the most bytes a key is taken from.
    static bool keyEndsAt(std::string_view command, std::size_t i) {
        if (i == command.size() || i == kMaxKeyBytes || endsKey(command[i])) return true;
        while (i < command.size() && i < kMaxKeyBytes && (command[i] == ' ' || command[i] == '\t'))
            ++i;
        return i == command.size() || i == kMaxKeyBytes || endsKey(command[i]);
    }
    // Whether the n bytes at a and at b are the same (n at most a key's bytes): eight at a time.
    static bool sameBytes(const char* a, const char* b, std::size_t n) {
        if (n < 8) {
            for (std::size_t i = 0; i < n; ++i)
                if (a[i] != b[i]) return false;
            return true;
        }
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(a + i) != word(b + i)) return false;
        return word(a + n - 8) == word(b + n - 8);
    }
    static std::uint64_t word(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    // A byte of an empty line: a line end, NUL or blank.
    static bool isSpaceByte(char c) {
        return c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t';
    }
    // The key of a command, made the most recently used. A command of either of the last two
    // keys looked up costs a compare of the key's bytes; nothing is written but the pair's order.
    Key& keyFor(std::string_view command);
    // The key of a command that is neither of the recent pair.
    Key& keyFromTable(std::string_view command);
    void dropLeastRecent();
    bool takesAtOnce(const Key& k) const { return k.era == era_ && k.quiet >= 2; }
    bool deviceEnds() const { return known_ == 2 && history_ == 3; }
    // A whole reply of this key: line-ended or quiet through the gap.
    void whole(Key& k, bool ended) {
        history_ = static_cast<std::uint8_t>(((history_ << 1) | (ended ? 1 : 0)) & 3);
        if (known_ < 2) ++known_;
        k.fails = 0;
        k.fresh = false;
        if (ended) {
            k.ended = true;
            return;
        }
        if (k.era != era_) {
            k.era = era_;
            k.quiet = 0;
        }
        if (k.quiet < 2) ++k.quiet;
        quietCounted_ = true;
    }
    // A call of this key whose due line end did not come: the second in a row changes how the
    // key is read.
    void lineEndMissed(Key& k);
    Outcome lineEnded(Key& k, std::string_view reply);
    void takeFrom(LineEnds& other) noexcept;
    // After a complete reply: the byte that may still follow it (the LF of a CR LF pair seen
    // without it, the CR of a LF CR pair).
    void owe(std::string_view reply);

    Keys keys_;
    // The last two keys looked up, the last first: a script often sends one command again, or
    // two in turn (a selection and its data). They are the most recently used; every other key
    // was used last before it left this pair, so its stamp of that moment orders it.
    Keys::value_type* recent_[2] = {nullptr, nullptr};
    std::uint64_t clock_ = 0;  // counts the keys that left the recent pair
    // Bytes left over end an era: a quiet count of an earlier era is none.
    std::uint64_t era_ = 0;
    bool quietCounted_ = false;  // a key has a quiet count in this era
    // The device's last two whole replies, the last in bit 0 (1: line-ended); known_ of them.
    std::uint8_t history_ = 0;
    std::uint8_t known_ = 0;
    // A reply has been taken on the current connection (so bytes left over may be its rest).
    bool answered_ = false;
    // The last receive was an empty line, which is the reply unless text follows.
    bool blank_ = false;
    // The byte that may still follow the last reply on the current connection ('\0': none).
    char owed_ = '\0';
};

}  // namespace quelvor::linkhub
