// Level checks of core loggers: a lasting answer of the sink is kept for the current log epoch;
// a new epoch, a new sink or an answer that does not last asks the sink again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/blocking.h"
#include "support/logging.h"

namespace quelvor::support {
namespace {

class CountingSink : public LogSink {
public:
    LogLevel threshold = LogLevel::INFO;
    std::uint32_t condition = kLastsForTheEpoch;
    int questions = 0;
    int records = 0;

    bool isEnabledFor(std::string_view, LogLevel level) override {
        ++questions;
        return level >= threshold;
    }
    bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) override {
        lasting = condition;
        return isEnabledFor(logger, level);
    }
    void emit(const LogRecord&) override { ++records; }
};

TEST(LoggerLevels, LastingAnswersAreAskedOncePerEpoch) {
    auto sink = std::make_shared<CountingSink>();
    ScopedLogSink scope(sink);
    Logger log("Comm");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(log.isEnabledFor(LogLevel::DEBUG));
        EXPECT_TRUE(log.isEnabledFor(LogLevel::INFO));
    }
    EXPECT_EQ(sink->questions, 2);

    // The host's set-up changed: the sink answers anew once the epoch moves on.
    sink->threshold = LogLevel::DEBUG;
    advanceLogEpoch();
    EXPECT_TRUE(log.isEnabledFor(LogLevel::DEBUG));
    log.debug("now %d", 1);
    EXPECT_EQ(sink->records, 1);
    EXPECT_EQ(sink->questions, 3);
}

TEST(LoggerLevels, AnswersThatDoNotLastAreAskedEveryTime) {
    auto sink = std::make_shared<CountingSink>();
    sink->condition = LogSink::kLastsNot;
    ScopedLogSink scope(sink);
    Logger log("Comm");
    log.debug("dropped");
    log.info("kept");
    EXPECT_FALSE(log.isEnabledFor(LogLevel::DEBUG));
    EXPECT_EQ(sink->questions, 3);
    EXPECT_EQ(sink->records, 1);
    // A level between the named ones is never kept either.
    sink->condition = LogSink::kLastsForTheEpoch;
    EXPECT_TRUE(log.isEnabledFor(static_cast<LogLevel>(25)));
    EXPECT_TRUE(log.isEnabledFor(static_cast<LogLevel>(25)));
    EXPECT_EQ(sink->questions, 5);
}

// The host's own condition: kept answers hold while it does, and none holds without a check.
bool g_holds = true;
bool checkCondition(std::uint32_t condition) {
    return condition == LogSink::kFirstLastingCondition && g_holds;
}

TEST(LoggerLevels, AnswersUnderAConditionHoldWhileItDoes) {
    auto sink = std::make_shared<CountingSink>();
    sink->condition = LogSink::kFirstLastingCondition;
    ScopedLogSink scope(sink);
    Logger log("Comm");
    EXPECT_TRUE(log.isEnabledFor(LogLevel::INFO));
    EXPECT_TRUE(log.isEnabledFor(LogLevel::INFO));
    EXPECT_EQ(sink->questions, 2);  // no check installed: nothing holds

    setLastingConditionCheck(&checkCondition);
    EXPECT_TRUE(log.isEnabledFor(LogLevel::INFO));
    EXPECT_TRUE(log.isEnabledFor(LogLevel::INFO));
    EXPECT_EQ(sink->questions, 3);
    g_holds = false;
    sink->threshold = LogLevel::WARNING;
    EXPECT_FALSE(log.isEnabledFor(LogLevel::INFO));
    EXPECT_EQ(sink->questions, 4);
    setLastingConditionCheck(nullptr);
}

TEST(LoggerLevels, AnotherSinkIsAskedAtOnce) {
    auto first = std::make_shared<CountingSink>();
    Logger log("Comm");
    {
        ScopedLogSink scope(first);
        EXPECT_FALSE(log.isEnabledFor(LogLevel::DEBUG));
    }
    auto second = std::make_shared<CountingSink>();
    second->threshold = LogLevel::DEBUG;
    ScopedLogSink scope(second);
    EXPECT_TRUE(log.isEnabledFor(LogLevel::DEBUG));
    // A copy keeps the name and asks for itself.
    Logger copy = log;
    EXPECT_TRUE(copy.isEnabledFor(LogLevel::DEBUG));
    EXPECT_EQ(second->questions, 2);
    EXPECT_EQ(copy.name(), "Comm");
}

// A batch keeps the records of enabled levels, formatted when added, and hands them to the
// sink in one emitAll, in order; a second flush hands nothing.
class BatchSink : public MemoryLogSink {
public:
    BatchSink() : MemoryLogSink(LogLevel::INFO) {}
    std::vector<std::size_t> batches;
    void emitAll(const std::vector<LogRecord>& records) override {
        batches.push_back(records.size());
        MemoryLogSink::emitAll(records);
    }
};

TEST(LogBatch, HandsTheEnabledRecordsOverInOrderAtOnce) {
    auto sink = std::make_shared<BatchSink>();
    ScopedLogSink scope(sink);
    Logger log("Comm");
    LogBatch batch(log);
    batch.add(LogLevel::INFO, "[%s] Recv info from: %s", "127.0.0.2", "127.0.0.9");
    batch.add(LogLevel::DEBUG, "[%s] UDP Timeout at the count: %2d", "127.0.0.2", 0);
    batch.add(LogLevel::WARNING, "[%s] Skipped %r", "127.0.0.2", std::string("x"));
    batch.exception(LogException{PyErrorKind::OSError, "recv failed", 11, nullptr},
                    "UDP recv error");
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_TRUE(sink->entries().empty());
    batch.flush();
    batch.flush();
    EXPECT_EQ(sink->batches, std::vector<std::size_t>{3});
    auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].logger, "Comm");
    EXPECT_EQ(entries[0].message, "[127.0.0.2] Recv info from: 127.0.0.9");
    EXPECT_EQ(entries[1].level, LogLevel::WARNING);
    EXPECT_EQ(entries[1].message, "[127.0.0.2] Skipped 'x'");
    EXPECT_EQ(entries[2].level, LogLevel::ERROR);
    ASSERT_TRUE(entries[2].exception.has_value());
    EXPECT_EQ(entries[2].exception->message, "recv failed");
    EXPECT_FALSE(entries[0].exception.has_value());
}

// A sink whose handler of one record raises the host's interruption (stop.interrupt()).
class InterruptingSink : public MemoryLogSink {
public:
    InterruptingSink() : MemoryLogSink(LogLevel::INFO) {}
    std::string at;
    void emitUntil(const std::vector<LogRecord>& records, LogStop& stop) override {
        for (const LogRecord& r : records) {
            if (stop.stopped()) return;
            emit(r);
            if (r.message == at) stop.interrupt();
        }
    }
};

// A batch flushed with a stop hands its records over while the stop is not set: one set before
// the flush hands over none, a handler's interruption ends the hand-over after its own record;
// the records not handed over are forgotten with the others.
TEST(LogBatch, AStopEndsTheHandOverBeforeTheNextRecord) {
    auto sink = std::make_shared<InterruptingSink>();
    ScopedLogSink scope(sink);
    Logger log("Comm");
    auto fill = [&](LogBatch& batch) {
        for (const char* m : {"one", "two", "three"}) batch.add(LogLevel::INFO, m);
    };
    LogStop left;
    left.stop();
    LogBatch batch(log);
    fill(batch);
    batch.flush(left);
    EXPECT_EQ(batch.size(), 0u);
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_FALSE(left.interrupted());

    sink->at = "two";
    LogStop stop;
    fill(batch);
    batch.flush(stop);
    EXPECT_TRUE(stop.stopped() && stop.interrupted());
    EXPECT_EQ(batch.size(), 0u);
    auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message, "two");
}

// A record logged where Ctrl-C may end the call: a handler's interruption is thrown as
// Interrupted (no std::exception, so no handler of the library's failures takes it).
TEST(Logger, AnInterruptibleRecordThrowsAHandlersInterruption) {
    auto sink = std::make_shared<InterruptingSink>();
    ScopedLogSink scope(sink);
    Logger log("Comm");
    sink->at = "Scan LAN";
    EXPECT_NO_THROW(log.logInterruptible(LogLevel::INFO, "Scan %s", "USB"));
    EXPECT_THROW(log.logInterruptible(LogLevel::INFO, "Scan %s", "LAN"), Interrupted);
    EXPECT_NO_THROW(log.logInterruptible(LogLevel::DEBUG, "Scan LAN"));  // not enabled
    EXPECT_EQ(sink->entries().size(), 2u);
}

}  // namespace
}  // namespace quelvor::support
