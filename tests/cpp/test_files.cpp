// The descriptor writer shared by the file writers and the download sink: every byte of a
// write larger than a pipe holds at once arrives, and a refused write gives its errno back.
// The one reader: a whole file read at its size within its kind's limit, nothing but a regular
// file taken (a pipe or a device, also one put at the name while reads go on, is refused
// without a wait and without a byte read), the open and the reads made in blocking regions;
// the comparison of a file with a text, piece by piece. The atomic save's clean-up of what a
// killed save left, the mode a rewritten file keeps (never a link's target's, only permission
// bits), the append that never follows a link (at its name, or at its folder's when asked, but
// for a link whose whole way, from the root down, is the user's own when so asked, the refusal
// naming what on the way failed) and opens no pipe, the check that an open file is still the
// one at its name, and the mark of what stands at a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/blocking.h"
#include "support/files.h"
#include "support/logging.h"

namespace quelvor::support::files_test {
namespace {

TEST(WriteFully, WritesEveryByteThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Larger than a pipe's buffer: the writer goes on only as the reader empties it.
    const std::string data(1 << 20, 'q');
    std::string got;
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(writeFully(fds[1], data), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, data);
}

TEST(WriteFully, ReturnsTheErrnoOfARefusedWrite) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeFully(fd, "x"), EBADF);
    EXPECT_EQ(writeFully(fd, ""), 0);  // nothing to write: no call is made
    ::close(fd);
}

// A fresh folder for one test, removed after it.
struct TempDir {
    TempDir() {
        char name[] = "/tmp/quelvor_files_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// A name is missing only when nothing stands there; a name that cannot be looked at (a link to
// itself) is an OSError in Python's words, not a missing file and not the C++ library's words.
TEST(PathExists, TellsAMissingNameFromOneThatCannotBeRead) {
    TempDir dir;
    writeFileAtomic(dir.path / "file", "x");
    std::filesystem::create_symlink("loop", dir.path / "loop");
    std::filesystem::create_symlink("nowhere", dir.path / "dangling");
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"file", true}, {".", true}, {"none", false}, {"dangling", false}, {"file/below", false}};
    for (const auto& c : cases) EXPECT_EQ(pathExists(dir.path / c.name), c.exists) << c.name;
    const std::filesystem::path loop = dir.path / "loop";
    try {
        pathExists(loop);
        ADD_FAILURE() << "a link to itself exists";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), ELOOP);
        EXPECT_EQ(e.text(),
                  "[Errno 40] Too many levels of symbolic links: '" + loop.string() + "'");
    }
}

// A failure the C++ library reports on a file reaches a script and a log line as the OSError
// Python raises for it: its errno, the system's text and the file's name.
TEST(LibraryFileFailure, IsPythonsOSError) {
    TempDir dir;
    const std::filesystem::path loop = dir.path / "loop";
    std::filesystem::create_symlink("loop", loop);
    const std::string words = "Too many levels of symbolic links: '" + loop.string() + "'";
    try {
        (void)std::filesystem::status(loop);
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        const std::optional<OSError> os = osErrorOf(e);
        ASSERT_TRUE(os);
        EXPECT_EQ(os->errnum(), ELOOP);
        EXPECT_EQ(scriptText(e), "[Errno 40] " + words);
        const LogException logged = LogException::from(e);
        EXPECT_EQ(logged.kind, PyErrorKind::OSError);
        EXPECT_EQ(logged.errnum, ELOOP);
        EXPECT_EQ(logged.message, words);
    }
    // Other exceptions are none of it; running out of memory is Python's MemoryError.
    EXPECT_FALSE(osErrorOf(std::runtime_error("filesystem error: x")));
    const LogException noMemory = LogException::from(std::bad_alloc());
    EXPECT_EQ(noMemory.kind, PyErrorKind::MemoryError);
    EXPECT_EQ(noMemory.message, "");
    EXPECT_EQ(scriptText(std::bad_alloc()), "");
}

TEST(ReadFile, ReadsFilesOfEverySizeAndThoseWithoutOne) {
    TempDir dir;
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 200000u}) {
        std::string data(size, 'a');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
        writeFileAtomic(dir.path / "f", data);
        EXPECT_EQ(readFile(dir.path / "f", size), data) << size;
        ReadableFile file(dir.path / "f");
        EXPECT_EQ(file.size(), size);
        char buf[8];
        EXPECT_EQ(file.readAt(size, buf, sizeof buf), 0u);  // at the end: nothing
        if (size >= 3) {
            EXPECT_EQ(file.readAt(size - 3, buf, sizeof buf), 3u);  // the rest
        }
    }
    EXPECT_FALSE(readFile("/proc/self/status", 1 << 20).empty());  // a size of 0, yet text
    EXPECT_THROW(readFile(dir.path / "missing", 1), OSError);
}

// Set when a read waited: the reads still to come are given up.
std::atomic<bool> g_waited{false};

// Runs read on another thread; when it has not returned after a long while (it waits in the
// open of the pipe at fifo), the test fails, and writers come and go at the pipe until the read
// returns, so that every wait ends.
template <class Read>
void withoutWaiting(const std::filesystem::path& fifo, Read read) {
    g_waited = false;
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return done.get();
    g_waited = true;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    done.get();
    FAIL() << "a read waited at " << fifo;
}

TEST(ReadableFile, RefusesWhatIsNoRegularFileWithoutReadingIt) {
    TempDir dir;
    const auto fifo = dir.path / "AAKIT_x.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path / "zero.csv");
    std::filesystem::create_directory(dir.path / "folder");
    const auto refusedAs = [](const std::filesystem::path& p, int errnum) {
        try {
            readFile(p, 1 << 20);
            ADD_FAILURE() << "read " << p;
        } catch (const NotRegularFile& e) {
            EXPECT_EQ(e.errnum(), errnum) << p;
            const std::string suffix = ": '" + p.string() + "'";
            EXPECT_EQ(e.text(), "[Errno " + std::to_string(errnum) + "] " +
                                    (errnum == EISDIR ? "Is a directory" : "Not a regular file") +
                                    suffix);
        }
    };
    // A pipe without a writer (an open for reading would wait for one), a device, a link to
    // one, a folder.
    withoutWaiting(fifo, [&] { refusedAs(fifo, EINVAL); });
    for (const char* p : {"/dev/zero", "/dev/null"}) refusedAs(p, EINVAL);
    refusedAs(dir.path / "zero.csv", EINVAL);
    refusedAs(dir.path / "folder", EISDIR);
    EXPECT_THROW(ReadableFile{fifo}, NotRegularFile);

    // A pipe with a writer and bytes waiting: none of them is taken.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(writeFully(held, "OFFSET_TX,1\n"), 0);
    refusedAs(fifo, EINVAL);
    char buf[64];
    EXPECT_EQ(::read(held, buf, sizeof buf), 12);
    ::close(held);
}

TEST(ReadableFile, WhatIsReadIsWhatWasOpenedEvenWhenTheNameChanges) {
    // A pipe and a regular file take turns at the name while it is read: each read gives the
    // file's bytes or the refusal, and none waits in the open of the pipe.
    TempDir dir;
    const auto name = dir.path / "fw.bin";
    writeFileAtomic(dir.path / "master", "image");
    std::filesystem::create_hard_link(dir.path / "master", name);
    // One pipe, put at the name under a second name of it each time, so that a read that waits
    // in its open can be let go through its first name.
    const auto pipe = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i) {
            const auto tmp = dir.path / ("swap" + std::to_string(i % 2));
            ::link((i % 2 ? dir.path / "master" : pipe).c_str(), tmp.c_str());
            ::rename(tmp.c_str(), name.c_str());
        }
    });
    int read = 0, refused = 0;
    withoutWaiting(pipe, [&] {
        for (int i = 0; i < 20000 && !g_waited; ++i) {
            try {
                EXPECT_EQ(readFile(name, 100), "image");
                ++read;
            } catch (const NotRegularFile&) {
                ++refused;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    });
    stop = true;
    swapper.join();
    EXPECT_EQ(read + refused, 20000);
    std::cout << read << " reads, " << refused << " refusals\n";
}

TEST(ReadableFile, ReadsStopAtTheLimitOfTheKind) {
    TempDir dir;
    writeFileAtomic(dir.path / "f", std::string(1000, 'x'));
    EXPECT_EQ(readFile(dir.path / "f", 1000).size(), 1000u);
    try {
        readFile(dir.path / "f", 999);
        FAIL() << "read past the limit";
    } catch (const FileTooLarge& e) {
        EXPECT_EQ(e.limit(), 999u);
        EXPECT_EQ(e.errnum(), EFBIG);
    }
    // A file far beyond the limit is refused by its size, before a byte is read.
    const auto big = dir.path / "sparse";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
    EXPECT_THROW(readFile(big, std::size_t{64} << 20), FileTooLarge);
    // One that tells no size is read only up to the limit.
    EXPECT_THROW(readFile("/proc/self/status", 16), FileTooLarge);
}

// Counts the blocking regions entered, in place of the interpreter's hooks.
std::atomic<int> g_regions{0};

TEST(ReadableFile, OpensAndReadsInBlockingRegions) {
    TempDir dir;
    writeFileAtomic(dir.path / "f", std::string(200000, 'x'));
    const BlockingHooks saved = blockingHooks();
    setBlockingHooks(BlockingHooks{[]() -> void* {
                                       ++g_regions;
                                       return &g_regions;
                                   },
                                   [](void*) {}});
    g_regions = 0;
    ReadableFile file(dir.path / "f");
    const int afterOpen = g_regions;
    const std::string data = file.readAll(1 << 20);
    const int afterRead = g_regions;
    setBlockingHooks(saved);
    EXPECT_EQ(data.size(), 200000u);
    EXPECT_GE(afterOpen, 1);
    EXPECT_GT(afterRead, afterOpen);
}

TEST(FileHolds, TellsTheSameBytesFromAnyOther) {
    TempDir dir;
    const std::string text(150000, 'x');
    writeFileAtomic(dir.path / "f", text);
    EXPECT_TRUE(fileHolds(dir.path / "f", text));
    std::string other = text;
    other[140000] = 'y';  // the same size, one byte apart in a later piece
    EXPECT_FALSE(fileHolds(dir.path / "f", other));
    EXPECT_FALSE(fileHolds(dir.path / "f", text + "x"));
    EXPECT_FALSE(fileHolds(dir.path / "f", text.substr(1)));
    EXPECT_FALSE(fileHolds(dir.path / "missing", ""));
    EXPECT_FALSE(fileHolds(dir.path, ""));  // a folder
    // A pipe is not opened: opening it would wait for a writer.
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(fileHolds(dir.path / "pipe", ""));
}

namespace fs = std::filesystem;

// A folder of its own under the build's temporary folder, removed at the end.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quelvor-atomic-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void touch(const std::string& name) {
        int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(writeFully(fd, "half a tab"), 0);
        ::close(fd);
    }
    // The process id of a process that has ended (a save that was killed).
    static long deadPid() {
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    }
    bool exists(const std::string& name) const {
        std::error_code ec;
        return fs::symlink_status(dir_ / name, ec).type() != fs::file_type::not_found;
    }
    fs::path dir_;
};

TEST_F(AtomicWrite, TheNextSaveRemovesWhatAKilledSaveLeft) {
    const std::string dead = ".table.json.tmp-" + std::to_string(deadPid()) + "-12345";
    const std::string older = ".table.json.tmp987654";  // the name form of older saves
    const std::string live = ".table.json.tmp-" + std::to_string(::getpid()) + "-1";
    const std::string other = ".other.json.tmp-" + std::to_string(deadPid()) + "-7";
    for (const std::string& n : {dead, older, live, other}) touch(n);
    // Names of that form that are not files of ours stay whatever they are.
    const std::string folder = ".table.json.tmp-" + std::to_string(deadPid()) + "-2";
    fs::create_directory(dir_ / folder);
    const std::string link = ".table.json.tmp-" + std::to_string(deadPid()) + "-3";
    fs::create_symlink(dir_ / "elsewhere", dir_ / link);

    writeFileAtomic(dir_ / "table.json", "{}");

    EXPECT_TRUE(fileHolds(dir_ / "table.json", "{}"));
    EXPECT_FALSE(exists(dead));
    EXPECT_FALSE(exists(older));
    EXPECT_TRUE(exists(live)) << "a save that still runs keeps its file";
    EXPECT_TRUE(exists(other)) << "another file's leftovers wait for that file's next save";
    EXPECT_TRUE(exists(folder));
    EXPECT_TRUE(exists(link));
    // Nothing else of the save stays behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 5);  // the table, the live save, the other file, the folder, the link
}

// The permission bits of a file, or of what a link names.
::mode_t modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(AtomicWrite, ARewrittenFileKeepsItsModeAndANewFileGetsTheDefault) {
    const ::mode_t umask = ::umask(022);
    struct Case {
        const char* writer;
        void (*write)(const fs::path&, std::string_view);
    };
    for (const Case& c : {Case{"writeFileAtomic", &writeFileAtomic},
                          Case{"writeFileReplacing", &writeFileReplacing}}) {
        for (::mode_t mode : {0600, 0640, 0400, 0755, 0666}) {
            const fs::path file = dir_ / (std::string(c.writer) + std::to_string(mode));
            c.write(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            c.write(file, "new");
            EXPECT_TRUE(fileHolds(file, "new")) << c.writer;
            EXPECT_EQ(modeOf(file), mode) << c.writer << " " << std::oct << mode;
        }
        const fs::path fresh = dir_ / (std::string(c.writer) + "-new");
        c.write(fresh, "first");
        EXPECT_EQ(modeOf(fresh), 0644u) << c.writer;
    }
    // Through a link the file it names keeps its mode (and the link stays a link).
    const fs::path named = dir_ / "named";
    writeFileAtomic(named, "old");
    ASSERT_EQ(::chmod(named.c_str(), 0600), 0);
    fs::create_symlink(named, dir_ / "link");
    writeFileReplacing(dir_ / "link", "new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_TRUE(fileHolds(named, "new"));
    EXPECT_EQ(modeOf(named), 0600u);
    ::umask(umask);
}

TEST_F(AtomicWrite, ANewFileTakesOnlyPermissionBitsAndNoneFromALink) {
    const ::mode_t umask = ::umask(022);
    struct Case {
        const char* planted;
        ::mode_t mode, expected;
    };
    // expected 0: what the writer gives a new file (writeFileAtomic: 0644 less the umask;
    // replaceFile: the finished file's own mode).
    for (const Case& c :
         {Case{"file", 06777, 0777}, Case{"file", 04755, 0755}, Case{"file", 01640, 0640},
          Case{"link", 0666, 0}, Case{"link", 04755, 0}, Case{"link", 0444, 0}}) {
        for (bool atomic : {true, false}) {
            const std::string label =
                std::string(c.planted) + (atomic ? " atomic " : " move ") + std::to_string(c.mode);
            const fs::path target = dir_ / "target";
            const fs::path name = dir_ / "kit.csv";
            fs::remove(name);
            writeFileAtomic(target, "theirs");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            if (std::string(c.planted) == "link")
                fs::create_symlink(target, name);
            else
                fs::rename(target, name);
            if (atomic) {
                writeFileAtomic(name, "ours");
            } else {
                const fs::path from = dir_ / ".download-x";
                writeFileAtomic(from, "ours");
                ASSERT_EQ(::chmod(from.c_str(), 0600), 0);
                replaceFile(from, name);
            }
            struct stat st{};
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << label;
            EXPECT_TRUE(fileHolds(name, "ours")) << label;
            const ::mode_t fresh = atomic ? 0644 : 0600;
            EXPECT_EQ(st.st_mode & 07777, c.expected ? c.expected : fresh)
                << label << " " << std::oct << (st.st_mode & 07777);
            if (std::string(c.planted) == "link") {  // the file the link named is untouched
                EXPECT_TRUE(fileHolds(target, "theirs")) << label;
                EXPECT_EQ(modeOf(target), c.mode) << label;
                fs::remove(target);
            }
        }
    }
    ::umask(umask);
}

TEST_F(AtomicWrite, AppendingNeverFollowsALinkOrTakesAForeignFile) {
    const fs::path victim = dir_ / "victim";
    touch("victim");
    fs::create_symlink(victim, dir_ / "dump.log");
    EXPECT_THROW(openForAppendNoFollow(dir_ / "dump.log"), OSError);
    fs::create_hard_link(victim, dir_ / "hard.log");
    EXPECT_THROW(openForAppendNoFollow(dir_ / "hard.log"), OSError);
    EXPECT_TRUE(fileHolds(victim, "half a tab"));

    // A new name is created; an earlier file of our own is extended.
    for (const char* text : {"one", "two"}) {
        int fd = openForAppendNoFollow(dir_ / "own.log");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeFully(fd, text), 0);
        ::close(fd);
    }
    EXPECT_TRUE(fileHolds(dir_ / "own.log", "onetwo"));
}

TEST_F(AtomicWrite, AppendingRefusesALinkedFolderWhenAsked) {
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    try {
        openForAppendNoFollow(dir_ / "linked" / "own.log", FolderLink::Refuse);
        ADD_FAILURE() << "a linked folder was followed";
    } catch (const LinkedFolder& e) {
        EXPECT_EQ(e.errnum(), ELOOP);
        EXPECT_NE(e.text().find((dir_ / "linked").string()), std::string::npos) << e.text();
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "real"));
    // A missing folder is the open's own error, not a link's.
    try {
        openForAppendNoFollow(dir_ / "missing" / "own.log", FolderLink::Refuse);
        ADD_FAILURE() << "a missing folder was taken";
    } catch (const LinkedFolder&) {
        ADD_FAILURE() << "a missing folder was called a link";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
    }
    // A folder of its own is used; followed, the link leads there as well.
    for (const fs::path& folder : {dir_ / "real", dir_ / "linked"}) {
        const int fd = openForAppendNoFollow(
            folder / "own.log", folder == dir_ / "real" ? FolderLink::Refuse : FolderLink::Follow);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeFully(fd, "line"), 0);
        ::close(fd);
    }
    EXPECT_TRUE(fileHolds(dir_ / "real" / "own.log", "lineline"));
}

// The uid of another user than the one running the tests: the owner of what a test plants.
constexpr uid_t kOtherUser = 65534;

// Who can lay a case out: anyone; root alone (an entry given to another user, a sticky folder
// of root's); a user other than root (a sticky folder that is the user's and not root's).
enum class MadeBy { Anyone, Root, User };

// (a linked folder's way as it stands; where FollowOwn refuses it, the entry that fails, named
// under the test's folder ("" for that folder itself), and why; the log folder's name there)
struct LinkedFolderCase {
    const char* what;
    void (*make)(const fs::path& dir);  // dir holds holder/logs, a link to dir/target
    const char* failsAt = nullptr;      // nullptr: followed
    const char* why = "";
    MadeBy madeBy = MadeBy::Anyone;
    const char* folder = "holder/logs";
};

class OwnFolderLink : public AtomicWrite, public ::testing::WithParamInterface<LinkedFolderCase> {
protected:
    // The files named own.log under the test's folder, wherever they are (no link followed).
    int logFilesMade() const {
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            count += entry.path().filename() == "own.log";
        return count;
    }
};

void chmodOrFail(const fs::path& path, ::mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void giveAway(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kOtherUser, -1), 0) << path;
}

// A link at dir/from, a hop of a chain, to dir/target; holder/logs leads to the hop.
void hopVia(const fs::path& dir, const char* hopFolder, ::mode_t mode) {
    fs::create_directory(dir / hopFolder);
    chmodOrFail(dir / hopFolder, mode);
    fs::create_directory_symlink(dir / "target", dir / hopFolder / "hop");
    fs::remove(dir / "holder" / "logs");
    fs::create_directory_symlink(dir / hopFolder / "hop", dir / "holder" / "logs");
}

TEST_P(OwnFolderLink, IsFollowedOnlyWhenNoOtherUserCouldHaveChangedItsWay) {
    const LinkedFolderCase& c = GetParam();
    if (c.madeBy == MadeBy::Root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an entry away or to make a folder of root's";
    if (c.madeBy == MadeBy::User && ::geteuid() == 0)
        GTEST_SKIP() << "as root, every folder made is root's";
    const fs::path holder = dir_ / "holder", target = dir_ / "target";
    chmodOrFail(dir_, 0755);
    fs::create_directory(holder);
    fs::create_directory(target);
    chmodOrFail(holder, 0755);
    chmodOrFail(target, 0755);
    fs::create_directory_symlink(target, holder / "logs");
    c.make(dir_);
    const fs::path path = dir_ / c.folder / "own.log";
    if (c.failsAt) {
        try {
            openForAppendNoFollow(path, FolderLink::FollowOwn);
            ADD_FAILURE() << c.what << ": followed";
        } catch (const LinkedFolder& e) {
            const fs::path at = fs::canonical(dir_) / c.failsAt;
            EXPECT_EQ(e.reason(),
                      "'" + (*c.failsAt ? at : at.parent_path()).string() + "' on its way " + c.why)
                << c.what;
        }
        EXPECT_EQ(logFilesMade(), 0) << c.what;
        EXPECT_THROW(openForAppendNoFollow(path, FolderLink::Refuse), LinkedFolder) << c.what;
        return;
    }
    const int fd = openForAppendNoFollow(path, FolderLink::FollowOwn);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(writeFully(fd, "line"), 0);
    EXPECT_TRUE(fileHolds(target / "own.log", "line")) << c.what;
    EXPECT_EQ(logFilesMade(), 1) << c.what;
    EXPECT_TRUE(isOwnFileAt(fd, path, FolderLink::FollowOwn)) << c.what;
    EXPECT_FALSE(isOwnFileAt(fd, path, FolderLink::Refuse)) << c.what;
    // Walked again at each look: once others may write a folder on the way, it is not let
    // stand, though the name still reaches the same file.
    chmodOrFail(holder, 0757);
    EXPECT_FALSE(isOwnFileAt(fd, path, FolderLink::FollowOwn)) << c.what;
    chmodOrFail(holder, 0755);
    chmodOrFail(target, 0775);
    EXPECT_FALSE(isOwnFileAt(fd, path, FolderLink::FollowOwn)) << c.what;
    ::close(fd);
}

constexpr const char* kOthersWrite = "can be written by other users";
constexpr const char* kNotOwn = "belongs to another user";
constexpr const char* kLinkNotOwn = "is a link of another user";

INSTANTIATE_TEST_SUITE_P(
    Links, OwnFolderLink,
    ::testing::Values(
        LinkedFolderCase{"own link in a folder only its owner writes", [](const fs::path&) {}},
        LinkedFolderCase{"in a folder others can write",
                         [](const fs::path& d) { chmodOrFail(d / "holder", 0757); }, "holder",
                         kOthersWrite},
        LinkedFolderCase{"in a folder its group can write",
                         [](const fs::path& d) { chmodOrFail(d / "holder", 0775); }, "holder",
                         kOthersWrite},
        LinkedFolderCase{"in a sticky folder of its user's that everyone can write",
                         [](const fs::path& d) { chmodOrFail(d / "holder", 01777); }, "holder",
                         kOthersWrite, MadeBy::User},
        // Root's sticky folder (as /tmp) lets no other user rename or remove the link.
        LinkedFolderCase{"in a sticky folder of roots that everyone can write",
                         [](const fs::path& d) { chmodOrFail(d / "holder", 01777); }, nullptr, "",
                         MadeBy::Root},
        LinkedFolderCase{"a link of another user",
                         [](const fs::path& d) { giveAway(d / "holder" / "logs"); }, "holder/logs",
                         kLinkNotOwn, MadeBy::Root},
        LinkedFolderCase{"to a folder of another user",
                         [](const fs::path& d) { giveAway(d / "target"); }, "target", kNotOwn,
                         MadeBy::Root},
        LinkedFolderCase{"in a folder of another user",
                         [](const fs::path& d) { giveAway(d / "holder"); }, "holder", kNotOwn,
                         MadeBy::Root},
        LinkedFolderCase{"to a file",
                         [](const fs::path& d) {
                             fs::remove(d / "holder" / "logs");
                             std::ofstream(d / "file") << "keep";
                             fs::create_symlink(d / "file", d / "holder" / "logs");
                         },
                         "file", "is no folder"},
        // The folder reached is where the log files are made and renamed later.
        LinkedFolderCase{"to a folder others can write",
                         [](const fs::path& d) { chmodOrFail(d / "target", 0777); }, "target",
                         kOthersWrite},
        LinkedFolderCase{"to a sticky folder everyone can write",
                         [](const fs::path& d) { chmodOrFail(d / "target", 01777); }, "target",
                         kOthersWrite},
        LinkedFolderCase{"with a folder others can write on the way to the link",
                         [](const fs::path& d) { chmodOrFail(d, 0777); }, "", kOthersWrite},
        LinkedFolderCase{"through a hop in a folder others can write",
                         [](const fs::path& d) { hopVia(d, "shared", 0777); }, "shared",
                         kOthersWrite},
        LinkedFolderCase{"through a hop in a sticky folder of roots",
                         [](const fs::path& d) { hopVia(d, "shared", 01777); }, nullptr, "",
                         MadeBy::Root},
        LinkedFolderCase{"through a hop of another user in a sticky folder of roots",
                         [](const fs::path& d) {
                             hopVia(d, "shared", 01777);
                             giveAway(d / "shared" / "hop");
                         },
                         "shared/hop", kLinkNotOwn, MadeBy::Root},
        LinkedFolderCase{"to the users own folder inside a folder others can write",
                         [](const fs::path& d) {
                             fs::create_directories(d / "shared" / "mine");
                             chmodOrFail(d / "shared", 0777);
                             chmodOrFail(d / "shared" / "mine", 0700);
                             fs::remove(d / "target");
                             fs::create_directory_symlink(d / "shared" / "mine" / "logs",
                                                          d / "target");
                             fs::create_directory(d / "shared" / "mine" / "logs");
                             chmodOrFail(d / "shared" / "mine" / "logs", 0755);
                         },
                         "shared", kOthersWrite},
        LinkedFolderCase{"relative, out of its folder",
                         [](const fs::path& d) {
                             fs::remove(d / "holder" / "logs");
                             fs::create_directory_symlink("../target", d / "holder" / "logs");
                         }},
        LinkedFolderCase{
            "reached through a link of the users own",
            [](const fs::path& d) { fs::create_directory_symlink("holder", d / "via"); }, nullptr,
            "", MadeBy::Anyone, "via/logs"}),
    [](const ::testing::TestParamInfo<LinkedFolderCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// A linked folder whose way cannot be walked to its end is the open's own error, named at the
// file, not a refusal of the link.
TEST_F(AtomicWrite, AnOwnLinkedFolderThatLeadsNowhereIsTheOpensError) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    fs::create_directory_symlink(dir_ / "gone", dir_ / "dangling");
    fs::create_directory_symlink(dir_ / "loop", dir_ / "loop");
    for (const auto& [name, err] : {std::pair{"dangling", ENOENT}, std::pair{"loop", ELOOP}}) {
        const fs::path path = dir_ / name / "own.log";
        try {
            openForAppendNoFollow(path, FolderLink::FollowOwn);
            ADD_FAILURE() << name << ": opened";
        } catch (const LinkedFolder& e) {
            ADD_FAILURE() << name << ": " << e.reason();
        } catch (const OSError& e) {
            EXPECT_EQ(e.errnum(), err) << name;
            EXPECT_NE(e.text().find(path.string()), std::string::npos) << e.text();
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(AtomicWrite, AppendingRefusesAPipeAtTheNameWithoutWaiting) {
    // A reader waits at the pipe, so an open for writing would succeed: the pipe is refused as
    // what is no file of our own, before any open.
    const fs::path fifo = dir_ / "quelvor.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (FolderLink folder : {FolderLink::Follow, FolderLink::FollowOwn}) {
        try {
            openForAppendNoFollow(fifo, folder);
            ADD_FAILURE() << "a pipe was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.errnum(), EEXIST) << e.text();
        }
    }
    ::close(reader);
}

TEST_F(AtomicWrite, AnEntrysMarkChangesWithWhatTheOpenLooksAt) {
    const fs::path path = dir_ / "own.log";
    EXPECT_FALSE(entryMarkAt(path));
    touch("own.log");
    const auto first = entryMarkAt(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(entryMarkAt(path), first);
    std::ofstream(path, std::ios::app) << "more";  // a write changes nothing the open looks at
    EXPECT_EQ(entryMarkAt(path), first);
    fs::create_hard_link(path, dir_ / "second.log");
    const auto linked = entryMarkAt(path);
    EXPECT_NE(linked, first);
    EXPECT_EQ(linked->number, first->number);
    fs::remove(dir_ / "second.log");
    EXPECT_EQ(entryMarkAt(path), first);
    // A link at the name is marked as itself, not as the file it names.
    fs::create_symlink(path, dir_ / "link.log");
    EXPECT_NE(entryMarkAt(dir_ / "link.log"), first);
    fs::rename(dir_ / "link.log", path);
    EXPECT_NE(entryMarkAt(path), first);
}

// (what happens to the open file's name, whether it is still the file there)
struct NameChange {
    const char* what;
    void (*change)(const fs::path& dir);
    bool stillOwn;
};

class OpenFileAtItsName : public AtomicWrite, public ::testing::WithParamInterface<NameChange> {};

TEST_P(OpenFileAtItsName, IsOwnOnlyWhileNothingReplacedIt) {
    fs::create_directory(dir_ / "logs");
    const fs::path path = dir_ / "logs" / "own.log";
    const int fd = openForAppendNoFollow(path, FolderLink::Refuse);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isOwnFileAt(fd, path, FolderLink::Refuse));
    EXPECT_TRUE(isRegularFile(fd));
    GetParam().change(dir_);
    EXPECT_EQ(isOwnFileAt(fd, path, FolderLink::Refuse), GetParam().stillOwn) << GetParam().what;
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OpenFileAtItsName,
    ::testing::Values(
        NameChange{"left alone", [](const fs::path&) {}, true},
        NameChange{"deleted", [](const fs::path& d) { fs::remove(d / "logs" / "own.log"); }, false},
        NameChange{
            "renamed away",
            [](const fs::path& d) { fs::rename(d / "logs" / "own.log", d / "logs" / "own.log.1"); },
            false},
        NameChange{"replaced by a link to itself",
                   [](const fs::path& d) {
                       fs::rename(d / "logs" / "own.log", d / "moved.log");
                       fs::create_symlink(d / "moved.log", d / "logs" / "own.log");
                   },
                   false},
        // The open file is the one that was checked: a second name (a backup tool's) leaves it
        // so.
        NameChange{"given a second name",
                   [](const fs::path& d) {
                       fs::create_hard_link(d / "logs" / "own.log", d / "second.log");
                   },
                   true},
        NameChange{"its folder replaced by a link to it",
                   [](const fs::path& d) {
                       fs::rename(d / "logs", d / "moved");
                       fs::create_directory_symlink(d / "moved", d / "logs");
                   },
                   false}),
    [](const ::testing::TestParamInfo<NameChange>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(NullDevice, OpensForWritingAsNoRegularFile) {
    const int fd = openNullDevice();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeFully(fd, "dropped"), 0);
    EXPECT_FALSE(isRegularFile(fd));
    ::close(fd);
}

}  // namespace
}  // namespace quelvor::support::files_test
