// Each thread's own record on POSIX systems (thread_marks.h): a thread-local pointer, and a
// thread-local whose destructor drops the record when the thread ends.
#include "support/thread_marks.h"

namespace quelvor::support {

namespace detail {
constinit thread_local ThreadMarks* t_marks = nullptr;
}  // namespace detail

namespace {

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
