// What each thread is doing inside the library, as the host's exit needs to know it: in a call
// from the host, in a blocking region with the host's lock let go, in a scope that runs host
// code for the core, holding an operation lock, about to take the host's lock back.
//
// Each thread keeps its own record and is the only one that writes it: a call changes a counter
// of its own thread with a plain load and store, never a counter that other processors write, so
// the common path of a call costs no shared cache line and no atomic read-modify-write. The exit,
// which happens once, does the counting: it walks every thread's record (anyOtherThread).
// Records are made on a thread's first use and dropped when the thread ends: by a thread-local's
// destructor on POSIX systems (thread_marks.cpp), by the callback of a fiber-local slot on Windows
// (thread_marks_win.cpp), where MinGW's emulated thread-locals may be freed before the thread's
// destructors run.
#pragma once

#include <atomic>

namespace quelvor::support {

struct ThreadMarks {
    std::atomic<int> calls{0};    // calls from the host through its door, however deep they nest
    std::atomic<int> regions{0};  // blocking regions with the host's lock let go
    std::atomic<int> scopes{0};   // scopes running host code for the core, however deep
    std::atomic<int> held{0};     // operation locks (ReentrantLock) held
    std::atomic<bool> entering{false};  // between a look at the exit's gate and the lock taken
    // The host's state of the thread while a blocking region lets the host's lock go (written
    // by the thread itself; a region within a region lets the same state go).
    void* hostState = nullptr;
    // The list of every thread's record, guarded by the list's own mutex.
    ThreadMarks* prev = nullptr;
    ThreadMarks* next = nullptr;
};

// Adds to a counter of the calling thread's own record (written by that thread only).
inline void bump(std::atomic<int>& counter, int by) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

namespace detail {
#ifdef _WIN32
ThreadMarks* ownRecord() noexcept;
#else
extern constinit thread_local ThreadMarks* t_marks;
inline ThreadMarks* ownRecord() noexcept {
    return t_marks;
}
#endif
// Makes the calling thread's record and keeps it as the thread's own.
ThreadMarks& addCallingThread();
// A new record in the list, and a record taken out of it and freed (thread_marks_common.cpp).
ThreadMarks* linkNewRecord();
void dropRecord(ThreadMarks* marks) noexcept;
}  // namespace detail

// The calling thread's record (made on its first use).
inline ThreadMarks& threadMarks() {
    ThreadMarks* marks = detail::ownRecord();
    return marks ? *marks : detail::addCallingThread();
}

// Whether the record of some thread other than the calling one satisfies `marked`; the records
// are read under the list's mutex.
bool anyOtherThread(bool (*marked)(const ThreadMarks&));
// The sum of `counter` over every thread's record.
int sumOverThreads(int (*counter)(const ThreadMarks&));

// In a forked child only the forking thread goes on: the list keeps its record alone (and a
// mutex that a thread of the parent held at the fork is made anew). Run in every forked child,
// inside fork() (thread_marks.cpp).
void keepOnlyCallingThread();

// A pair of fences for a rare writer and frequent readers (the exit and every call): the
// frequent side orders its own store before its own load at no cost (the compiler's order
// only); the rare side, after its store, makes every other thread of the process pass a full
// memory barrier (flushOtherThreadsWrites, platform.h), so that either the frequent side sees
// the rare side's store or the rare side sees the frequent side's.
inline void lightFence() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace quelvor::support
