// Named loggers with levels, as scripts know them from Python's logging module. Core code logs
// through a Logger ("Comm", "FrontDesk", ...); the message is a Python %-format with its
// arguments, formatted only when the level is enabled. Under Python a sink forwards each
// record at once, in order, to logging.getLogger(name); standalone C++ logs to stderr.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/value.h"

namespace quelvor::support {

enum class LogLevel : int {
    NOTSET = 0,
    DEBUG = 10,
    INFO = 20,
    WARNING = 30,
    ERROR = 40,
    CRITICAL = 50
};

// Exception information carried by a record logged "with the stack trace".
struct LogException {
    PyErrorKind kind = PyErrorKind::Exception;
    std::string message;
    int errnum = 0;
    // The failure itself where its Python form needs more than the kind and the text (a codec's
    // error: the text or bytes, the positions and the reason).
    std::shared_ptr<const Error> detail;

    static LogException from(const Error& e);
    static LogException from(const std::exception& e);
};

// A line break ("\n", "\r\n", "\r") or a tab of the package's own in a message: `length`
// bytes at `at`, which the package's log handlers write as they are.
struct LogLayout {
    std::size_t at = 0;
    std::size_t length = 0;
};

struct LogRecord {
    std::string_view logger;
    LogLevel level;
    std::string message;
    const LogException* exception = nullptr;
    std::source_location location;
    // The message's own line breaks and tabs (LogLines); any other in it came from outside.
    std::span<const LogLayout> layout{};
};

// The form the package's own log handlers write a message in: no text that came from outside (a
// device's reply, a caller's name) begins a line of the log or acts on a terminal. Every C0
// control, C1 control (U+0080..U+009F) and line or paragraph separator (U+2028, U+2029) is
// written as Python's backslash escape of it: "\t", "\n", "\r", "\x1b", "\x9b", "\u2028".
// Everything else is kept as it is, a backslash too (so the form is for reading, not for undoing).
// A byte that is no part of a UTF-8 character is written as "\xNN"; a lone surrogate in its
// three-byte form (text from Python) is kept, for the file's own error handler to write.
std::string escapeLogText(std::string_view text);
// Whether escapeLogText changes the text.
bool needsLogEscape(std::string_view text);
// A message with the package's own line breaks and tabs kept and the texts between them escaped.
std::string escapeLogMessage(std::string_view message, std::span<const LogLayout> layout);

// A text or bytes from outside (a device's reply, a datagram) quoted in a log record, bounded so
// that nothing a device sends makes a long line: data of at most kLogQuoteWhole bytes is quoted
// whole, as before (bytes in their Python display form, text as it is); longer data keeps its
// first kLogQuoteHead bytes, escaped, followed by "... (N bytes in all)". `head` is the data, or
// its beginning when the caller kept only that of `total` bytes (no more than kLogQuoteWhole
// bytes of it are read).
inline constexpr std::size_t kLogQuoteWhole = 1024;
inline constexpr std::size_t kLogQuoteHead = 512;
// Any text argument of a record (a %s, %r or %a piece) longer than this is quoted as
// logQuoteText quotes it. It is above the longest quote the helpers make (every byte of the
// head escaped), so their quotes are kept as they are.
inline constexpr std::size_t kLogArgumentWhole = 4096;
std::string logQuoteBytes(std::string_view head, std::size_t total);
inline std::string logQuoteBytes(std::string_view bytes) {
    return logQuoteBytes(bytes, bytes.size());
}
std::string logQuoteText(std::string_view head, std::size_t total);
inline std::string logQuoteText(std::string_view text) {
    return logQuoteText(text, text.size());
}

// A message the package lays out itself, on several lines (a framed notice, a table of rows) or
// indented by a tab. Its own line breaks and tabs are marked, so that the package's log handlers
// keep them while escaping whatever the texts between them hold; the record's message is the
// whole text, as it reads.
class LogLines {
public:
    explicit LogLines(std::source_location loc = std::source_location::current())
        : location_(loc) {}
    // Text within a line.
    LogLines& operator<<(std::string_view text) {
        message_ += text;
        return *this;
    }
    // One of the package's own line breaks: "\n", "\r\n" or "\r".
    LogLines& lineBreak(std::string_view lineEnd = "\n") { return own(lineEnd); }
    // A tab of the package's own.
    LogLines& tab() { return own("\t"); }
    // Another such message, its line breaks and tabs kept as its own.
    LogLines& operator<<(const LogLines& more);
    // A text that is wholly the package's own (a constant): each of its line breaks and tabs is.
    static LogLines ownText(std::string_view text,
                            std::source_location loc = std::source_location::current());
    const std::string& message() const { return message_; }
    std::span<const LogLayout> layout() const { return layout_; }
    std::source_location location() const { return location_; }

private:
    LogLines& own(std::string_view characters) {
        layout_.push_back({message_.size(), characters.size()});
        message_ += characters;
        return *this;
    }
    std::string message_;
    std::vector<LogLayout> layout_;
    std::source_location location_;
};

// Stops a sink handing over the records it was given (LogSink::emitUntil), before the next one.
// The records' owner sets it when its caller left (Ctrl-C ended the call) and no more of them
// is wanted; the sink sets it when a handler raised the host's interruption (Ctrl-C's
// KeyboardInterrupt), which the owner then raises in its caller (as Interrupted) instead of the
// sink requesting it again for later. Readable and settable from any thread.
class LogStop {
public:
    void stop() { stopped_.store(true, std::memory_order_release); }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // By the sink: a handler raised the host's interruption.
    void interrupt() {
        interrupted_.store(true, std::memory_order_release);
        stop();
    }
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> stopped_{false};
    std::atomic<bool> interrupted_{false};
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool isEnabledFor(std::string_view logger, LogLevel level) = 0;
    // The same answer, with how long it holds (`lasting`): kLastsNot, kLastsForTheEpoch (until
    // the log epoch below changes), or a condition of the host's (a number from
    // kFirstLastingCondition on, checked by the lasting-condition hook) that must also still
    // hold. A logger keeps a lasting answer. By default no answer lasts.
    virtual bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) {
        lasting = kLastsNot;
        return isEnabledFor(logger, level);
    }
    virtual void emit(const LogRecord& record) = 0;
    // Several records, in order, as emit gives each. A host may take its interpreter once for
    // them all instead of once a record.
    virtual void emitAll(const std::vector<LogRecord>& records) {
        for (const LogRecord& r : records) emit(r);
    }
    // As emitAll, looking at `stop` before each record: none is handed over once it is set. A
    // host whose handlers can raise its interruption sets it through stop.interrupt() and drops
    // the exception, which the caller raises (a record's other failures are the sink's, as in
    // emit).
    virtual void emitUntil(const std::vector<LogRecord>& records, LogStop& stop) {
        for (const LogRecord& r : records) {
            if (stop.stopped()) return;
            emit(r);
        }
    }

    static constexpr std::uint32_t kLastsNot = 0;
    static constexpr std::uint32_t kLastsForTheEpoch = 1;
    static constexpr std::uint32_t kFirstLastingCondition = 2;
    static constexpr std::uint32_t kMaxLastingCondition = 0xFFFF;
};

// The sink in use (stderr at WARNING and above unless another was installed).
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

// The log epoch: a count that changes whenever a lasting answer of the sink may change (another
// sink installed, the host's logging set-up changed). Readable from any thread.
std::uint64_t logEpoch();
void advanceLogEpoch();
// Whether a host's lasting condition still holds; callable from any thread, at any time (also
// after the host is gone, when it answers false). None installed: no condition holds.
using LastingConditionCheck = bool (*)(std::uint32_t condition);
void setLastingConditionCheck(LastingConditionCheck check);
bool lastingConditionHolds(std::uint32_t condition);

// A format string that remembers where it was written, for the record's location.
struct LogFormat {
    std::string_view text;
    std::source_location location;
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    LogFormat(const S& s, std::source_location loc = std::source_location::current())
        : text(s), location(loc) {}
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    Logger(const Logger& o) : name_(o.name_) {}
    Logger& operator=(const Logger& o) {
        name_ = o.name_;
        for (auto& k : known_) k.store(0, std::memory_order_relaxed);
        return *this;
    }
    const std::string& name() const { return name_; }

    // Asked on every command exchange: an answer the sink says lasts is kept for the current
    // log epoch, so that the next question costs an atomic read instead of a call into the host.
    bool isEnabledFor(LogLevel level) const {
        const auto n = static_cast<std::size_t>(level);
        const std::size_t slot = n % 10 == 0 && n / 10 < kLevelSlots ? n / 10 : kLevelSlots;
        const std::uint64_t epoch = logEpoch();
        if (slot < kLevelSlots) {
            const std::uint64_t k = known_[slot].load(std::memory_order_acquire);
            if (k >> kEpochShift == epoch + 1) {
                const auto lasting =
                    static_cast<std::uint32_t>((k >> 1) & LogSink::kMaxLastingCondition);
                if (lasting == LogSink::kLastsForTheEpoch || lastingConditionHolds(lasting))
                    return (k & 1) != 0;
            }
        }
        return ask(level, slot, epoch);
    }

    template <class... A>
    void debug(LogFormat fmt, A&&... args) const {
        log(LogLevel::DEBUG, fmt, std::forward<A>(args)...);
    }
    template <class... A>
    void info(LogFormat fmt, A&&... args) const {
        log(LogLevel::INFO, fmt, std::forward<A>(args)...);
    }
    template <class... A>
    void warning(LogFormat fmt, A&&... args) const {
        log(LogLevel::WARNING, fmt, std::forward<A>(args)...);
    }
    template <class... A>
    void error(LogFormat fmt, A&&... args) const {
        log(LogLevel::ERROR, fmt, std::forward<A>(args)...);
    }
    // An error-level record with the exception being handled ("logged with the stack trace").
    template <class... A>
    void exception(const LogException& exc, LogFormat fmt, A&&... args) const {
        if (!isEnabledFor(LogLevel::ERROR)) return;
        emit(LogLevel::ERROR, fmt, format(fmt.text, std::forward<A>(args)...), &exc);
    }

    template <class... A>
    void log(LogLevel level, LogFormat fmt, A&&... args) const {
        if (!isEnabledFor(level)) return;
        emit(level, fmt, format(fmt.text, std::forward<A>(args)...), nullptr);
    }

    // As log, for a record that a call logs on its caller's thread where Ctrl-C may end the call:
    // a handler that raises the host's interruption (KeyboardInterrupt) ends the call here, with
    // Interrupted (which the host raises in the caller), instead of the interruption being
    // requested again for later while the call goes on to its next record's handlers.
    template <class... A>
    void logInterruptible(LogLevel level, LogFormat fmt, A&&... args) const {
        if (!isEnabledFor(level)) return;
        emitInterruptible(level, fmt, format(fmt.text, std::forward<A>(args)...));
    }

    // A message on several lines of the package's own (LogLines).
    void log(LogLevel level, const LogLines& lines, const LogException* exc = nullptr) const;
    void info(const LogLines& lines) const { log(LogLevel::INFO, lines); }
    void error(const LogLines& lines) const { log(LogLevel::ERROR, lines); }
    void exception(const LogException& exc, const LogLines& lines) const {
        log(LogLevel::ERROR, lines, &exc);
    }

    // A record whose arguments are already Values (formatted only when the level is enabled).
    void logArgs(LogLevel level, LogFormat fmt, const List& args) const {
        if (!isEnabledFor(level)) return;
        emit(level, fmt, args.empty() ? std::string(fmt.text) : formatArgs(fmt.text, args),
             nullptr);
    }

private:
    friend class LogBatch;
    template <class... A>
    static std::string format(std::string_view fmt, A&&... args) {
        if constexpr (sizeof...(A) == 0) {
            return std::string(fmt);  // no arguments: the text is used as it is, as in Python
        } else {
            return formatArgs(fmt, makeList(std::forward<A>(args)...));
        }
    }
    static std::string formatArgs(std::string_view fmt, const List& args);
    void emit(LogLevel level, const LogFormat& fmt, std::string message,
              const LogException* exc) const;
    void emitInterruptible(LogLevel level, const LogFormat& fmt, std::string message) const;
    bool ask(LogLevel level, std::size_t slot, std::uint64_t epoch) const;

    // The levels NOTSET to CRITICAL, one slot each: (epoch + 1) << kEpochShift | lasting << 1 |
    // answer, 0 for none.
    static constexpr std::size_t kLevelSlots = 6;
    static constexpr int kEpochShift = 17;
    std::string name_;
    mutable std::array<std::atomic<std::uint64_t>, kLevelSlots> known_{};
};

// Records of one logger gathered to be handed to the sink together (LogSink::emitAll), in the
// order they were added: a thread that logs many records in a row takes the host's interpreter
// once for them, not once a record. Each is formatted and kept only if its level is enabled
// when it is added.
class LogBatch {
public:
    explicit LogBatch(const Logger& logger) : logger_(logger) {}
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

    template <class... A>
    void add(LogLevel level, LogFormat fmt, A&&... args) {
        if (!logger_.isEnabledFor(level)) return;
        entries_.push_back({level, Logger::format(fmt.text, std::forward<A>(args)...), std::nullopt,
                            fmt.location});
    }
    // An error-level record with the exception being handled, as Logger::exception.
    template <class... A>
    void exception(const LogException& exc, LogFormat fmt, A&&... args) {
        if (!logger_.isEnabledFor(LogLevel::ERROR)) return;
        entries_.push_back({LogLevel::ERROR, Logger::format(fmt.text, std::forward<A>(args)...),
                            exc, fmt.location});
    }
    std::size_t size() const { return entries_.size(); }
    // Hands the records kept to the sink and forgets them.
    void flush();
    // The same, each record only while `stop` is not set (LogSink::emitUntil): the records not
    // handed over are forgotten too.
    void flush(LogStop& stop);

private:
    struct Entry {
        LogLevel level;
        std::string message;
        std::optional<LogException> exception;
        std::source_location location;
    };
    std::vector<LogRecord> records();

    const Logger& logger_;
    std::vector<Entry> entries_;
};

// Applies a logging configuration file to the process's logging, as the host's own
// configuration of it does (the handlers it had are let go of first); loggers that already
// exist stay enabled. The host interpreter installs the loader; without one this throws
// RuntimeError.
using LogConfigLoader = void (*)(const std::string& path);
void setLogConfigLoader(LogConfigLoader loader);
void applyLogConfigFile(const std::string& path);
// Adds the handlers of a configuration given as JSON text (the same dictionary form, with the
// loader's checks) to the loggers it names, and does nothing else to the process's logging: of
// the loggers, only their "handlers" lists are read; no handler but those is flushed, closed,
// removed or replaced, no logger disabled, no level set. Added again, a handler made from the
// same entry (the same text) is kept and goes onto a logger no second time; one whose entry
// changed (another file) is made anew, and the one an earlier call made is taken off the loggers
// it was put on and closed. Installed by the host as the loader above.
void setLogHandlerAdder(LogConfigLoader adder);
void addLogHandlers(const std::string& jsonText);

// A sink that keeps records in memory, for C++ tests.
class MemoryLogSink : public LogSink {
public:
    struct Entry {
        std::string logger;
        LogLevel level;
        std::string message;
        std::optional<LogException> exception;
        std::vector<LogLayout> layout;
    };
    explicit MemoryLogSink(LogLevel threshold = LogLevel::DEBUG) : threshold_(threshold) {}
    bool isEnabledFor(std::string_view, LogLevel level) override { return level >= threshold_; }
    bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) override {
        lasting = kLastsForTheEpoch;  // a fixed threshold
        return isEnabledFor(logger, level);
    }
    void emit(const LogRecord& record) override;
    std::vector<Entry> entries() const;
    void clear();

private:
    LogLevel threshold_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a sink for the lifetime of the guard, restoring the previous one afterwards.
class ScopedLogSink {
public:
    explicit ScopedLogSink(std::shared_ptr<LogSink> sink) : previous_(logSink()) {
        setLogSink(std::move(sink));
    }
    ~ScopedLogSink() { setLogSink(previous_); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    std::shared_ptr<LogSink> previous_;
};

}  // namespace quelvor::support
