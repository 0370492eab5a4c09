// Applies a logging configuration file in the format of Python's file-based logging
// configuration (the INI sections [loggers], [handlers], [formatters] and their entries).
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace quelvor::bindings {

// The text of a logging configuration file as open(path, "r", encoding=encoding).read() gives
// it (encoding nullptr: the locale's), the bytes read by the library's one file reader: only a
// regular file of at most support::kMaxSettingsFileBytes, read with the interpreter released.
// Raises the reading or decoding error.
nanobind::str readConfigText(const std::string& path, const char* encoding);

// Reads the file as that format does, but evaluates nothing: handler arguments may only be
// literals and sys.stdout / sys.stderr, handler and formatter classes come from a fixed list.
// The result goes through the dictionary form of the configuration; loggers that already exist
// stay enabled. Raises the reading or checking error (no file, no sections, a refused entry).
void applyIniLogConfigFile(const std::string& path);

// Whether a configuration file may name this handler class ("logging.StreamHandler",
// "logging.handlers.RotatingFileHandler", ...): one list for both file formats.
bool isAllowedHandlerClass(const std::string& dottedName);

}  // namespace quelvor::bindings
