// The beam-table manager driven from C++ the way the beamformer core drives it: native check
// functions, a load that creates the table file, beams set and read back as plain records, and
// the version comparison and file names it relies on.
#include <gtest/gtest.h>

#include <filesystem>

#include "commonkit.h"
#include "qrndev/calibstore/beam_detail.h"
#include "qrndev/calibstore/beam_table.h"
#include "support/files.h"
#include "support/json.h"

namespace {

using namespace quelvor;
using calibstore::BeamPatternTableManager;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::List;
using support::Map;
using support::Value;

// Fixture that points the process-wide files directory at a fresh temporary directory for each
// test. It also records what the two check functions handed to the manager were asked.
class BeamTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Combining the process id with the test name keeps concurrent runs and different tests
        // out of each other's directories; remove_all clears anything left by an earlier run that
        // crashed.
        dir_ = std::filesystem::temp_directory_path() /
               ("beamtable_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        // The files directory is shared state in commonkit::Utils, so it is saved here and
        // restored in TearDown; otherwise later tests would resolve paths into the deleted
        // directory.
        savedFiles_ = commonkit::Utils::_get_files_dir();
        commonkit::Utils::setFilesDir(dir_.string());
    }
    void TearDown() override {
        commonkit::Utils::setFilesDir(savedFiles_);
        std::filesystem::remove_all(dir_);
    }

    BeamPatternTableManager make() {
        // Counts each call and returns the gain, theta and phi it was given as one tuple.
        auto beamCheck = [this](RFMode, const Value& g, const Value& t, const Value& p,
                                const Value&) {
            ++beamChecks_;
            return commonkit::okRet(Value(support::Tuple{{g, t, p}}));
        };
        // Records every board it is asked about, in order, and refuses only the board equal to
        // refuseBoard_, with ERROR_BF_GAIN.
        auto icCheck = [this](RFMode, std::int64_t board, const List&, const Value&) {
            boards_.push_back(board);
            return board == refuseBoard_ ? commonkit::makeRet(RetCode::ERROR_BF_GAIN, "no")
                                         : commonkit::makeRet();
        };
        BeamPatternTableManager m(Value("S1"), Value(9), 64, {2, 1, 4}, beamCheck, icCheck);
        Map dr;
        dr.set(Value("TX"), Value(List{Value(-10), Value(-5)}));
        dr.set(Value("RX"), Value(List{Value(-12), Value(-6)}));
        // Each mode gets two groups of the pair (-6.0, 10.0) and two limits, 3.5 and 2.5.
        const Value pair(List{Value(-6.0), Value(10.0)});
        const Value groups(List{pair, pair});
        const Value limits(List{Value(3.5), Value(2.5)});
        // Registers data for frequency 28, which is the frequency each test then loads.
        m.updateFreq(Value(28), Value(dr), Value(List{groups, groups}),
                     Value(List{limits, limits}));
        return m;
    }

    std::filesystem::path dir_;
    std::string savedFiles_;
    int beamChecks_ = 0;
    std::vector<std::int64_t> boards_;
    // -1 matches no board, since the boards checked here are numbered from 0.
    std::int64_t refuseBoard_ = -1;
};

TEST_F(BeamTableTest, LoadCreatesTheFileAndBeamsReadBackAsRecords) {
    BeamPatternTableManager m = make();
    // Loading frequency 28 with suffix "K" creates the file "Beam_Configuration_S1_28GHz_K.json"
    // under the BeamTable subdirectory.
    ASSERT_TRUE(m.load(Value(28), "K")->ok());
    const auto path = dir_ / "BeamTable" / "Beam_Configuration_S1_28GHz_K.json";
    EXPECT_EQ(m.path(), path.string());
    EXPECT_TRUE(std::filesystem::exists(path));

    Map config;
    config.set(Value("db"), Value(-6));
    config.set(Value("theta"), Value(10));
    config.set(Value("phi"), Value(20));
    // Setting TX beam 3 runs the beam check exactly once for this config.
    ASSERT_TRUE(m.setBeamPattern(Value(RFMode::TX), 3, Value(0), Value(config))->ok());
    EXPECT_EQ(beamChecks_, 1);
    commonkit::RetPtr r = m.getBeamPattern(RFMode::TX, 3);
    ASSERT_TRUE(r->ok());
    const Value& stored = r->RetData;
    ASSERT_TRUE(stored.isMap());
    // The stored record keeps the given config under the "beam_config" key.
    EXPECT_EQ(*stored.asMap().find(Value("beam_config")), Value(config));
    // The file holds what the table holds, in the canonical form.
    EXPECT_EQ(support::readFile(path, calibstore::kMaxBeamTableBytes),
              support::jsonDumps(*m.table(), 2, false));
}

TEST_F(BeamTableTest, ChannelBeamIsValidatedBoardByBoard) {
    BeamPatternTableManager m = make();
    ASSERT_TRUE(m.load(Value(28))->ok());
    // Board 1 is refused. The message names it board_2, so boards are counted from 1 in the text.
    refuseBoard_ = 1;
    commonkit::RetPtr r = m.setBeamPattern(Value(0), 2, Value(1));
    EXPECT_EQ(r->RetCode, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(r->msgText(),
              "BeamID_2: Checking channel config failed: Checking board_2 gain list failed");
    // Checking stops at the first refused board, after boards 0 and 1. The IC's gain error becomes
    // ERROR_BF_BEAM for the beam, and nothing is stored in TX.
    EXPECT_EQ(boards_, (std::vector<std::int64_t>{0, 1}));
    EXPECT_TRUE(m.table()->asMap().find(Value("TX"))->asMap().empty());
}

TEST(BeamTableNames, VersionsCompareByNumber) {
    using calibstore::detail::compareVersions;
    // Components compare as numbers, not as text. Missing trailing parts count as zero, so "v1.1"
    // equals "v1.1.0", and the case of the prefix is ignored.
    EXPECT_LT(compareVersions("v1.0.5", "v1.1.0"), 0);
    EXPECT_EQ(compareVersions("v1.1", "v1.1.0"), 0);
    EXPECT_EQ(compareVersions("V1.1.0", "v1.1.0"), 0);
    // 10 is greater than 9 as a number, even though "10" sorts before "9" as text.
    EXPECT_GT(compareVersions("v1.10.0", "v1.9.9"), 0);
    EXPECT_GT(compareVersions("v2.1.0", "v2.0.0"), 0);
}

TEST(BeamTableNames, FileNamesAndUnsafeNames) {
    // 28.0 prints as "28", 27.925 keeps its decimals, and 1e20 is written out in full digits
    // rather than in exponent form.
    EXPECT_EQ(BeamPatternTableManager::tableFileName(Value("S"), Value(28.0), ""),
              "Beam_Configuration_S_28GHz.json");
    EXPECT_EQ(BeamPatternTableManager::tableFileName(Value("S"), Value(27.925), "K"),
              "Beam_Configuration_S_27.925GHz_K.json");
    EXPECT_EQ(BeamPatternTableManager::tableFileName(Value("S"), Value(1e20), ""),
              "Beam_Configuration_S_100000000000000000000GHz.json");
    // A serial or suffix that contains a path separator or ".." throws ValueError.
    EXPECT_THROW(BeamPatternTableManager::tableFileName(Value("../S"), Value(28), ""), ValueError);
    EXPECT_THROW(BeamPatternTableManager::tableFileName(Value("S"), Value(28), "a/b"), ValueError);
}

}  // namespace
