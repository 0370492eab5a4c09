// The list of every thread's record of what it does inside the library (thread_marks.h).
#include "support/thread_marks.h"

#include <mutex>
#include <new>

namespace quelvor::support {

namespace detail {
constinit thread_local ThreadMarks* t_marks = nullptr;
}  // namespace detail

namespace {

// Both made before any code runs (constant initialisation), so no thread meets them unmade.
std::mutex g_listMutex;
ThreadMarks* g_first = nullptr;

void unlink(ThreadMarks* marks) {
    (marks->prev ? marks->prev->next : g_first) = marks->next;
    if (marks->next) marks->next->prev = marks->prev;
}

// Drops the thread's record when the thread ends. It keeps the record itself: where
// thread-locals are emulated (MinGW), the thread's other thread-locals may be gone already when
// this one is destroyed, and t_marks would read as never set.
struct Remover {
    Remover() = default;
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;
    ~Remover() {
        if (!marks) return;
        detail::t_marks = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_listMutex);
            unlink(marks);
        }
        delete marks;
    }
    ThreadMarks* marks = nullptr;
};

}  // namespace

ThreadMarks& detail::addCallingThread() {
    thread_local Remover remover;
    auto* marks = new ThreadMarks;
    {
        std::lock_guard<std::mutex> lock(g_listMutex);
        marks->next = g_first;
        if (g_first) g_first->prev = marks;
        g_first = marks;
    }
    remover.marks = marks;
    t_marks = marks;
    return *marks;
}

bool anyOtherThread(bool (*marked)(const ThreadMarks&)) {
    const ThreadMarks* mine = detail::t_marks;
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
    ThreadMarks* mine = detail::t_marks;
    for (ThreadMarks* m = g_first; m;) {
        ThreadMarks* next = m->next;
        if (m != mine) delete m;
        m = next;
    }
    g_first = mine;
    if (mine) mine->prev = mine->next = nullptr;
}

}  // namespace quelvor::support
