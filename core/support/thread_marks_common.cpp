// The list of every thread's record of what it does inside the library (thread_marks.h); how a
// thread keeps its own record and drops it at its end is per system (thread_marks.cpp,
// thread_marks_win.cpp).
#include <mutex>
#include <new>

#include "support/thread_marks.h"

namespace quelvor::support {

namespace {

// Both made before any code runs (constant initialisation), so no thread meets them unmade.
std::mutex g_listMutex;
ThreadMarks* g_first = nullptr;

}  // namespace

ThreadMarks* detail::linkNewRecord() {
    auto* marks = new ThreadMarks;
    std::lock_guard<std::mutex> lock(g_listMutex);
    marks->next = g_first;
    if (g_first) g_first->prev = marks;
    g_first = marks;
    return marks;
}

void detail::dropRecord(ThreadMarks* marks) noexcept {
    {
        std::lock_guard<std::mutex> lock(g_listMutex);
        (marks->prev ? marks->prev->next : g_first) = marks->next;
        if (marks->next) marks->next->prev = marks->prev;
    }
    delete marks;
}

bool anyOtherThread(bool (*marked)(const ThreadMarks&)) {
    const ThreadMarks* mine = detail::ownRecord();
    std::lock_guard<std::mutex> lock(g_listMutex);
    for (const ThreadMarks* m = g_first; m; m = m->next)
        if (m != mine && marked(*m)) return true;
    return false;
}

int sumOverThreads(int (*counter)(const ThreadMarks&)) {
    std::lock_guard<std::mutex> lock(g_listMutex);
    int sum = 0;
    for (const ThreadMarks* m = g_first; m; m = m->next) sum += counter(*m);
    return sum;
}

void keepOnlyCallingThread() {
    // The child's only thread: a thread of the parent may have held the mutex at the fork, and
    // the other records belong to threads the child does not have.
    new (&g_listMutex) std::mutex;
    ThreadMarks* mine = detail::ownRecord();
    for (ThreadMarks* m = g_first; m;) {
        ThreadMarks* next = m->next;
        if (m != mine) delete m;
        m = next;
    }
    g_first = mine;
    if (mine) mine->prev = mine->next = nullptr;
}

}  // namespace quelvor::support
