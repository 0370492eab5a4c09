/*
 * Implements the logging support behind Logger: a process-wide sink slot (stderr by default) that
 * is read and replaced atomically, and a log epoch and lasting-condition hook that let each Logger
 * reuse its sink's enabled answers. It also converts exceptions into LogException and implements
 * the package's log form, which escapes control characters in outside text but keeps the package's
 * own marked line breaks and tabs. A Logger formats a record only when its level is enabled, then
 * hands it to whatever sink is current. LogBatch gathers records and hands them over in one call.
 * The configuration loaders are hooks the host installs; calling one before it is installed throws
 * RuntimeError.
 */
#include "support/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <optional>

#include "support/blocking.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {

// The default sink: WARNING and above, one line per record. The mutex keeps records written from
// several threads from interleaving.
class StderrSink : public LogSink {
public:
    bool isEnabledFor(std::string_view, LogLevel level) override {
        return level >= LogLevel::WARNING;
    }
    bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) override {
        // The threshold never changes, so the answer can be kept until the epoch changes.
        lasting = kLastsForTheEpoch;  // a fixed threshold
        return isEnabledFor(logger, level);
    }
    // In the package's log form: the message's own line breaks kept, every other control
    // character escaped, the exception's text as well.
    void emit(const LogRecord& r) override {
        // Escaping is done before the lock is taken, so only the writes are serialized.
        const std::string message = escapeLogMessage(r.message, r.layout);
        std::lock_guard lock(mutex_);
        // The logger name is printed with a precision because a string_view need not be
        // null-terminated. The level appears as its number, for example "[30]".
        std::fprintf(stderr, "%.*s [%d] %s\n", static_cast<int>(r.logger.size()), r.logger.data(),
                     static_cast<int>(r.level), message.c_str());
        if (r.exception)
            std::fprintf(stderr, "  %s\n", escapeLogText(r.exception->message).c_str());
    }

private:
    std::mutex mutex_;
};

// Loggers store epoch + 1 in their slots, so an all-zero slot never matches the current epoch,
// including epoch 0.
std::atomic<std::uint64_t> g_logEpoch{0};
std::atomic<LastingConditionCheck> g_lastingCheck{nullptr};

std::atomic<std::shared_ptr<LogSink>>& sinkSlot() {
    // The slot is a function-local static, so the default sink exists at first use whatever the
    // order of static initialization.
    static std::atomic<std::shared_ptr<LogSink>> slot{std::make_shared<StderrSink>()};
    return slot;
}

}  // namespace

LogException LogException::from(const Error& e) {
    // errnum stays 0 and detail stays null unless one of the casts below finds more.
    LogException x{e.kind(), e.what(), 0, nullptr};
    if (auto* os = dynamic_cast<const OSError*>(&e)) x.errnum = os->errnum();
    // The codec errors are copied whole, so the positions and reason outlive the thrown object.
    if (auto* ue = dynamic_cast<const UnicodeEncodeError*>(&e))
        x.detail = std::make_shared<UnicodeEncodeError>(*ue);
    else if (auto* ud = dynamic_cast<const UnicodeDecodeError*>(&e))
        x.detail = std::make_shared<UnicodeDecodeError>(*ud);
    return x;
}

LogException LogException::from(const std::exception& e) {
    // The checks run in order: a package Error first, then a library file failure, then bad_alloc,
    // and anything else becomes a plain Exception carrying its text.
    if (auto* err = dynamic_cast<const Error*>(&e)) return from(*err);
    // The library's own failures as Python's: a failed call on a file, no memory.
    if (std::optional<OSError> os = osErrorOf(e)) return from(*os);
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return LogException{PyErrorKind::MemoryError, {}, 0, nullptr};
    return LogException{PyErrorKind::Exception, scriptText(e), 0, nullptr};
}

namespace {
std::atomic<LogConfigLoader> g_configLoader{nullptr};
std::atomic<LogConfigLoader> g_handlerAdder{nullptr};
}  // namespace

void setLogHandlerAdder(LogConfigLoader adder) {
    g_handlerAdder.store(adder);
}

void addLogHandlers(const std::string& jsonText) {
    LogConfigLoader adder = g_handlerAdder.load();
    // The adder and the file loader are separate hooks; each throws when unset.
    if (!adder) throw RuntimeError("no logging configuration loader is installed");
    adder(jsonText);
}

void setLogConfigLoader(LogConfigLoader loader) {
    g_configLoader.store(loader);
}

void applyLogConfigFile(const std::string& path) {
    LogConfigLoader loader = g_configLoader.load();
    if (!loader) throw RuntimeError("no logging configuration loader is installed");
    loader(path);
}

void setLogSink(std::shared_ptr<LogSink> sink) {
    sinkSlot().store(std::move(sink));
    // Advancing the epoch makes every Logger drop the answers it kept from the previous sink.
    advanceLogEpoch();
}

std::uint64_t logEpoch() {
    return g_logEpoch.load(std::memory_order_acquire);
}

void advanceLogEpoch() {
    g_logEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void setLastingConditionCheck(LastingConditionCheck check) {
    g_lastingCheck.store(check);
    advanceLogEpoch();
}

bool lastingConditionHolds(std::uint32_t condition) {
    const LastingConditionCheck check = g_lastingCheck.load(std::memory_order_acquire);
    // With no check installed, no condition holds, so only kLastsForTheEpoch answers are reused.
    return check && check(condition);
}

bool Logger::ask(LogLevel level, std::size_t slot, std::uint64_t epoch) const {
    // The epoch was read before the sink is asked: a change meanwhile leaves the kept answer
    // marked with an epoch that is already over. Answer, condition and epoch are one word, so
    // that a reader never pairs one answer with another's condition.
    std::uint32_t lasting = LogSink::kLastsNot;
    const bool on = logSink()->isEnabledFor(name_, level, lasting);
    // The answer is kept only when it lasts, its condition fits in 16 bits and the level has a
    // slot. For example, epoch 3 with lasting 1 and "on" stores (4 << 17) | (1 << 1) | 1 = 524291.
    if (lasting != LogSink::kLastsNot && lasting <= LogSink::kMaxLastingCondition &&
        slot < kLevelSlots)
        known_[slot].store(((epoch + 1) << kEpochShift) |
                               (static_cast<std::uint64_t>(lasting) << 1) | (on ? 1 : 0),
                           std::memory_order_release);
    return on;
}

std::shared_ptr<LogSink> logSink() {
    return sinkSlot().load();
}

std::string Logger::formatArgs(std::string_view fmt, const List& args) {
    // Every text put into a record is bounded: a device's reply or any other outside text that
    // reaches a record through an argument makes no line longer than a few KiB. The pieces the
    // quote helpers made are within the bound, and kept as they are.
    return percentFormat(fmt, args, [](std::string& piece) {
        // A piece longer than 4096 bytes is replaced by its first 512 bytes, escaped, plus the
        // length note. Pieces already quoted by the helpers are shorter and pass unchanged.
        if (piece.size() > kLogArgumentWhole) piece = logQuoteText(piece);
    });
}

void Logger::emit(LogLevel level, const LogFormat& fmt, std::string message,
                  const LogException* exc) const {
    // No layout is given, so the package's handlers escape the whole message.
    LogRecord record{name_, level, std::move(message), exc, fmt.location};
    logSink()->emit(record);
}

void Logger::emitInterruptible(LogLevel level, const LogFormat& fmt, std::string message) const {
    LogStop stop;
    // A single record goes through emitUntil so that a handler's interruption is reported through
    // stop and not re-requested.
    logSink()->emitUntil({LogRecord{name_, level, std::move(message), nullptr, fmt.location}},
                         stop);
    if (stop.interrupted()) throw Interrupted{};
}

void Logger::log(LogLevel level, const LogLines& lines, const LogException* exc) const {
    if (!isEnabledFor(level)) return;
    LogRecord record{name_, level, lines.message(), exc, lines.location(), lines.layout()};
    logSink()->emit(record);
}

LogLines& LogLines::operator<<(const LogLines& more) {
    const std::string_view text = more.message_;
    std::size_t from = 0;
    for (const LogLayout& b : more.layout_) {
        *this << text.substr(from, b.at - from);
        own(text.substr(b.at, b.length));
        from = b.at + b.length;
    }
    return *this << text.substr(from);
}

LogLines LogLines::ownText(std::string_view text, std::source_location loc) {
    LogLines lines(loc);
    std::size_t from = 0;
    for (std::size_t at = text.find_first_of("\r\n\t"); at != std::string_view::npos;
         at = text.find_first_of("\r\n\t", from)) {
        // "\r\n" is taken as one break of two bytes. For example, "a\r\nb\tc" is marked at 1 with
        // length 2 and at 4 with length 1.
        const std::size_t length = text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        lines << text.substr(from, at - from);
        lines.own(text.substr(at, length));
        from = at + length;
    }
    return lines << text.substr(from);
}

namespace {

// The escape of one code point of the package's log form, or nothing for one kept as it is.
bool appendLogEscape(std::string& out, char32_t cp) {
    constexpr char kHex[] = "0123456789abcdef";
    if (cp == '\t' || cp == '\n' || cp == '\r') {
        out += cp == '\t' ? "\\t" : cp == '\n' ? "\\n" : "\\r";
    } else if (cp < 0x20 || (cp >= 0x80 && cp <= 0x9F)) {
        out += "\\x";
        out.push_back(kHex[cp >> 4]);
        out.push_back(kHex[cp & 0xF]);
    } else if (cp == 0x2028 || cp == 0x2029) {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
        return false;
    }
    return true;
}

// The length of the UTF-8 unit at text[i] (a lone surrogate's three-byte form counts as one),
// with its code point; 0 for a byte that is no part of one.
std::size_t unitAt(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes C0, C1 and F5 to FF are rejected. The E0, F0 and F4 bounds on the second byte
    // rule out overlong forms and code points above U+10FFFF. ED is not narrowed, so surrogates
    // decode.
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The last continuation byte must lie inside text; a unit cut short by the end returns 0.
    if (i + need >= text.size()) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char b = byte(i + k);
        // Only the first continuation byte has the narrowed bounds; the later ones only need 80 to
        // BF.
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return need + 1;
}

// Appends text in the log form; false when nothing in it needed an escape.
bool appendEscaped(std::string& out, std::string_view text) {
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Printable ASCII is copied without decoding.
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = unitAt(text, i, cp);
        // An invalid byte is escaped alone and the scan resumes at the next byte, so each later
        // byte of a broken sequence is judged afresh.
        if (n == 0) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
            changed = true;
            ++i;
            continue;
        }
        if (appendLogEscape(out, cp))
            changed = true;
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return changed;
}

}  // namespace

std::string escapeLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

bool needsLogEscape(std::string_view text) {
    std::string scratch;
    // This mirrors appendEscaped's decisions without building the output; scratch only absorbs
    // appendLogEscape's writes.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = unitAt(text, i, cp);
        if (n == 0 || appendLogEscape(scratch, cp)) return true;
        i += n;
    }
    return false;
}

namespace {

// Where a cut of text at `at` bytes or less keeps whole UTF-8 characters: a character that
// `at` falls inside is left out whole (bytes that are no character's are cut anywhere).
std::size_t characterCut(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    const auto continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    std::size_t cut = at;
    while (cut > 0 && at - cut < 3 && continuation(cut)) --cut;
    return continuation(cut) ? at : cut;
}

std::string lengthNote(std::size_t total) {
    return "... (" + std::to_string(total) + " bytes in all)";
}

}  // namespace

std::string logQuoteBytes(std::string_view head, std::size_t total) {
    // Data is quoted whole only when all of it is here and it is at most 1024 bytes; otherwise
    // only the first 512 bytes are shown.
    if (total <= kLogQuoteWhole && head.size() == total) return bytesRepr(head);
    return bytesRepr(head.substr(0, std::min(head.size(), kLogQuoteHead))) + lengthNote(total);
}

std::string logQuoteText(std::string_view head, std::size_t total) {
    if (total <= kLogQuoteWhole && head.size() == total) return std::string(head);
    // The head is cut at a character boundary before escaping, so the escape never sees half a
    // character.
    return escapeLogText(head.substr(0, characterCut(head, kLogQuoteHead))) + lengthNote(total);
}

std::string escapeLogMessage(std::string_view message, std::span<const LogLayout> layout) {
    std::string out;
    out.reserve(message.size());
    std::size_t from = 0;
    for (const LogLayout& b : layout) {
        // Entries that go back before the previous one or run past the message are skipped, and
        // their bytes are escaped with the surrounding text. This means layout must be in
        // ascending order to be kept.
        if (b.at < from || b.at > message.size() || b.length > message.size() - b.at) continue;
        appendEscaped(out, message.substr(from, b.at - from));
        out.append(message.substr(b.at, b.length));
        from = b.at + b.length;
    }
    appendEscaped(out, message.substr(from));
    return out;
}

std::vector<LogRecord> LogBatch::records() {
    std::vector<LogRecord> records;
    records.reserve(entries_.size());
    for (Entry& e : entries_)
        records.push_back(LogRecord{logger_.name(), e.level, std::move(e.message),
                                    e.exception ? &*e.exception : nullptr, e.location});
    return records;
}

void LogBatch::flush() {
    if (entries_.empty()) return;
    logSink()->emitAll(records());
    entries_.clear();
}

void LogBatch::flush(LogStop& stop) {
    if (entries_.empty()) return;
    // If stop is already set, nothing is handed over, but the entries are still forgotten.
    if (!stop.stopped()) logSink()->emitUntil(records(), stop);
    entries_.clear();
}

void MemoryLogSink::emit(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    // The logger name, message, exception and layout are all copied, because the record's views
    // and pointers do not outlive this call.
    entries_.push_back(Entry{std::string(record.logger),
                             record.level,
                             record.message,
                             record.exception ? std::optional(*record.exception) : std::nullopt,
                             {record.layout.begin(), record.layout.end()}});
}

std::vector<MemoryLogSink::Entry> MemoryLogSink::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // logging.
    return entries_;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace quelvor::support
