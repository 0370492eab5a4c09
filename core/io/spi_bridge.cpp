#include "io/spi_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/pytext.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <link.h>
#endif
#endif

namespace quelvor::io::spi {

namespace {

// ---- the system's dynamic loader: the one OS-specific piece of this file ------------------------

class DynamicLibrary {
public:
    // Opens the library file `name` the system's way (never from the working directory), or the
    // file at `path` when one is given. Throws BridgeNotFound when no such file exists and
    // BridgeError when it exists but does not load.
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

#if defined(_WIN32)

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& name,
                                                     const std::string& path) {
    if (!path.empty() && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw BridgeNotFound(path + ": No such file");
    // The default directories exclude the working directory.
    const std::string& file = path.empty() ? name : path;
    HMODULE h = LoadLibraryExA(
        file.c_str(), nullptr,
        path.empty() ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) {
        DWORD err = GetLastError();
        std::string text = fmt::format("{}: cannot load library (error {})", file, err);
        if (path.empty() && err == ERROR_MOD_NOT_FOUND) throw BridgeNotFound(text);
        throw BridgeError(text);
    }
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(h, loaded, MAX_PATH);
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h, loaded));
}

DynamicLibrary::~DynamicLibrary() {
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* symbolName) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbolName));
}

#else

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
    std::ifstream in(confFile);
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

#endif

}  // namespace

// ---- the bound adapter --------------------------------------------------------------------------

struct BridgeFunctions {
    std::unique_ptr<DynamicLibrary> library;
    decltype(&qvb_abi_version) abiVersion = nullptr;
    decltype(&qvb_create_device_info_list) createDeviceInfoList = nullptr;
    decltype(&qvb_get_device_info_detail) getDeviceInfoDetail = nullptr;
    decltype(&qvb_open_by_serial) openBySerial = nullptr;
    decltype(&qvb_spi_master_init) spiMasterInit = nullptr;
    decltype(&qvb_spi_single_read_write) spiSingleReadWrite = nullptr;
    decltype(&qvb_close) close = nullptr;
    decltype(&qvb_last_error) lastError = nullptr;

    // The failure of a call, with the adapter's text for it.
    [[noreturn]] void fail(const std::string& call, int code) const {
        const char* text = lastError();
        throw BridgeError(
            fmt::format("{} failed ({}): {}", call, code, text && *text ? text : "no error text"));
    }
};

namespace {

template <class Fn>
void bind(const BridgeFunctions& fns, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(fns.library->symbol(name));
    if (!slot) throw BridgeError(fns.library->path() + ": the adapter lacks the function " + name);
}

}  // namespace

const char* libraryFileName() {
#if defined(_WIN32)
    return "quelvor_ft4222.dll";
#elif defined(__APPLE__)
    return "libquelvor_ft4222.dylib";
#else
    return "libquelvor_ft4222.so";
#endif
}

std::shared_ptr<BridgeLibrary> BridgeLibrary::load() {
    const char* env = std::getenv(kLibraryEnv);
    auto fns = std::make_shared<BridgeFunctions>();
    fns->library = DynamicLibrary::open(libraryFileName(), env ? env : "");
    bind(*fns, fns->abiVersion, "qvb_abi_version");
    bind(*fns, fns->createDeviceInfoList, "qvb_create_device_info_list");
    bind(*fns, fns->getDeviceInfoDetail, "qvb_get_device_info_detail");
    bind(*fns, fns->openBySerial, "qvb_open_by_serial");
    bind(*fns, fns->spiMasterInit, "qvb_spi_master_init");
    bind(*fns, fns->spiSingleReadWrite, "qvb_spi_single_read_write");
    bind(*fns, fns->close, "qvb_close");
    bind(*fns, fns->lastError, "qvb_last_error");
    if (std::uint32_t v = fns->abiVersion(); v != QVB_ABI_VERSION)
        throw BridgeError(fmt::format("{}: adapter ABI version {}, expected {}",
                                      fns->library->path(), v, QVB_ABI_VERSION));
    return std::make_shared<BridgeLibrary>(std::move(fns));
}

BridgeLibrary::BridgeLibrary(std::shared_ptr<const BridgeFunctions> fns) : fns_(std::move(fns)) {}

std::uint32_t BridgeLibrary::createDeviceInfoList() {
    std::uint32_t count = 0;
    if (int rc = fns_->createDeviceInfoList(&count)) fns_->fail("createDeviceInfoList", rc);
    return count;
}

BridgeDeviceInfo BridgeLibrary::getDeviceInfoDetail(std::uint32_t index, bool update) {
    qvb_device_info raw{};
    if (int rc = fns_->getDeviceInfoDetail(index, update ? 1 : 0, &raw))
        fns_->fail(fmt::format("getDeviceInfoDetail({})", index), rc);
    if (raw.serial_length > QVB_TEXT_SIZE || raw.description_length > QVB_TEXT_SIZE)
        throw BridgeError(fmt::format("getDeviceInfoDetail({}): text longer than {} bytes", index,
                                      QVB_TEXT_SIZE));
    BridgeDeviceInfo info;
    info.flags = raw.flags;
    info.type = raw.type;
    info.id = raw.id;
    info.location = raw.location;
    info.serial.assign(reinterpret_cast<const char*>(raw.serial), raw.serial_length);
    info.description.assign(reinterpret_cast<const char*>(raw.description), raw.description_length);
    return info;
}

std::shared_ptr<BridgeDevice> BridgeLibrary::openBySerial(const std::string& serial) {
    if (serial.find('\0') != std::string::npos)
        throw BridgeError("openBySerial: serial number with a NUL character");
    qvb_device* handle = nullptr;
    if (int rc = fns_->openBySerial(serial.c_str(), &handle))
        fns_->fail("openBySerial(" + support::strRepr(serial) + ")", rc);
    if (!handle) throw BridgeError("openBySerial(" + support::strRepr(serial) + ") gave no handle");
    return std::make_shared<BridgeDevice>(fns_, handle, serial);
}

std::string BridgeLibrary::text() const {
    return fmt::format("<library '{}' from {}>", kModuleName,
                       support::strRepr(fns_->library->path()));
}

std::string BridgeDeviceInfo::text() const {
    return fmt::format(
        "{{'flags': {}, 'type': {}, 'id': {}, 'location': {}, 'serial': {}, "
        "'description': {}}}",
        flags, type, id, location, support::bytesRepr(serial), support::bytesRepr(description));
}

// ---- an opened bridge ---------------------------------------------------------------------------

BridgeDevice::BridgeDevice(std::shared_ptr<const BridgeFunctions> fns, qvb_device* handle,
                           std::string serial)
    : fns_(std::move(fns)), handle_(handle), serial_(std::move(serial)) {}

BridgeDevice::~BridgeDevice() {
    // Releasing the handle closes the bridge; a failure to close has nowhere to go here.
    if (handle_) fns_->close(handle_);
}

void BridgeDevice::spiMasterInit(const SpiMasterSettings& s) {
    if (!handle_) throw BridgeError("spiMaster_Init: the bridge is closed");
    if (int rc = fns_->spiMasterInit(handle_, s.dataLines, s.clockDivider, s.clockPhase,
                                     s.clockPolarity, s.slaveSelect))
        fns_->fail("spiMaster_Init", rc);
}

std::string BridgeDevice::spiMasterSingleReadWrite(std::string_view frame, bool endTransaction) {
    if (!handle_) throw BridgeError("spiMaster_SingleReadWrite: the bridge is closed");
    std::string rx(frame.size(), '\0');
    std::size_t received = 0;
    if (int rc = fns_->spiSingleReadWrite(handle_, reinterpret_cast<const uint8_t*>(frame.data()),
                                          reinterpret_cast<uint8_t*>(rx.data()), frame.size(),
                                          &received, endTransaction ? 1 : 0))
        fns_->fail("spiMaster_SingleReadWrite", rc);
    if (received > frame.size())
        throw BridgeError(fmt::format("spiMaster_SingleReadWrite: {} bytes received for {} sent",
                                      received, frame.size()));
    rx.resize(received);
    return rx;
}

void BridgeDevice::close() {
    qvb_device* handle = handle_.exchange(nullptr);
    if (!handle) return;
    if (int rc = fns_->close(handle)) fns_->fail("close", rc);
}

}  // namespace quelvor::io::spi
