// The descriptor writer shared by the file writers and the download sink: every byte of a
// write larger than a pipe holds at once arrives, and a refused write gives its errno back.
// The readers: a whole file read at its size, and the comparison of a file with a text, piece
// by piece, that never opens what is not a regular file. The atomic save's clean-up of what a
// killed save left, the mode a rewritten file keeps, and the append that never follows a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace quelvor::support::files_test
