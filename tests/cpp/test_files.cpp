// The descriptor writer shared by the file writers and the download sink: every byte of a
// write larger than a pipe holds at once arrives, and a refused write gives its errno back.
// The readers: a whole file read at its size, and the comparison of a file with a text, piece
// by piece, that never opens what is not a regular file. The atomic save's clean-up of what a
// killed save left, the mode a rewritten file keeps, the append that never follows a link (at
// its name, or at its folder's when asked), and the check that an open file is still the one at
// its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"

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

TEST(ReadFile, ReadsFilesOfEverySizeAndThoseWithoutOne) {
    TempDir dir;
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 200000u}) {
        std::string data(size, 'a');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
        writeFileAtomic(dir.path / "f", data);
        EXPECT_EQ(readFile(dir.path / "f"), data) << size;
    }
    EXPECT_FALSE(readFile("/proc/self/status").empty());  // a size of 0, yet text
    EXPECT_THROW(readFile(dir.path / "missing"), OSError);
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
        NameChange{"given a second name",
                   [](const fs::path& d) {
                       fs::create_hard_link(d / "logs" / "own.log", d / "second.log");
                   },
                   false},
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
