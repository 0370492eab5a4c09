// Pure pieces of the service: scan-record parsing, the interface of a device type, the
// serial-number rule, pathlib-style absolute paths, folder making and the logging
// configuration's file placement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "QRNLogging.h"
#include "frontdesk/scan.h"
#include "qrndev/device.h"
#include "qrndev/registry.h"
#include "support/errors.h"
#include "support/files.h"

namespace {

using namespace quelvor;
using qrnpublic::DevInterface;
using qrnpublic::QRNDevType;

// Each row gives a raw record and the fields and normalised text it must yield; the record is
// streamed into every expectation so a failure names its row.
TEST(ScanRecord, ParsesAndNormalises) {
    struct Case {
        const char* record;
        const char* sn;
        const char* address;
        std::int64_t type;
        bool dfu;
        const char* normalised;
    };
    // Fields are trimmed, and a trailing "\r\n" is dropped. Only an exact fourth field "DFU" sets
    // dfu, so "dfu" and an empty fourth field leave it false. A missing type reads as 0, and so
    // does a record with a fifth field. "-1_0" reads as -10, taking underscores between digits as
    // Python's int() does. Empty serial and address fields are kept. The normalised text rejoins
    // the fields with commas and appends ",DFU" only when dfu is set.
    const Case cases[] = {
        {"S1,a1,9", "S1", "a1", 9, false, "S1,a1,9"},
        {"S2 , a2 , 12 , DFU", "S2", "a2", 12, true, "S2,a2,12,DFU"},
        {"S3,a3,9,dfu", "S3", "a3", 9, false, "S3,a3,9"},
        {"S3,a3,9,", "S3", "a3", 9, false, "S3,a3,9"},
        {"S4,a4", "S4", "a4", 0, false, "S4,a4,0"},
        {"S5,a5,9,DFU,x", "S5", "a5", 0, false, "S5,a5,0"},
        {"S6,a6,-1_0,DFU\r\n", "S6", "a6", -10, true, "S6,a6,-10,DFU"},
        {",,0", "", "", 0, false, ",,0"},
    };
    for (const Case& c : cases) {
        frontdesk::ScanRecord r = frontdesk::parseScanRecord(c.record);
        EXPECT_EQ(r.sn, c.sn) << c.record;
        EXPECT_EQ(r.address, c.address) << c.record;
        EXPECT_EQ(r.devType, c.type) << c.record;
        EXPECT_EQ(r.dfu, c.dfu) << c.record;
        EXPECT_EQ(r.normalised(), c.normalised) << c.record;
    }
}

// Fewer than two fields, the empty record included, raise IndexError. A third field that is
// present but not an integer raises ValueError, and so does an empty one ("S9,a,"). A missing
// third field does not raise: "S4,a4" above reads as type 0.
TEST(ScanRecord, MalformedRecordsRaiseAsPythonWould) {
    EXPECT_THROW(frontdesk::parseScanRecord("S9"), IndexError);
    EXPECT_THROW(frontdesk::parseScanRecord(""), IndexError);
    EXPECT_THROW(frontdesk::parseScanRecord("S9,a,x"), ValueError);
    EXPECT_THROW(frontdesk::parseScanRecord("S9,a,1.5,DFU"), ValueError);
    EXPECT_THROW(frontdesk::parseScanRecord("S9,a,"), ValueError);
}

// deviceInterface takes the raw integer, so the lambda turns each enum member into its value
// first.
TEST(ScanRecord, InterfaceOfADeviceType) {
    auto v = [](QRNDevType t) { return static_cast<std::int64_t>(t); };
    EXPECT_EQ(qrndev::deviceInterface(v(QRNDevType::DEV_PD_COMPORT)), DevInterface::COMPORT);
    EXPECT_EQ(qrndev::deviceInterface(v(QRNDevType::DEV_PIKAR_USB)), DevInterface::USB);
    EXPECT_EQ(qrndev::deviceInterface(v(QRNDevType::DEV_RIS)), DevInterface::LAN);
    // Type numbers with no interface give an empty optional rather than throwing.
    EXPECT_FALSE(qrndev::deviceInterface(0).has_value());
    EXPECT_FALSE(qrndev::deviceInterface(-1).has_value());
    EXPECT_TRUE(frontdesk::neverInBootLoader(v(QRNDevType::DEV_PD_COMPORT)));
    // Only the exact type value counts: a number built from it (ten times it plus one) is not
    // treated as never being in its boot loader.
    EXPECT_FALSE(frontdesk::neverInBootLoader(v(QRNDevType::DEV_PD_COMPORT) * 10 + 1));
}

// Accepted names may hold hyphens, underscores, dots, plus signs and inner spaces.
TEST(SerialNumber, OnlyNamesThatStayOneFileNameComponent) {
    for (const char* ok : {"S1", "D2230E013-28", "a_b.c+d", "SN 1"})
        EXPECT_TRUE(qrndev::isSafeSerialNumber(ok)) << ok;
    // Rejected: empty and dot-only names, either slash, a leading dot, leading or trailing spaces,
    // glob characters, a drive-style colon and a newline.
    for (const char* bad : {"", ".", "..", "../S1", "a/b", "a\\b", ".hidden", " S1", "S1 ", "S*",
                            "S?", "S[1]", "C:", "a\nb"})
        EXPECT_FALSE(qrndev::isSafeSerialNumber(bad)) << bad;
}

// Runs each test inside a directory named by the process id, so two test processes running at once
// do not share it.
struct InTempDir : ::testing::Test {
    // Captured when the fixture is built, before SetUp changes directory, so TearDown can return
    // to it.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_fd_" + std::to_string(::getpid()));
    void SetUp() override {
        // Removes anything left under the same name by an earlier run that ended early.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the process is never left in a removed
        // working directory.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

// absolutePath anchors relative paths at the working directory. It drops empty and "." components
// and any trailing slash, but keeps ".." as written instead of resolving it.
TEST_F(InTempDir, AbsolutePathLikePathlib) {
#ifdef _WIN32
    GTEST_SKIP()
        << "POSIX path forms and texts; Windows has its own (tests/cpp/win/test_win_files.cpp)";
#endif
    // Read after SetUp, so this is the per-process temporary directory.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(support::absolutePath(""), cwd);
    EXPECT_EQ(support::absolutePath("."), cwd);
    EXPECT_EQ(support::absolutePath("./a//b/./"), cwd + "/a/b");
    EXPECT_EQ(support::absolutePath("a/../b"), cwd + "/a/../b");
    EXPECT_EQ(support::absolutePath("/x/./y/"), "/x/y");
    EXPECT_EQ(support::absolutePath("/"), "/");
    // joinPath does not double a trailing slash, and an absolute second part replaces the first.
    EXPECT_EQ(support::joinPath("/r", "files"), "/r/files");
    EXPECT_EQ(support::joinPath("/r/", "files"), "/r/files");
    EXPECT_EQ(support::joinPath("/r", "/abs"), "/abs");
}

// Existing directories are not an error, with or without a trailing slash. A file in the way
// raises OSError with the Python-style errno text.
TEST_F(InTempDir, MakeDirectoriesReportsWhatIsInTheWay) {
#ifdef _WIN32
    GTEST_SKIP()
        << "POSIX path forms and texts; Windows has its own (tests/cpp/win/test_win_files.cpp)";
#endif
    EXPECT_NO_THROW(support::makeDirectories("a/b/c"));
    EXPECT_NO_THROW(support::makeDirectories("a/b/c/"));
    EXPECT_TRUE(std::filesystem::is_directory("a/b/c"));
    std::ofstream("f") << "x";
    try {
        support::makeDirectories("f");
        // Reached only when makeDirectories returns instead of throwing.
        FAIL() << "no error";
    } catch (const OSError& e) {
        EXPECT_EQ(e.text(), "[Errno 17] File exists: 'f'");
    }
    // A path below a plain file fails as well, through a different OSError than the one checked
    // above.
    EXPECT_THROW(support::makeDirectories("f/sub"), OSError);
}

// The two file handlers are placed in the given folder. No root logger and no logger level are
// set, so the host's own configuration is left as it is.
TEST(LoggingConfiguration, FilesGoToTheLogFolder) {
    auto cfg = nlohmann::json::parse(qrnlogging::QRNLogging::configText("/logs/here"));
    EXPECT_EQ(cfg["handlers"]["file"]["filename"], "/logs/here/quelvor.log");
    EXPECT_EQ(cfg["handlers"]["webfile"]["filename"], "/logs/here/quelvor_web.log");
    EXPECT_FALSE(cfg.contains("root"));  // the script's own handlers stay in place
    for (auto& [name, logger] : cfg["loggers"].items()) EXPECT_FALSE(logger.contains("level"));
}

// Each extra name that the configuration lacks gets an entry whose only key lists the "file"
// handler.
TEST(LoggingConfiguration, DeviceLoggersWriteToTheLogFile) {
    auto cfg = nlohmann::json::parse(
        qrnlogging::QRNLogging::configText("/logs", {"Device", "StrellDuo", "FrontDeskJson", ""}));
    const auto file = nlohmann::json::array({"file"});
    EXPECT_EQ(cfg["loggers"]["Device"], nlohmann::json({{"handlers", file}}));
    EXPECT_EQ(cfg["loggers"]["StrellDuo"], nlohmann::json({{"handlers", file}}));
    // A name the configuration already has keeps its own entry; an empty name adds none.
    EXPECT_EQ(cfg["loggers"]["FrontDeskJson"]["handlers"], nlohmann::json::array({"webfile"}));
    EXPECT_FALSE(cfg["loggers"].contains(""));
    EXPECT_FALSE(cfg.contains("root"));
}

// The name list is rebuilt from the registry on each call, so `has` reflects registrations made
// since the last call.
TEST(LoggingConfiguration, DeviceLoggerNamesFollowTheRegistry) {
    const auto names = [] { return qrndev::deviceLoggerNames(); };
    const auto has = [&](const std::string& n) {
        auto all = names();
        return std::find(all.begin(), all.end(), n) != all.end();
    };
    // Both numbers must be unregistered when the test starts; the first assertion checks that the
    // class name is not yet listed.
    constexpr std::int64_t kProbe = 9071, kTwin = 9072;
    ASSERT_FALSE(has("LogProbe"));
    EXPECT_TRUE(has("Device"));  // the base's name, before a device knows its class
    qrndev::DeviceType probe;
    probe.type = kProbe;
    probe.module = "probe_module";
    probe.className = "LogProbe";
    qrndev::registerDeviceType(probe);
    probe.type = kTwin;  // a second type of the same class: one name
    qrndev::registerDeviceType(probe);
    auto all = names();
    // The list is sorted and holds each class name once, even though two types share this class.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::count(all.begin(), all.end(), "LogProbe"), 1);
    // The name stays while any registered type still uses the class; it goes only with the last
    // one.
    qrndev::unregisterDeviceType(kProbe);
    EXPECT_TRUE(has("LogProbe"));
    qrndev::unregisterDeviceType(kTwin);
    EXPECT_FALSE(has("LogProbe"));
}

}  // namespace
