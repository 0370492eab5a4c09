/*
 * Converts between UTF-8 text and std::filesystem::path by reading the same bytes as char8_t,
 * letting the path's u8string conversions do the work.
 */
#include "support/paths.h"

namespace quelvor::support {

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace quelvor::support
