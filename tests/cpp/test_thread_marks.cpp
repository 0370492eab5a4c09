// Each thread's record of what it does inside the library: its own, seen by another thread that
// walks the records, dropped when the thread ends; operation locks held are counted there; a
// forked child keeps only the forking thread's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <future>
#include <thread>

#include "support/reentrant_lock.h"
#include "support/thread_marks.h"

namespace {

using quelvor::support::anyOtherThread;
using quelvor::support::bump;
using quelvor::support::ReentrantLock;
using quelvor::support::sumOverThreads;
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

#ifndef _WIN32
// The child of a fork has the forking thread alone: before the child runs anything, its list
// holds that thread's record, with its counts, and no other thread's (one in a call at the fork
// included), by the C library's fork hook.
TEST(ThreadMarks, AForkedChildKeepsTheForkingThreadsRecordAlone) {
    std::promise<void> marked, done;
    std::thread other([&] {
        bump(threadMarks().calls, 1);
        marked.set_value();
        done.get_future().wait();
        bump(threadMarks().calls, -1);
    });
    marked.get_future().wait();
    ThreadMarks& mine = threadMarks();
    bump(mine.calls, 2);
    ASSERT_TRUE(anyOtherThread(inCall));
    const pid_t child = ::fork();
    if (child == 0) {
        const bool others = anyOtherThread([](const ThreadMarks&) { return true; });
        const int calls = sumOverThreads([](const ThreadMarks& m) { return m.calls.load(); });
        ::_exit(others ? 1 : calls != 2 ? 2 : &threadMarks() != &mine ? 3 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    bump(mine.calls, -2);
    done.set_value();
    other.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: another record; 2: the counts; 3: its own record
}
#endif

}  // namespace
