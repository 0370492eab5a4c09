// Each thread's own record on POSIX systems (thread_marks.h): a thread-local pointer, and a
// thread-local whose destructor drops the record when the thread ends; in a forked child, the
// forking thread's record alone.
#include "support/thread_marks.h"

#include <pthread.h>

namespace quelvor::support {

namespace detail {
constinit thread_local ThreadMarks* t_marks = nullptr;
}  // namespace detail

namespace {

// The C library runs the child's hook inside fork() itself, before anything else runs in the
// child: a hook of the host's would be a call through the door, which may make the forking
// thread's record under the list's mutex before the hook makes that mutex anew.
[[maybe_unused]] const int g_forkHook = pthread_atfork(nullptr, nullptr, &keepOnlyCallingThread);

struct Remover {
    Remover() = default;
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;
    ~Remover() {
        if (!marks) return;
        detail::t_marks = nullptr;
        detail::dropRecord(marks);
    }
    ThreadMarks* marks = nullptr;
};

}  // namespace

ThreadMarks& detail::addCallingThread() {
    thread_local Remover remover;
    ThreadMarks* marks = linkNewRecord();
    remover.marks = marks;
    t_marks = marks;
    return *marks;
}

}  // namespace quelvor::support
