// The dynamic loader on POSIX systems: dlopen of an absolute path, the file looked up first in
// the loader's own search directories.
#include "io/dynamic_library.h"

#include <dlfcn.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <link.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/files.h"

namespace quelvor::io::spi {

namespace {

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directories, in order, in which the dynamic loader looks for a library given by name;
// entries that are not absolute (which would mean the working directory) are left out.
std::vector<std::string> loaderSearchDirectories() {
    std::vector<std::string> dirs;
#if defined(__linux__)
    // The loader's own list for this process: LD_LIBRARY_PATH, the program's run paths and the
    // system directories.
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self) {
        Dl_serinfo size;
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
            std::vector<char> buffer(size.dls_size);
            auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
            if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 &&
                dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
                for (unsigned i = 0; i < info->dls_cnt; ++i)
                    dirs.emplace_back(info->dls_serpath[i].dls_name);
            }
        }
        dlclose(self);
    }
#else
    auto addList = [&dirs](const char* list) {
        std::string text = list ? list : "";
        for (std::size_t start = 0; start <= text.size();) {
            std::size_t end = std::min(text.find(':', start), text.size());
            dirs.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    };
    addList(std::getenv("LD_LIBRARY_PATH"));
    addList(std::getenv("DYLD_LIBRARY_PATH"));
    if (const char* fallback = std::getenv("DYLD_FALLBACK_LIBRARY_PATH")) {
        addList(fallback);
    } else {
        if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/lib");
        dirs.insert(dirs.end(), {"/usr/local/lib", "/usr/lib"});
    }
#endif
    std::erase_if(dirs, [](const std::string& d) { return d.empty() || d.front() != '/'; });
    return dirs;
}

#if defined(__linux__)
// The directories of the loader's configuration (/etc/ld.so.conf and the files it includes),
// where the loader's cache finds libraries that no search path names.
void addConfiguredDirectories(const std::string& confFile, std::vector<std::string>& dirs,
                              int depth = 0) {
    std::string text;
    try {
        text = support::readFile(confFile, support::kMaxSettingsFileBytes);
    } catch (const OSError&) {
        return;  // missing, unreadable or no regular file: no directories from it
    }
    std::istringstream in(text);
    for (std::string line; depth < 8 && std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty()) continue;
        if (line.rfind("include", 0) == 0 && line.size() > 7 &&
            (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = line.substr(8);
            pattern.erase(0, pattern.find_first_not_of(" \t"));
            if (!pattern.empty() && pattern.front() != '/')
                pattern = confFile.substr(0, confFile.rfind('/') + 1) + pattern;
            glob_t found{};
            if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    addConfiguredDirectories(found.gl_pathv[i], dirs, depth + 1);
            }
            ::globfree(&found);
        } else {
            dirs.push_back(line);
        }
    }
}
#endif

// Every directory a library may be taken from, absolute ones only: the loader's search path,
// then (Linux) the directories of its configuration.
std::vector<std::string> librarySearchDirectories() {
    std::vector<std::string> dirs = loaderSearchDirectories();
#if defined(__linux__)
    addConfiguredDirectories("/etc/ld.so.conf", dirs);
    std::erase_if(dirs, [](const std::string& d) { return d.empty() || d.front() != '/'; });
#endif
    return dirs;
}

std::string loadedPath(void* handle, const std::string& fallback) {
#if defined(__linux__)
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
        return map->l_name;
#endif
    (void)handle;
    return fallback;
}

std::string dlText(const std::string& what) {
    const char* err = dlerror();
    return err ? err : what + ": cannot load library";
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& name,
                                                     const std::string& path) {
    std::string file = path;
    if (!file.empty() && file.front() != '/')
        // A relative path would depend on the working directory: nothing is loaded by it.
        throw BridgeNotFound(std::string(kLibraryEnv) + " must be an absolute path: " + file);
    if (file.empty()) {
        // The file is looked up here and loaded by its absolute path: the loader, given a bare
        // name, would also try the working directory (macOS always, Linux when
        // LD_LIBRARY_PATH has an empty or relative entry), running the constructor of whatever
        // it finds there before any check.
        for (const auto& dir : librarySearchDirectories()) {
            if (isFile(dir + "/" + name)) {
                file = dir + "/" + name;
                break;
            }
        }
    }
    if (file.empty()) throw BridgeNotFound(name + ": cannot open shared object file: No such file");
    if (::access(file.c_str(), F_OK) != 0) throw BridgeNotFound(file + ": No such file");
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw BridgeError(dlText(file));
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, loadedPath(h, file)));
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* symbolName) const {
    return dlsym(handle_, symbolName);
}

}  // namespace quelvor::io::spi
