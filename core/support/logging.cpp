#include "support/logging.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <optional>

#include "support/blocking.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {

class StderrSink : public LogSink {
public:
    bool isEnabledFor(std::string_view, LogLevel level) override {
        return level >= LogLevel::WARNING;
    }
    bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) override {
        lasting = kLastsForTheEpoch;  // a fixed threshold
        return isEnabledFor(logger, level);
    }
    void emit(const LogRecord& r) override {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%.*s [%d] %s\n", static_cast<int>(r.logger.size()), r.logger.data(),
                     static_cast<int>(r.level), r.message.c_str());
        if (r.exception) std::fprintf(stderr, "  %s\n", r.exception->message.c_str());
    }

private:
    std::mutex mutex_;
};

std::atomic<std::uint64_t> g_logEpoch{0};
std::atomic<LastingConditionCheck> g_lastingCheck{nullptr};

std::atomic<std::shared_ptr<LogSink>>& sinkSlot() {
    static std::atomic<std::shared_ptr<LogSink>> slot{std::make_shared<StderrSink>()};
    return slot;
}

}  // namespace

LogException LogException::from(const Error& e) {
    LogException x{e.kind(), e.what(), 0, nullptr};
    if (auto* os = dynamic_cast<const OSError*>(&e)) x.errnum = os->errnum();
    if (auto* ue = dynamic_cast<const UnicodeEncodeError*>(&e))
        x.detail = std::make_shared<UnicodeEncodeError>(*ue);
    else if (auto* ud = dynamic_cast<const UnicodeDecodeError*>(&e))
        x.detail = std::make_shared<UnicodeDecodeError>(*ud);
    return x;
}

LogException LogException::from(const std::exception& e) {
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
    return check && check(condition);
}

bool Logger::ask(LogLevel level, std::size_t slot, std::uint64_t epoch) const {
    // The epoch was read before the sink is asked: a change meanwhile leaves the kept answer
    // marked with an epoch that is already over. Answer, condition and epoch are one word, so
    // that a reader never pairs one answer with another's condition.
    std::uint32_t lasting = LogSink::kLastsNot;
    const bool on = logSink()->isEnabledFor(name_, level, lasting);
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
    return percentFormat(fmt, args);
}

void Logger::emit(LogLevel level, const LogFormat& fmt, std::string message,
                  const LogException* exc) const {
    LogRecord record{name_, level, std::move(message), exc, fmt.location};
    logSink()->emit(record);
}

void Logger::emitInterruptible(LogLevel level, const LogFormat& fmt, std::string message) const {
    LogStop stop;
    logSink()->emitUntil({LogRecord{name_, level, std::move(message), nullptr, fmt.location}},
                         stop);
    if (stop.interrupted()) throw Interrupted{};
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
    if (!stop.stopped()) logSink()->emitUntil(records(), stop);
    entries_.clear();
}

void MemoryLogSink::emit(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::string(record.logger), record.level, record.message,
                             record.exception ? std::optional(*record.exception) : std::nullopt});
}

std::vector<MemoryLogSink::Entry> MemoryLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace quelvor::support
