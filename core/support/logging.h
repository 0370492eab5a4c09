// Named loggers with levels, as scripts know them from Python's logging module. Core code logs
// through a Logger ("Comm", "FrontDesk", ...); the message is a Python %-format with its
// arguments, formatted only when the level is enabled. Under Python a sink forwards each
// record at once, in order, to logging.getLogger(name); standalone C++ logs to stderr.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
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

    static LogException from(const Error& e);
    static LogException from(const std::exception& e);
};

struct LogRecord {
    std::string_view logger;
    LogLevel level;
    std::string message;
    const LogException* exception = nullptr;
    std::source_location location;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual bool isEnabledFor(std::string_view logger, LogLevel level) = 0;
    virtual void emit(const LogRecord& record) = 0;
};

// The sink in use (stderr at WARNING and above unless another was installed).
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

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
    const std::string& name() const { return name_; }

    bool isEnabledFor(LogLevel level) const { return logSink()->isEnabledFor(name_, level); }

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
        auto sink = logSink();
        if (!sink->isEnabledFor(name_, LogLevel::ERROR)) return;
        emit(*sink, LogLevel::ERROR, fmt, format(fmt.text, std::forward<A>(args)...), &exc);
    }

    template <class... A>
    void log(LogLevel level, LogFormat fmt, A&&... args) const {
        auto sink = logSink();
        if (!sink->isEnabledFor(name_, level)) return;
        emit(*sink, level, fmt, format(fmt.text, std::forward<A>(args)...), nullptr);
    }

    // A record whose arguments are already Values (formatted only when the level is enabled).
    void logArgs(LogLevel level, LogFormat fmt, const List& args) const {
        auto sink = logSink();
        if (!sink->isEnabledFor(name_, level)) return;
        emit(*sink, level, fmt, args.empty() ? std::string(fmt.text) : formatArgs(fmt.text, args),
             nullptr);
    }

private:
    template <class... A>
    static std::string format(std::string_view fmt, A&&... args) {
        if constexpr (sizeof...(A) == 0) {
            return std::string(fmt);  // no arguments: the text is used as it is, as in Python
        } else {
            return formatArgs(fmt, makeList(std::forward<A>(args)...));
        }
    }
    static std::string formatArgs(std::string_view fmt, const List& args);
    void emit(LogSink& sink, LogLevel level, const LogFormat& fmt, std::string message,
              const LogException* exc) const;

    std::string name_;
};

// Applies a logging configuration file to the process's logging; loggers that already exist
// stay enabled. The host interpreter installs the loader; without one this throws RuntimeError.
using LogConfigLoader = void (*)(const std::string& path);
void setLogConfigLoader(LogConfigLoader loader);
void applyLogConfigFile(const std::string& path);
// The same for a configuration given as JSON text (the loader's checks apply alike).
void setLogConfigTextLoader(LogConfigLoader loader);
void applyLogConfigText(const std::string& jsonText);

// A sink that keeps records in memory, for C++ tests.
class MemoryLogSink : public LogSink {
public:
    struct Entry {
        std::string logger;
        LogLevel level;
        std::string message;
        std::optional<LogException> exception;
    };
    explicit MemoryLogSink(LogLevel threshold = LogLevel::DEBUG) : threshold_(threshold) {}
    bool isEnabledFor(std::string_view, LogLevel level) override { return level >= threshold_; }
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
