// The dynamic loader on Windows. A library is loaded only by its full path (LoadLibraryExW), never
// by a bare name: the system's search order would take the working directory and PATH into
// account. Without a path given, the file is looked for in the folder of the module that holds
// this code (the extension, or a C++ program), the program's own folder and the system folder,
// in that order. The library's own dependencies are taken from its folder and the system's
// default folders (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), so the
// vendor library next to the adapter is found and nothing comes from the working directory.
#include <windows.h>

#include <filesystem>
#include <vector>

#include "io/dynamic_library.h"
#include "support/paths.h"
#include "support/win32.h"

namespace quelvor::io::spi {

namespace {

namespace fs = std::filesystem;
using support::win32::narrow;
using support::win32::widen;

std::wstring moduleFileName(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

// The folders a library given by name may come from, absolute ones only.
std::vector<fs::path> libraryFolders() {
    std::vector<fs::path> folders;
    HMODULE self = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&libraryFolders), &self)) {
        folders.push_back(fs::path(moduleFileName(self)).parent_path());
    }
    folders.push_back(fs::path(moduleFileName(nullptr)).parent_path());
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH) folders.emplace_back(std::wstring(system, n));
    std::erase_if(folders, [](const fs::path& p) { return p.empty() || !p.is_absolute(); });
    return folders;
}

bool isFile(const fs::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& name,
                                                     const std::string& path) {
    fs::path file;
    if (!path.empty()) {
        file = support::pathFromUtf8(path);
        // A relative path (or one relative to the current drive, "\dir" or "C:dir") would depend
        // on the working directory: nothing is loaded by it.
        if (!file.is_absolute())
            throw BridgeNotFound(std::string(kLibraryEnv) + " must be an absolute path: " + path);
        if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw BridgeNotFound(path + ": No such file");
    } else {
        for (const fs::path& folder : libraryFolders()) {
            if (isFile(folder / support::pathFromUtf8(name))) {
                file = folder / support::pathFromUtf8(name);
                break;
            }
        }
        if (file.empty())
            throw BridgeNotFound(name + ": cannot open shared object file: No such file");
    }
    file = file.lexically_normal();
    HMODULE h = ::LoadLibraryExW(
        file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!h) {
        DWORD err = ::GetLastError();
        throw BridgeError(support::pathToUtf8(file) +
                          ": cannot load library: " + support::win32::errorText(err));
    }
    std::wstring loaded = moduleFileName(h);
    return std::unique_ptr<DynamicLibrary>(
        new DynamicLibrary(h, loaded.empty() ? support::pathToUtf8(file) : narrow(loaded)));
}

DynamicLibrary::~DynamicLibrary() {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* symbolName) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), symbolName));
}

}  // namespace quelvor::io::spi
