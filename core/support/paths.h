// Paths from and to the library's text, which is UTF-8 everywhere. On Windows a path is UTF-16,
// and a std::string turned into a path directly would be read in the ANSI code page, so every
// path made from a caller's text, and every path text handed back, goes through these two.
// Elsewhere both keep the bytes as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelvor::support {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace quelvor::support
