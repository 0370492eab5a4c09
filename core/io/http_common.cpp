// The system-independent part of the bounded HTTP request: the reply body kept in memory.
#include <algorithm>

#include "io/http.h"

namespace quelvor::io {

void BodyBuffer::expect(std::uint64_t declared) {
    if (declared <= cap_ && declared > data_.capacity())
        data_.reserve(static_cast<std::size_t>(declared));
}

bool BodyBuffer::append(std::string_view piece) {
    if (piece.size() > cap_ - data_.size()) return false;
    const std::size_t need = data_.size() + piece.size();
    // A vector reserves exactly what it is asked for (its own growth would double past the cap).
    if (need > data_.capacity())
        data_.reserve(std::min(cap_, std::max(need, 2 * data_.capacity())));
    data_.insert(data_.end(), piece.begin(), piece.end());
    return true;
}

}  // namespace quelvor::io
