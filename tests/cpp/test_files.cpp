// The descriptor writer shared by the file writers and the download sink: every byte of a
// write larger than a pipe holds at once arrives, and a refused write gives its errno back.
// The readers: a whole file read at its size, and the comparison of a file with a text, piece
// by piece, that never opens what is not a regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace quelvor::support::files_test
