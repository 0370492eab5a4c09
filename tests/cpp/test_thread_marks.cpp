// Each thread's record of what it does inside the library: its own, seen by another thread that
// walks the records, dropped when the thread ends; operation locks held are counted there.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/reentrant_lock.h"
#include "support/thread_marks.h"

namespace {

using quelvor::support::anyOtherThread;
using quelvor::support::bump;
using quelvor::support::ReentrantLock;
using quelvor::support::ThreadMarks;
using quelvor::support::threadMarks;

bool inCall(const ThreadMarks& m) {
    return m.calls.load() > 0;
}

TEST(ThreadMarks, AnotherThreadsCountIsSeenAndItsRecordGoesWithIt) {
    ASSERT_FALSE(anyOtherThread(inCall));
    std::promise<void> marked, seen;
    std::thread other([&] {
        ThreadMarks& mine = threadMarks();
        EXPECT_EQ(&mine, &threadMarks());  // one record a thread
        bump(mine.calls, 1);
        bump(mine.calls, 1);
        EXPECT_FALSE(anyOtherThread(inCall));  // its own record is not another's
        marked.set_value();
        seen.get_future().wait();
        bump(mine.calls, -2);
        bump(mine.calls, 1);  // ends with a count: the record goes all the same
    });
    marked.get_future().wait();
    EXPECT_TRUE(anyOtherThread(inCall));
    EXPECT_FALSE(inCall(threadMarks()));
    seen.set_value();
    other.join();
    EXPECT_FALSE(anyOtherThread(inCall));
}

TEST(ThreadMarks, OperationLocksAreCountedByTheThreadThatHoldsThem) {
    ReentrantLock a, b;
    const int before = ReentrantLock::heldAnywhere();
    a.lock();
    a.lock();  // taken again: still one lock held
    b.lock();
    EXPECT_EQ(threadMarks().held.load(), 2);
    EXPECT_EQ(ReentrantLock::heldAnywhere(), before + 2);
    std::async(std::launch::async, [&] {
        EXPECT_EQ(threadMarks().held.load(), 0);
        EXPECT_TRUE(anyOtherThread([](const ThreadMarks& m) { return m.held.load() == 2; }));
    }).get();
    a.unlock();
    EXPECT_EQ(threadMarks().held.load(), 2);
    a.unlock();
    b.unlock();
    EXPECT_EQ(threadMarks().held.load(), 0);
    EXPECT_EQ(ReentrantLock::heldAnywhere(), before);
}

}  // namespace
