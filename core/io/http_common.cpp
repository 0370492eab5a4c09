// The system-independent part of the bounded HTTP request: the reply body kept in memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "io/http.h"

namespace quelvor::io {

// realloc leaves the old block in place on failure, so data_ and capacity_ stay as they were when
// bad_alloc is thrown.
void BodyBuffer::reserve(std::size_t bytes) {
    void* grown = std::realloc(data_, bytes);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = bytes;
}

void BodyBuffer::expect(std::uint64_t declared) {
    // Only ever grows; a declared length above the cap reserves nothing, and append refuses the
    // pieces later.
    if (declared <= cap_ && declared > capacity_) reserve(static_cast<std::size_t>(declared));
}

bool BodyBuffer::append(std::string_view piece) {
    if (piece.size() > cap_ - size_) return false;
    const std::size_t need = size_ + piece.size();
    // Example: cap 100, capacity 16, size 10, a 20-byte piece: need 30, doubling gives 32, which
    // is within the cap.
    if (need > capacity_) reserve(std::min(cap_, std::max(need, 2 * capacity_)));
    if (!piece.empty()) std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ = need;
    return true;
}

}  // namespace quelvor::io
