// Level checks of core loggers: a lasting answer of the sink is kept for the current log epoch;
// a new epoch, a new sink or an answer that does not last asks the sink again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace quelvor::support
