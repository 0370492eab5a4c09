// File helpers. Table and export files are written whole to a temporary file in the same
// folder, flushed, then renamed over the old file: a failure never leaves a half-written table.
// Names that come from a device or a caller are checked before they become part of a path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace quelvor::support {

// Writes data to path atomically; throws OSError (the old file, if any, stays unchanged).
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// The OSError of a failed operation on a file: "[Errno N] <system text>: '<path>'".
OSError osErrorAt(int errnum, const std::filesystem::path& path);

// Reads a whole file; throws OSError.
std::string readFile(const std::filesystem::path& path);

// True when name can stand as one path component: not empty, not "." or "..", no path
// separator, no NUL or other control character.
bool isSafePathComponent(std::string_view name);

// Throws ValueError naming `what` when the name is not a safe path component.
void checkPathComponent(std::string_view name, std::string_view what);

}  // namespace quelvor::support
