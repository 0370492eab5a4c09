// The log file's state across its opens (qrnlogging::LogFileWatch): a refused file is tried
// again when what stands at its name changes, else once a second on the library's clock (a
// time of the test's own here), and standard error gets one line when the file stops being
// written and one when it resumes; a refusal repeated stays quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QRNLogging.h"
#include "manual_time.h"
#include "support/clock.h"
#include "support/files.h"

namespace quelvor::qrnlogging {
namespace {

namespace fs = std::filesystem;
using support::Clock;

constexpr const char* kDropped = "Log file not opened, its log lines are dropped: ";

class LogFileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quelvor-logwatch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "quelvor.log").string();
        fs::path outside = dir_ / "outside.txt";
        std::ofstream(outside) << "keep me\n";
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        fs::remove_all(dir_);
    }
    // Opens through the watch, as the handler's _open does, and keeps the descriptor.
    std::string open() {
        if (fd_ >= 0) ::close(fd_);
        const LogFileOpening opened = watch_.open(path_);
        fd_ = opened.fd;
        return opened.notice;
    }
    // The handler's check before a record.
    bool mustReopen() { return !writesLogFileAt(path_, fd_) && watch_.mustReopen(path_, fd_); }
    void write(const std::string& line) { ASSERT_EQ(support::writeFully(fd_, line), 0); }
    void plantLink() {
        fs::create_symlink(dir_ / "outside.txt", dir_ / "staged");
        fs::rename(dir_ / "staged", path_);
    }
    std::string outside() const {
        std::ifstream in(dir_ / "outside.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string refusal() const {
        return kDropped +
               std::string("a link, or a file that is not this user's own, stands at '") + path_ +
               "'";
    }
    std::string resumed() const {
        return "Log file opened again, its log lines are written: '" + path_ + "'";
    }

    fakes::ManualTime time_;
    fs::path dir_;
    std::string path_;
    LogFileWatch watch_;
    int fd_ = -1;
};

TEST_F(LogFileWatchTest, StopsAndResumesWithOneLineEachAndTriesAgainWhenTheNameChanges) {
    EXPECT_EQ(open(), "");  // the first open of a file of our own says nothing
    write("one\n");
    EXPECT_FALSE(mustReopen());

    plantLink();  // the file loses its name to a link
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), refusal());
    EXPECT_FALSE(support::isRegularFile(fd_));
    write("dropped\n");
    EXPECT_FALSE(mustReopen());  // nothing changed at the name, no time passed: no new try

    // Another link (made while the first stands, so it is another entry): tried again at
    // once, refused again without a line.
    plantLink();
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), "");
    EXPECT_FALSE(mustReopen());

    fs::remove(path_);  // the link goes: the file is made anew
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), resumed());
    write("two\n");
    EXPECT_FALSE(mustReopen());
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "two\n");
    EXPECT_EQ(outside(), "keep me\n");
}

TEST_F(LogFileWatchTest, ARefusalThatNothingChangesIsTriedOnceASecond) {
    // An earlier file with a second name is refused at the first open.
    std::ofstream(path_) << "earlier\n";
    fs::create_hard_link(path_, dir_ / "backup.log");
    EXPECT_EQ(open(), refusal());
    const double refusedAt = Clock::monotonic();
    Clock::advanceTo(refusedAt + LogFileWatch::kRetrySeconds / 2);
    EXPECT_FALSE(mustReopen());
    Clock::advanceTo(refusedAt + LogFileWatch::kRetrySeconds);
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), "");  // still two names: refused again, quietly
    EXPECT_FALSE(mustReopen());

    // The second name goes: the file at the name changed in what the open looks at, so it is
    // tried at the next record, without waiting out the second.
    fs::remove(dir_ / "backup.log");
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), resumed());
    write("later\n");
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "earlier\nlater\n");
}

TEST_F(LogFileWatchTest, ASecondNameOfTheOpenFileIsNoReasonToStop) {
    EXPECT_EQ(open(), "");
    fs::create_hard_link(path_, dir_ / "backup.log");
    EXPECT_FALSE(mustReopen());
    write("kept\n");
    fs::remove(dir_ / "backup.log");
    EXPECT_FALSE(mustReopen());
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept\n");
}

TEST_F(LogFileWatchTest, AStreamThatIsNoneOfItsOwnIsLeftAlone) {
    EXPECT_EQ(open(), "");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A script's own stream: one without a descriptor, one to a pipe (standard error).
    EXPECT_FALSE(writesLogFileAt(path_, -1));
    EXPECT_FALSE(watch_.mustReopen(path_, -1));
    EXPECT_FALSE(watch_.mustReopen(path_, pipeFds[1]));
    // While refused, the null device of another handler is no retry of this one.
    plantLink();
    ASSERT_TRUE(mustReopen());
    EXPECT_EQ(open(), refusal());
    const int otherNull = support::openNullDevice();
    Clock::advanceTo(Clock::monotonic() + 10 * LogFileWatch::kRetrySeconds);
    EXPECT_FALSE(watch_.mustReopen(path_, otherNull));
    EXPECT_TRUE(watch_.mustReopen(path_, fd_));
    ::close(otherNull);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace quelvor::qrnlogging
