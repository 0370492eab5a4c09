// The bridge adapter's loader on Windows: only an absolute path is ever loaded (never the
// working directory or PATH, shown with a library that leaves a marker when loaded), the fake
// adapter loads by its full path (also one outside ASCII) and works, and a broken one is told
// apart from a missing one.
#include <windows.h>

#include <fstream>

#include "io/spi_bridge.h"
#include "support/errors.h"
#include "win_test_support.h"

namespace quelvor::io::spi {
namespace {

namespace fs = std::filesystem;
using wintest::buildFile;
using wintest::TempFolder;

// Sets the adapter variable for one test (nothing: unset) and restores it afterwards.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
        wchar_t old[4096];
        DWORD n = ::GetEnvironmentVariableW(name, old, 4096);
        if (n > 0 && n < 4096) old_ = std::wstring(old, n);
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// An exported function of a loaded module, as the type it has.
template <class Fn>
Fn function(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

std::wstring wide(const fs::path& p) {
    return p.native();
}

TEST(WinBridgeLoader, ARelativeNameIsNeverLoaded) {
    TempFolder dir("quelvor-bridge-cwd");
    const fs::path marker = dir.path() / L"marker.txt";
    // The marker library under the adapter's own file name, in the working directory and in a
    // folder on PATH: the system's search order would take either.
    ASSERT_TRUE(::CopyFileW(buildFile(QUELVOR_MARKER_LIB).c_str(),
                            (dir.path() / L"quelvor_ft4222.dll").c_str(), FALSE));
    wchar_t oldCwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, oldCwd);
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
    ScopedVariable markerFile(L"QUELVOR_MARKER_FILE", wide(marker));
    ScopedVariable path(L"PATH", dir.path().native() + L";.");

    const std::wstring refused[] = {L"quelvor_ft4222.dll", L".\\quelvor_ft4222.dll",
                                    L"sub\\quelvor_ft4222.dll", L"\\quelvor_ft4222.dll",
                                    dir.path().root_name().native() + L"quelvor_ft4222.dll"};
    for (const std::wstring& name : refused) {
        ScopedVariable adapter(L"QUELVOR_FT4222_LIBRARY", name);
        try {
            BridgeLibrary::load();
            ADD_FAILURE() << "loaded by a relative name";
        } catch (const BridgeNotFound& e) {
            EXPECT_NE(std::string(e.what()).find("must be an absolute path"), std::string::npos)
                << e.what();
        }
    }
    {
        // Without the variable the file is looked for in the library's and the program's
        // folders and the system folder only.
        ScopedVariable adapter(L"QUELVOR_FT4222_LIBRARY", std::nullopt);
        EXPECT_THROW(BridgeLibrary::load(), BridgeNotFound);
    }
    ::SetCurrentDirectoryW(oldCwd);
    EXPECT_FALSE(fs::exists(marker)) << "a library from the working directory or PATH was loaded";
}

TEST(WinBridgeLoader, TellsAMissingFileFromOneThatDoesNotLoad) {
    TempFolder dir("quelvor-bridge-broken");
    std::ofstream(dir.path() / L"junk.dll") << "no library";
    struct Case {
        fs::path path;
        bool notFound;
    } cases[] = {
        {dir.path() / L"missing.dll", true},
        {dir.path() / L"junk.dll", false},
        {dir.path(), false},
        {buildFile(QUELVOR_FAKE_FT4222_INCOMPLETE), false},
    };
    for (const auto& c : cases) {
        ScopedVariable adapter(L"QUELVOR_FT4222_LIBRARY", wide(c.path));
        if (c.notFound) {
            EXPECT_THROW(BridgeLibrary::load(), BridgeNotFound) << c.path.string();
        } else {
            EXPECT_THROW(BridgeLibrary::load(), BridgeError) << c.path.string();
        }
    }
    ScopedVariable adapter(L"QUELVOR_FT4222_LIBRARY",
                           wide(buildFile(QUELVOR_FAKE_FT4222_INCOMPLETE)));
    try {
        BridgeLibrary::load();
    } catch (const BridgeError& e) {
        EXPECT_NE(std::string(e.what()).find("qvb_close"), std::string::npos) << e.what();
    }
}

TEST(WinBridgeLoader, TheFakeAdapterLoadsByItsFullPathAndWorks) {
    TempFolder dir("quelvor-bridge-fake");
    // A folder outside ASCII: the path reaches LoadLibraryExW as UTF-16.
    const fs::path folder = dir.path() / L"pilote \u00e9t\u00e9";
    fs::create_directories(folder);
    const fs::path copy = folder / L"quelvor_ft4222.dll";
    ASSERT_TRUE(::CopyFileW(buildFile(QUELVOR_FAKE_FT4222).c_str(), copy.c_str(), FALSE));
    ScopedVariable adapter(L"QUELVOR_FT4222_LIBRARY", wide(copy));

    // The fake's control functions, from the same loaded module the loader binds.
    HMODULE fake = ::LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    ASSERT_NE(fake, nullptr);
    auto reset = function<void (*)()>(fake, "fake_reset");
    auto addDevice = function<int (*)(const char*, size_t, const char*, size_t, uint32_t)>(
        fake, "fake_add_device");
    ASSERT_TRUE(reset && addDevice);
    reset();
    ASSERT_EQ(addDevice("Pikar-4410", 10, "S1", 2, 0x1234), 0);

    std::shared_ptr<BridgeLibrary> lib = BridgeLibrary::load();
    EXPECT_NE(lib->text().find("pilote \xc3\xa9t\xc3\xa9"), std::string::npos) << lib->text();
    ASSERT_EQ(lib->createDeviceInfoList(), 1u);
    BridgeDeviceInfo info = lib->getDeviceInfoDetail(0, false);
    EXPECT_EQ(info.serial, "S1");
    EXPECT_EQ(info.description, "Pikar-4410");
    EXPECT_EQ(info.location, 0x1234u);
    auto device = lib->openBySerial("S1");
    EXPECT_NO_THROW(device->spiMasterInit({}));
    EXPECT_NO_THROW(device->close());
    EXPECT_FALSE(device->isOpen());
    lib.reset();
    reset();
    ::FreeLibrary(fake);
}

}  // namespace
}  // namespace quelvor::io::spi
