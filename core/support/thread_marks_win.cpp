// Each thread's own record on Windows (thread_marks.h), in a fiber-local slot whose callback
// drops it when the thread ends. Not a thread-local: MinGW emulates those, and the thread's
// emulated storage is freed before its thread-locals' destructors run, so a destructor could
// not read the record from it. The callback is given the slot's value itself.
#include <windows.h>

#include <atomic>
#include <new>

#include "support/thread_marks.h"

namespace quelvor::support {

namespace {

// Allocated on the first record made, by whichever thread makes it.
std::atomic<DWORD> g_slot{FLS_OUT_OF_INDEXES};

void WINAPI dropAtThreadEnd(void* value) {
    if (value) detail::dropRecord(static_cast<ThreadMarks*>(value));
}

DWORD slot() {
    DWORD current = g_slot.load(std::memory_order_acquire);
    if (current != FLS_OUT_OF_INDEXES) return current;
    const DWORD made = ::FlsAlloc(&dropAtThreadEnd);
    if (made == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    if (g_slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
    ::FlsFree(made);  // another thread's slot came first: `current` holds it
    return current;
}

}  // namespace

ThreadMarks* detail::ownRecord() noexcept {
    const DWORD s = g_slot.load(std::memory_order_acquire);
    return s == FLS_OUT_OF_INDEXES ? nullptr : static_cast<ThreadMarks*>(::FlsGetValue(s));
}

ThreadMarks& detail::addCallingThread() {
    const DWORD s = slot();
    ThreadMarks* marks = linkNewRecord();
    if (!::FlsSetValue(s, marks)) {
        dropRecord(marks);
        throw std::bad_alloc();
    }
    return *marks;
}

}  // namespace quelvor::support
