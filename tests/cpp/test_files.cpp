// The descriptor writer shared by the file writers and the download sink: every byte of a
// write larger than a pipe holds at once arrives, and a refused write gives its errno back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace
}  // namespace quelvor::support::files_test
