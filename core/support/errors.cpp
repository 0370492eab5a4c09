#include "support/errors.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

#include "support/paths.h"

namespace quelvor {

namespace {

// The C++ library words its exceptions by its own names ("vector::_M_range_check",
// "basic_string::_M_create", "map::at", "stoi"); this library's own messages never do.
bool libraryWorded(std::string_view what) {
    constexpr std::string_view kConversions[] = {"stoi",   "stol", "stoll", "stoul",
                                                 "stoull", "stof", "stod",  "stold"};
    for (std::string_view name : kConversions)
        if (what == name) return true;
    return what.find("::") != std::string_view::npos || what.find("_M_") != std::string_view::npos;
}

// A class name as the interpreter's "%.100s" writes it: its first 100 bytes, read as UTF-8, a
// character cut at the end replaced by U+FFFD.
std::string classNameAsWritten(std::string_view name) {
    constexpr std::size_t kLimit = 100;
    if (name.size() <= kLimit) return std::string(name);
    std::string out(name.substr(0, kLimit));
    const auto follows = [&out](std::size_t i) {
        return (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80;
    };
    // The last character's first byte: back over at most three continuation bytes.
    std::size_t first = out.size() - 1;
    while (first > 0 && out.size() - first < 4 && follows(first)) --first;
    const auto b = static_cast<unsigned char>(out[first]);
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (out.size() - first < length) out.replace(first, std::string::npos, "\xEF\xBF\xBD");
    return out;
}

}  // namespace

std::optional<OSError> osErrorOf(const std::exception& e) {
    const auto* failed = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    if (!failed) return std::nullopt;
    // The errno the system's code stands for (the same number on POSIX).
    const int errnum = failed->code().default_error_condition().value();
    std::string text = std::strerror(errnum);
    if (!failed->path1().empty()) text += ": '" + support::pathToUtf8(failed->path1()) + "'";
    return OSError(errnum, text);
}

RuntimeError constructorNotRun(const std::string& cls, const std::string& base) {
    if (cls == base) return RuntimeError(base + ".__init__() was not called");
    return RuntimeError(cls + ".__init__() did not call " + base + ".__init__()");
}

TypeError constructorRunAgain(const std::string& method) {
    if (method.ends_with(".__init__")) return TypeError(method + "() was already called");
    return TypeError(method + "() was given an object built already");
}

TypeError descriptorRefusal(std::string_view operation, std::string_view ownerClass,
                            std::string_view objectClass) {
    return TypeError("descriptor '" + std::string(operation) + "' for '" +
                     classNameAsWritten(ownerClass) + "' objects doesn't apply to a '" +
                     classNameAsWritten(objectClass) + "' object");
}

std::string scriptText(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) return err->text();
    if (std::optional<OSError> os = osErrorOf(e)) return os->text();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return {};
    const std::string_view what = e.what();
    if (!libraryWorded(what)) return std::string(what);
    if (dynamic_cast<const std::out_of_range*>(&e)) return "list index out of range";
    if (dynamic_cast<const std::length_error*>(&e))
        return "cannot fit 'int' into an index-sized integer";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "invalid literal for a number";
    return "the library failed on an unexpected state";
}

}  // namespace quelvor
