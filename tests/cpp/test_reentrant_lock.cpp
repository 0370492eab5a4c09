// The lock of one operation at a time: taken again by its holder, refused to other threads until
// its holder let go as often as it took it, waited for until then (a thread that has waited its
// while before the holder's next call), and a wait that an interruption ends leaves it untaken;
// the program's exit refuses it, and bounds the waits of the thread that ends the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "support/blocking.h"
#include "support/clock.h"
#include "support/reentrant_lock.h"

namespace {

using quelvor::support::ReentrantHold;
using quelvor::support::ReentrantLock;

bool takenElsewhere(ReentrantLock& lock) {
    return std::async(std::launch::async,
                      [&] {
                          if (!lock.tryLock()) return false;
                          lock.unlock();
                          return true;
                      })
        .get();
}

TEST(ReentrantLock, ItsHolderTakesItAgainAndOthersWaitUntilItLetsGoAsOften) {
    ReentrantLock lock;
    EXPECT_FALSE(lock.heldByCaller());
    {
        ReentrantHold outer(&lock);
        {
            ReentrantHold inner(&lock);  // an operation calling another of the same device
            EXPECT_TRUE(lock.heldByCaller());
            EXPECT_FALSE(takenElsewhere(lock));
        }
        EXPECT_TRUE(lock.heldByCaller());
        EXPECT_FALSE(takenElsewhere(lock));
    }
    EXPECT_FALSE(lock.heldByCaller());
    EXPECT_TRUE(takenElsewhere(lock));
    ReentrantHold nothing(nullptr);  // an object without a lock holds nothing
}

TEST(ReentrantLock, AWaitingThreadTakesItOnceReleased) {
    ReentrantLock lock;
    lock.lock();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        ReentrantHold hold(&lock);
        got = true;
        EXPECT_TRUE(lock.heldByCaller());
    });
    EXPECT_FALSE(got.load());  // cannot have it: this thread holds it
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_TRUE(takenElsewhere(lock));
}

// A thread that has waited its while gets the lock next: its holder, calling again at once,
// cannot take it past the waiting thread.
TEST(ReentrantLock, AThreadThatWaitedComesBeforeTheHoldersNextCall) {
    ReentrantLock lock;
    lock.lock();
    std::atomic<bool> release{false};
    std::thread waiter([&] {
        ReentrantHold hold(&lock);
        while (!release) std::this_thread::yield();
    });
    while (!lock.inTurn()) std::this_thread::yield();
    EXPECT_EQ(lock.waiting(), 1);
    lock.unlock();
    EXPECT_FALSE(lock.tryLock());  // handed over to the waiter
    EXPECT_FALSE(lock.heldByCaller());
    release = true;
    waiter.join();
    EXPECT_FALSE(lock.inTurn());  // nobody waits any more
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(ReentrantLock, AnInterruptionEndsTheWaitWithoutTheLock) {
    ReentrantLock lock;
    lock.lock();
    quelvor::support::setInterruptCheck([] { return true; });
    const bool interrupted = std::async(std::launch::async, [&] {
                                 try {
                                     lock.lock();
                                 } catch (const quelvor::support::Interrupted&) {
                                     return !lock.heldByCaller();
                                 }
                                 return false;
                             }).get();
    quelvor::support::setInterruptCheck(nullptr);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(lock.waiting(), 0);
    EXPECT_TRUE(lock.heldByCaller());
    lock.unlock();
    EXPECT_TRUE(takenElsewhere(lock));
}

}  // namespace

// The program's exit, begun by the thread that ends it (in a child process: the exit is for
// good): every other thread is refused at the lock's door, free or not, and its waits end
// (a sleep, a connection mutex); the ending thread takes a free lock, and gives up a lock and
// a mutex that a thread which never returns holds. The child's status: 0 when all held.
template <class Call>
bool refused(Call call) {
    try {
        call();
    } catch (const quelvor::support::Interrupted&) {
        return true;
    }
    return false;
}

ReentrantLock g_held, g_free;
std::mutex g_mutex;

int endTheProgram() {
    std::promise<void> holding;
    std::thread([&] {
        g_held.lock();
        g_mutex.lock();
        holding.set_value();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    holding.get_future().wait();
    quelvor::support::beginExit();
    bool others = false;
    std::thread([&] {
        others = refused([] { g_free.lock(); }) &&
                 refused([] { quelvor::support::Clock::sleep(3600); }) &&
                 refused([] { quelvor::support::lockBlocking(g_mutex); }) && !g_free.heldByCaller();
    }).join();
    g_free.lock();
    const bool ownFree = g_free.heldByCaller();
    g_free.unlock();
    const bool ending =
        refused([] { g_held.lock(); }) && refused([] { quelvor::support::lockBlocking(g_mutex); });
    return others && ownFree && ending && ReentrantLock::heldAnywhere() == 1 ? 0 : 1;
}

TEST(ReentrantLockDeathTest, TheExitRefusesOtherThreadsAndBoundsTheEndingThreadsWaits) {
    EXPECT_EXIT(std::exit(endTheProgram()), ::testing::ExitedWithCode(0), "");
}

// The ending thread meets eight locks and a mutex that a thread which never returns holds (a
// teardown of many devices): its waits end together, half a second after the first began, not
// half a second each. The bound is half of what the waits took one after another.
ReentrantLock g_heldForGood[8];
std::mutex g_mutexForGood;

int tearDownWhatIsHeldForGood() {
    std::promise<void> holding;
    std::thread([&] {
        for (auto& lock : g_heldForGood) lock.lock();
        g_mutexForGood.lock();
        holding.set_value();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    holding.get_future().wait();
    quelvor::support::beginExit();
    const auto start = std::chrono::steady_clock::now();
    bool allRefused = refused([] { quelvor::support::lockBlocking(g_mutexForGood); });
    const auto firstGaveUp = std::chrono::steady_clock::now();
    for (auto& lock : g_heldForGood) allRefused = refused([&] { lock.lock(); }) && allRefused;
    const double firstWait = std::chrono::duration<double>(firstGaveUp - start).count();
    const double allWaits =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return allRefused && firstWait >= 0.45 && allWaits < 9 * 0.5 / 2 ? 0 : 1;
}

TEST(ReentrantLockDeathTest, TheEndingThreadsLockWaitsEndTogether) {
    EXPECT_EXIT(std::exit(tearDownWhatIsHeldForGood()), ::testing::ExitedWithCode(0), "");
}
