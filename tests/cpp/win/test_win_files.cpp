// The file helpers on Windows: names outside ASCII reach the system as UTF-16 (checked against
// what the system lists), the atomic replacement and its clean-up of a killed save, appending
// without following a link (at its name, or at its folder's when asked), the check that an
// open file is still the one at its name, the null device, the Windows path forms, and the host
// facts of support/platform.
#include <windows.h>

#include <ctime>
#include <fstream>

#include "fwflash/image_file.h"
#include "qrndev/surfacemath/csv_convert.h"
#include "support/console.h"
#include "support/files.h"
#include "support/platform.h"
#include "win_test_support.h"

namespace quelvor::support {
namespace {

namespace fs = std::filesystem;
using wintest::TempFolder;

// A size limit that no file of these tests comes near.
constexpr std::size_t kAnySize = std::size_t{1} << 20;

// The names in a folder as the system lists them, in UTF-16.
std::vector<std::wstring> listed(const fs::path& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW((dir / L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WinPaths, NamesOutsideAsciiAreUtf16OnDisk) {
    TempFolder dir("quelvor-names");
    struct Case {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"caf\xc3\xa9.json", L"caf\u00e9.json"},
        {"\xe6\xb8\xac\xe5\xae\x9a.csv", L"\u6e2c\u5b9a.csv"},
        {"\xf0\x9f\x93\xa1 beam.txt", L"\U0001F4E1 beam.txt"},  // outside the BMP: a surrogate pair
    };
    const std::string folder = pathToUtf8(dir.path()) +
                               "\\donn\xc3\xa9"
                               "es";
    makeDirectories(folder + "\\sub");
    for (const auto& c : cases) {
        const fs::path p = pathFromUtf8(folder) / pathFromUtf8(c.utf8);
        EXPECT_EQ(p.filename().native(), c.utf16);
        EXPECT_EQ(pathToUtf8(p), folder + "\\" + c.utf8);
        writeFileAtomic(p, "content of " + c.utf8);
        EXPECT_EQ(readFile(p, kAnySize), "content of " + c.utf8);
        EXPECT_TRUE(fileHolds(p, "content of " + c.utf8));
    }
    std::vector<std::wstring> want = {L"sub"};
    for (const auto& c : cases) want.push_back(c.utf16);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed(dir.path() / L"donn\u00e9es"), want);
    // A failure names the file in UTF-8.
    try {
        readFile(pathFromUtf8(folder) / L"absent\u00e9", kAnySize);
        FAIL() << "read a missing file";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_NE(e.text().find("absent\xc3\xa9'"), std::string::npos) << e.text();
    }
}

TEST(WinPaths, ModulesOpenFilesByTheirUtf8Names) {
    TempFolder dir("quelvor-modules");
    const std::string folder = pathToUtf8(dir.path()) + "\\\xe6\xb8\xac\xe5\xae\x9a";
    makeDirectories(folder);
    const std::string image = folder + "\\fw-caf\xc3\xa9.bin";
    writeFileAtomic(pathFromUtf8(image), std::string("\x7f\x00image", 7));
    EXPECT_EQ(statSize(pathFromUtf8(image)), 7u);
    EXPECT_EQ(fwflash::imageFileSize(image), 7u);
    fwflash::ImageFile file(image);
    EXPECT_EQ(file.readAll(), std::string("\x7f\x00image", 7));
    ReadableFile readable(pathFromUtf8(image));
    EXPECT_EQ(readable.size(), 7u);
    EXPECT_EQ(readable.readAll(7), std::string("\x7f\x00image", 7));
    EXPECT_THROW(ReadableFile(pathFromUtf8(folder + "\\absent")), OSError);
    EXPECT_EQ(statSize(pathFromUtf8(folder + "\\absent")), std::nullopt);

    const std::string csv = folder + "\\pattern \xc3\xa9.csv";
    writeFileAtomic(pathFromUtf8(csv), "1,0\r\n0,1\r\n");
    surfacemath::convertCsv(pathFromUtf8(csv), pathFromUtf8(folder + "\\out \xc3\xa9.txt"));
    EXPECT_EQ(readFile(pathFromUtf8(folder + "\\out \xc3\xa9.txt"), kAnySize), "[[1, 0], [0, 1]]");
}

TEST(WinPaths, OnlyADiskFileIsRead) {
    // A device and a pipe are refused on their handle, before a byte is read; a folder by its
    // name.
    EXPECT_THROW(readFile(L"NUL", kAnySize), NotRegularFile);
    const std::wstring pipeName =
        L"\\\\.\\pipe\\quelvor-read-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                       4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    try {
        readFile(pipeName, kAnySize);
        ADD_FAILURE() << "read a pipe";
    } catch (const NotRegularFile& e) {
        EXPECT_EQ(e.errnum(), EINVAL);
    }
    ::CloseHandle(server);
    TempFolder dir("quelvor-kinds");
    try {
        readFile(dir.path(), kAnySize);
        ADD_FAILURE() << "read a folder";
    } catch (const NotRegularFile& e) {
        EXPECT_EQ(e.errnum(), EISDIR);
    }
    writeFileAtomic(dir.path() / L"f", std::string(100, 'x'));
    EXPECT_THROW(readFile(dir.path() / L"f", 99), FileTooLarge);
    EXPECT_EQ(readFile(dir.path() / L"f", 100).size(), 100u);
}

TEST(WinAtomicWrite, ReplacesWholeAndClearsWhatAKilledSaveLeft) {
    TempFolder dir("quelvor-atomic");
    const fs::path target = dir.path() / L"table.json";
    writeFileAtomic(target, "old");
    // Temporary files of earlier saves: one of a process that is gone (process ids are
    // multiples of 4 on Windows, so 3 is never one), one of the older form, one of this
    // process, which still runs, and a folder of such a name, which is not a file.
    const std::wstring own = L".table.json.tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-1";
    for (const std::wstring& name :
         {std::wstring(L".table.json.tmp-3-77"), std::wstring(L".table.json.tmp123"), own})
        std::ofstream(dir.path() / name) << "partial";
    fs::create_directory(dir.path() / L".table.json.tmp-3-78");

    writeFileAtomic(target, "new\ncontent");
    EXPECT_EQ(readFile(target, kAnySize),
              "new\ncontent");  // bytes as given: no line-end translation
    std::vector<std::wstring> want = {L".table.json.tmp-3-78", own, L"table.json"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed(dir.path()), want);

    // A file that cannot be replaced (held open without sharing) leaves the old one whole.
    HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(writeFileAtomic(target, "third"), OSError);
    ::CloseHandle(held);
    EXPECT_EQ(readFile(target, kAnySize), "new\ncontent");
    EXPECT_EQ(listed(dir.path()), want);  // no temporary file stays behind
}

TEST(WinAtomicWrite, AppendingNeverFollowsALinkOrTakesASharedFile) {
    TempFolder dir("quelvor-append");
    const fs::path log = dir.path() / L"DevLog_\u00e9.log";
    int fd = openForAppendNoFollow(log);
    EXPECT_EQ(writeFully(fd, "one\n"), 0);
    EXPECT_EQ(closeFile(fd), 0);
    fd = openForAppendNoFollow(log);  // an earlier file of our own is taken again
    EXPECT_EQ(writeFully(fd, "two\n"), 0);
    EXPECT_EQ(closeFile(fd), 0);
    EXPECT_EQ(readFile(log, kAnySize), "one\ntwo\n");

    // A second name of the same file (a hard link) is refused, and so is a folder.
    ASSERT_TRUE(::CreateHardLinkW((dir.path() / L"other.log").c_str(), log.c_str(), nullptr));
    EXPECT_THROW(openForAppendNoFollow(log), OSError);
    fs::create_directory(dir.path() / L"folder.log");
    EXPECT_THROW(openForAppendNoFollow(dir.path() / L"folder.log"), OSError);
}

TEST(WinAtomicWrite, AnOpenLogFileIsOwnWhileItsNameReachesIt) {
    TempFolder dir("quelvor-own");
    const fs::path log = dir.path() / L"quelvor.log";
    const int fd = openForAppendNoFollow(log, FolderLink::FollowOwn);
    EXPECT_TRUE(isRegularFile(fd));
    EXPECT_TRUE(isOwnFileAt(fd, log, FolderLink::FollowOwn));
    EXPECT_FALSE(isOwnFileAt(fd, dir.path() / L"other.log", FolderLink::FollowOwn));
    // A second name (a backup tool's) leaves the open file the one that was checked; the mark
    // of the entry at the name changes with it.
    const auto mark = entryMarkAt(log);
    ASSERT_TRUE(mark);
    EXPECT_EQ(entryMarkAt(log), mark);
    EXPECT_FALSE(entryMarkAt(dir.path() / L"other.log"));
    ASSERT_TRUE(::CreateHardLinkW((dir.path() / L"second.log").c_str(), log.c_str(), nullptr));
    EXPECT_TRUE(isOwnFileAt(fd, log, FolderLink::FollowOwn));
    EXPECT_NE(entryMarkAt(log), mark);
    EXPECT_EQ(entryMarkAt(log)->number, mark->number);
    EXPECT_EQ(closeFile(fd), 0);

    const int null = openNullDevice();
    EXPECT_EQ(writeFully(null, "dropped"), 0);
    EXPECT_FALSE(isRegularFile(null));
    EXPECT_EQ(closeFile(null), 0);
}

TEST(WinAtomicWrite, AppendingRefusesALinkedFolderWhenAsked) {
    TempFolder dir("quelvor-linked");
    fs::create_directory(dir.path() / L"real");
    // Wine's link call reports success and makes nothing; a system without the right to make
    // links refuses it.
    const bool made =
        ::CreateSymbolicLinkW(
            (dir.path() / L"linked").c_str(), (dir.path() / L"real").c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        ::GetFileAttributesW((dir.path() / L"linked").c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!made) GTEST_SKIP() << "no folder links can be made here";
    // Windows follows no link there, not even one of this user's own, and says so when asked
    // for one.
    for (FolderLink folder : {FolderLink::Refuse, FolderLink::FollowOwn}) {
        try {
            openForAppendNoFollow(dir.path() / L"linked" / L"quelvor.log", folder);
            ADD_FAILURE() << "a linked folder was followed";
        } catch (const LinkedFolder& e) {
            EXPECT_EQ(e.reason(), folder == FolderLink::FollowOwn
                                      ? "no link is followed there on Windows"
                                      : "");
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / L"real"));
    const int fd = openForAppendNoFollow(dir.path() / L"real" / L"quelvor.log", FolderLink::Refuse);
    EXPECT_EQ(closeFile(fd), 0);
}

TEST(WinAtomicWrite, UniqueFilesAndDevicesWrittenInPlace) {
    TempFolder dir("quelvor-unique");
    auto [fd, path] = createUniqueFile(dir.path(), ".download-", ".bin");
    EXPECT_EQ(path.parent_path(), dir.path());
    const std::string name = pathToUtf8(path.filename());
    EXPECT_EQ(name.size(), std::string(".download-XXXXXX.bin").size());
    EXPECT_EQ(name.rfind(".download-", 0), 0u);
    EXPECT_EQ(writeFully(fd, std::string("a\nb\0c", 5)), 0);
    EXPECT_EQ(closeFile(fd), 0);
    EXPECT_EQ(readFile(path, kAnySize), std::string("a\nb\0c", 5));
    auto second = createUniqueFile(dir.path(), ".download-", ".bin");
    closeFile(second.first);
    EXPECT_NE(second.second, path);

    EXPECT_NO_THROW(writeFileReplacing(L"NUL", "into the null device"));
    writeFileReplacing(dir.path() / L"out.txt", "first");
    writeFileReplacing(dir.path() / L"out.txt", "second");
    EXPECT_EQ(readFile(dir.path() / L"out.txt", kAnySize), "second");
}

TEST(WinPathForms, JoinAbsoluteAndMakeDirectoriesAsWindowsDoes) {
    struct Join {
        const char* dir;
        const char* name;
        const char* joined;
    } joins[] = {
        {"C:\\root", "files", "C:\\root\\files"},
        {"C:\\root\\", "files", "C:\\root\\files"},
        {"C:", "files", "C:files"},
        {"C:\\root", "D:\\x", "D:\\x"},
        {"C:\\root", "\\x", "C:\\x"},
        {"C:/root/", "files", "C:/root/files"},
    };
    for (const auto& j : joins)
        EXPECT_EQ(joinPath(j.dir, j.name), j.joined) << j.dir << " " << j.name;

    const std::string cwd = currentDirectory();
    const std::string drive = cwd.substr(0, 2);
    EXPECT_EQ(absolutePath("C:\\x\\.\\y\\\\z\\"), "C:\\x\\y\\z");
    EXPECT_EQ(absolutePath("C:/x/../y"), "C:\\x\\..\\y");  // ".." stays, nothing is resolved
    EXPECT_EQ(absolutePath("a/./b"), cwd + "\\a\\b");
    EXPECT_EQ(absolutePath(""), cwd);
    EXPECT_EQ(absolutePath("\\top"), drive + "\\top");
    EXPECT_EQ(absolutePath("\\"), drive + "\\");

    TempFolder dir("quelvor-mkdirs");
    const std::string base = pathToUtf8(dir.path());
    EXPECT_NO_THROW(makeDirectories(base + "\\a\\b\\c"));
    EXPECT_NO_THROW(makeDirectories(base + "/a/b/c/"));
    EXPECT_TRUE(fs::is_directory(dir.path() / L"a" / L"b" / L"c"));
    std::ofstream(dir.path() / L"f") << "x";
    try {
        makeDirectories(base + "\\f");
        FAIL() << "no error";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), EEXIST) << e.text();
    }
    EXPECT_THROW(makeDirectories(base + "\\f\\sub"), OSError);
}

TEST(WinHost, NameSystemFolderEnvironmentAndLocalTime) {
    EXPECT_EQ(hostSystemName(), "Windows");
    const fs::path system = pathFromUtf8(windowsSystemDirectory());
    EXPECT_TRUE(system.is_absolute());
    EXPECT_TRUE(fs::is_directory(system));

    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUELVOR_TEST_VALUE", L"C:\\Users\\Jos\u00e9\\lib.dll"));
    EXPECT_EQ(environmentVariable("QUELVOR_TEST_VALUE"), "C:\\Users\\Jos\xc3\xa9\\lib.dll");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUELVOR_TEST_VALUE", L""));
    EXPECT_EQ(environmentVariable("QUELVOR_TEST_VALUE"), "");
    ::SetEnvironmentVariableW(L"QUELVOR_TEST_VALUE", nullptr);
    EXPECT_EQ(environmentVariable("QUELVOR_TEST_VALUE"), std::nullopt);

    // The zone's offset is what makes local time out of UTC: both give the same instant.
    const std::time_t t = 1700000000;
    long offset = 0;
    std::tm local = localTimeOf(t, offset);
    EXPECT_EQ(_mkgmtime(&local) - offset, t);
    EXPECT_LE(std::abs(offset), 14 * 3600);
}

TEST(WinConsole, AConsoleProgramsBytesBecomeUtf8) {
    EXPECT_EQ(consoleBytesToUtf8("State ON\r\n"), "State ON\r\n");
    const UINT page = ::GetConsoleOutputCP() ? ::GetConsoleOutputCP() : ::GetOEMCP();
    if (page != 437 && page != 850)
        GTEST_SKIP() << "the console's code page here is " << page
                     << "; the byte table below is that of code pages 437 and 850";
    // 0x81 and 0x84 are u and a with diaeresis in both code pages.
    EXPECT_EQ(consoleBytesToUtf8("Fr\x81h \x84"), "Fr\xc3\xbch \xc3\xa4");
}

}  // namespace
}  // namespace quelvor::support
