/*
 * Counts, for the serial link, the writes still owed a reply and decides whose each incoming reply
 * is, joining lines that the read time-out cut. A call runs beginCall, then awaitTurn to drain
 * what earlier calls are owed, then wrote for each write and ask on each read. take hands a reply
 * first to earlier calls' writes and only then to the running call's. The counts earlier_ and
 * own_, lastActivity_ and the cut line cut_ are the state these methods share; forgetOverdue
 * clears earlier_ once the horizon has passed since lastActivity_.
 */
#include "linkhub/owed_replies.h"

#include <algorithm>
#include <utility>

#include "framing/json_line.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

namespace {

// A cut line that grows beyond this (the port's longest line) is no reply: it is forgotten.
constexpr std::size_t kMaxCut = std::size_t{1} << 20;

// What the bytes are, as one line; no owner yet.
OwedReplies::Line classify(std::string_view bytes) {
    using Kind = OwedReplies::Kind;
    OwedReplies::Line line;
    framing::JsonLine json;
    try {
        json = framing::classifyJsonLine(bytes);
    } catch (const UnicodeDecodeError&) {
        line.kind = Kind::NotUtf8;
        line.raw = bytes;
        return line;
    }
    line.text = std::move(json.text);
    if (json.kind == framing::JsonLine::Kind::Empty) {
        line.kind = Kind::Blank;
    } else if (json.kind == framing::JsonLine::Kind::NotJson) {
        line.kind = Kind::Chatter;
    } else if (auto object = framing::resultObject(line.text);
               object && object->asMap().find("RetCode")) {
        line.kind = Kind::Reply;
        line.reply = std::move(*object);
        // A reply returns before raw is set, so its bytes are not kept.
        return line;
    } else {
        line.kind = Kind::Broken;
    }
    line.raw = bytes;
    return line;
}

// True when the bytes start a line of their own (a JSON object) rather than go on with one.
bool startsAnObject(std::string_view bytes) {
    const std::size_t first = bytes.find_first_not_of(" \t\r");
    // Leading spaces, tabs and CRs are skipped, so "  {" starts an object, while an empty or
    // blank-only piece does not.
    return first != std::string_view::npos && bytes[first] == '{';
}

}  // namespace

void OwedReplies::beginCall() {
    // Moves the last call's owed count into earlier_ and zeroes own_: earlier_ 1 and own_ 2 become
    // earlier_ 3 and own_ 0.
    earlier_ += std::exchange(own_, 0);
}

void OwedReplies::wrote(double now) {
    ++own_;
    lastActivity_ = std::max(lastActivity_, now);
}

OwedReplies::Owner OwedReplies::take(double now) {
    // Any reply counts as activity, even one that no write is owed.
    lastActivity_ = std::max(lastActivity_, now);
    if (earlier_ > 0) {
        --earlier_;
        return Owner::EarlierCall;
    }
    if (own_ > 0) {
        --own_;
        return Owner::ThisCall;
    }
    return Owner::NoCommand;
}

OwedReplies::Line OwedReplies::ask(std::string_view raw, double now) {
    if (raw.empty()) return Line{};
    // The rest of a cut line: the two make one reply, or the cut line is given up.
    if (!cut_.empty()) {
        // The cut part and the new bytes are tried together first; if they make no reply, raw is
        // classified on its own below and the cut line is replaced, extended or cleared.
        Line whole = classify(cut_ + std::string(raw));
        if (whole.kind == Kind::Reply) {
            cut_.clear();
            whole.owner = take(now);
            return whole;
        }
    }
    Line line = classify(raw);
    if (line.kind == Kind::Reply) {
        cut_.clear();
        line.owner = take(now);
    } else if (raw.back() == '\n') {
        cut_.clear();
    } else {
        // Cut by the read time-out: kept until the rest comes.
        cut_ = startsAnObject(raw) ? std::string(raw) : cut_ + std::string(raw);
        // Past kMaxCut the whole cut line is dropped.
        if (cut_.size() > kMaxCut) cut_.clear();
    }
    return line;
}

void OwedReplies::forgetOverdue(double now, double horizon) {
    // Nothing is forgotten while no earlier write is owed or while the horizon has not passed:
    // with a horizon of 5 and 3 seconds idle, the count stays.
    if (earlier_ == 0 || now - lastActivity_ <= horizon) return;
    log_.warning("No reply came for %d earlier command(s)", earlier_);
    // Only earlier calls' replies are forgotten; own_ is left as it is.
    earlier_ = 0;
}

void OwedReplies::drop(const Line& line) const {
    if (line.kind == Kind::Nothing) return;
    if (line.kind == Kind::Reply)
        log_.warning("Dropped a late reply: %s", support::logQuoteText(line.text));
    else
        log_.debug("Dropped unread input: %s", support::logQuoteBytes(line.raw));
}

void OwedReplies::dropWaiting(io::SerialPort& port) {
    const std::string waiting = port.dropWaitingLines();
    for (std::size_t at = 0; at < waiting.size();) {
        const std::size_t lf = waiting.find('\n', at);
        // A trailing piece with no line feed is passed on as it is, so ask keeps it as a cut line.
        const std::size_t end = lf == std::string::npos ? waiting.size() : lf + 1;
        drop(ask(std::string_view(waiting).substr(at, end - at), support::Clock::monotonic()));
        at = end;
    }
}

void OwedReplies::awaitTurn(io::SerialPort& port, double horizon) {
    dropWaiting(port);
    forgetOverdue(support::Clock::monotonic(), horizon);
    if (!owesEarlierCalls()) return;
    log_.info("Waiting for the replies owed to %d earlier command(s)", earlier_);
    // Each turn reads one line, drops it, drains what else waits and checks the horizon again, so
    // the loop ends once the owed replies came or the horizon passed.
    do {
        drop(ask(port.readline(), support::Clock::monotonic()));
        dropWaiting(port);
        forgetOverdue(support::Clock::monotonic(), horizon);
    } while (owesEarlierCalls());
}

void OwedReplies::reopened(bool restarted) {
    cut_.clear();
    // The cut line is dropped on any reopen; the owed counts are cleared only when the device
    // restarted.
    if (restarted) earlier_ = own_ = 0;
}

}  // namespace quelvor::linkhub
