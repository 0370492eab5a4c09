// The system's dynamic loader, as the bridge adapter's loader (spi_bridge.cpp) uses it: one
// file per system (dynamic_library.cpp: dlopen; dynamic_library_win.cpp: LoadLibraryExW), both
// loading a library only by its absolute path.
#pragma once

#include <memory>
#include <string>

#include "io/spi_bridge.h"

namespace quelvor::io::spi {

class DynamicLibrary {
public:
    // Opens the library file `name` from the system's library directories (never from the
    // working directory), or the file at `path` when one is given, which must be absolute.
    // Throws BridgeNotFound when no such file exists and BridgeError when it exists but does not
    // load.
    static std::unique_ptr<DynamicLibrary> open(const std::string& name, const std::string& path);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported function, or nullptr.
    void* symbol(const char* symbolName) const;
    // Where the library was loaded from.
    const std::string& path() const { return path_; }

private:
    DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

}  // namespace quelvor::io::spi
