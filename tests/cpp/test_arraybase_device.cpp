// The beamformer core driven from C++ alone, over a scripted command link: a box variant made
// from its device type, with the calibration and antenna-kit files the fixture writes, through
// start-up, RF mode, frequency, kit selection, a beam by angle and the beam memory; and every
// command of the family answered garbled, oversized or empty, which gives the operation's error
// result (never an exception) while the next call works.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "bad_replies.h"
#include "qrndev/arraybase/strell.h"
#include "qrndev/arraycard/box_variants.h"
#include "qrndev/families.h"
#include "scripted_link.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using arraybase::Strell;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
namespace fs = std::filesystem;

// The command word a fault is set on: up to the first blank, or the prefix of a command whose
// argument follows without one.
std::string commandWord(const std::string& cmd) {
    for (const char* prefix : {"MODULE_READBACK:M", "FAST_BEAM_MODE_", "ExternalSPI:EN_"})
        if (cmd.starts_with(prefix)) return prefix;
    return cmd.substr(0, cmd.find(' '));
}

// A light box (one IC of four channels on one chain) as the wire sees it: integer and flag
// replies as bytes (0 = accepted), texts as lines. A fault replaces the reply to every command
// of one word.
class BoxModel {
public:
    std::optional<std::string> answer(const std::string& cmd) {
        const std::string word = commandWord(cmd);
        if (auto f = faults.find(word); f != faults.end()) return f->second;
        static const std::map<std::string, std::string> texts = {
            {"FW_VER?", "1.2.11\r\n"},
            {"HW_VER?", "HW-01\r\n"},
            {"QUERY_TC_PARAMS", "8,6,2,11\r\n"},
            {"MODULE_READBACK:M", "25,700,701,702,703\r\n"},
        };
        if (auto t = texts.find(word); t != texts.end()) return t->second;
        if (word == "QUERY_TC_SWITCH") return std::string(1, static_cast<char>(tcSwitch));
        if (word == "QUERY_TDBS_SWITCH" || word == "QUERY_FBS_SWITCH" ||
            word == "QUERY_ExternalSPI?")
            return std::string(1, static_cast<char>(fastMode));
        if (word == "FAST_BEAM_MODE_") fastMode = cmd.ends_with("1");
        return std::string(1, '\0');
    }

    std::map<std::string, std::string> faults;
    int tcSwitch = 0;
    bool fastMode = false;
};

// ---- every command of the family, answered wrongly ----------------------------------------

std::shared_ptr<Strell> lightBox(const std::shared_ptr<fakes::ScriptedLink>& link) {
    auto dev = arraycard::makeBoxVariant(
        static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_STRELL_LITE_28A), "FAULT-1",
        "127.0.0.2", link);
    dev->instanceInit(true);  // the stores, without tables
    dev->setCustomCalibration(false);
    dev->setRFMode(RFMode::TX);
    return dev;
}

// A byte reply (an integer or a flag) that is garbled or oversized reads as a number beyond 64
// bits, which the operation refuses with its code; an empty one (no byte at all) is the link's
// failure, or the operation's code where it wraps that failure. A text reply that is garbled is the
// link's failure (no text came); an oversized or empty text is the operation's refusal. The next
// call works.
TEST(StrellReplies, GarbledOversizedAndEmptyRepliesAreErrorResults) {
    using fakes::gives;
    using fakes::Outcome;
    const Outcome noByte = gives(RetCode::ERROR_SEND_CMD_TIMEOUT);  // the device closed the link
    const Outcome noText = gives(RetCode::ERROR_SEND_CMD);
    const auto fastModeOn = [](BoxModel& b) { b.fastMode = true; };
    struct FaultCase {
        const char* word;
        bool text;  // a text reply; else bytes
        std::function<commonkit::RetPtr(Strell&)> call;
        Outcome garbled, oversized, empty;
        std::function<void(BoxModel&)> prepare = {};
    };
    const Outcome init = gives(RetCode::ERROR_DEV_NOT_INIT);
    const Outcome rfMode = gives(RetCode::ERROR_BF_RFMODE);
    const Outcome beam = gives(RetCode::ERROR_BF_BEAM);
    const Outcome tc = gives(RetCode::ERROR_BF_TC);
    const Outcome notSupported = gives(RetCode::ERROR_METHOD_NOT_SUPPORT);
    const std::vector<FaultCase> cases = {
        {"INIT", false, [](Strell& s) { return s.instanceInit(true); }, init, init, noByte},
        {"TDD", false, [](Strell& s) { return s.setRFMode(RFMode::RX); }, rfMode, rfMode, rfMode},
        {"MODULE_CTRL_", false, [](Strell& s) { return s.switchChannel(2, true, -1); }, beam, beam,
         beam},
        {"BEAM_PATTERN_STORE_FBS_", false,
         [](Strell& s) {
             return s.setChainConfig(arraybase::ICMode::TX, 0, 63,
                                     {s.devConfig.mode(arraybase::ICMode::TX),
                                      s.devConfig.mode(arraybase::ICMode::TX)});
         },
         beam, beam, beam},
        {"TC_MODULE_CTRL_", false, [](Strell& s) { return s.setTCChainConfig(0); }, tc, tc, tc},
        {"QUERY_TC_SWITCH", false, [](Strell& s) { return s.checkTCConfig(); }, tc, tc, noByte},
        {"ExternalSPI:EN_", false, [](Strell& s) { return s.setFastParallelMode(false); }, beam,
         beam, beam, fastModeOn},
        {"FAST_BEAM_MODE_", false, [](Strell& s) { return s.setFastParallelMode(false); }, beam,
         beam, beam, fastModeOn},
        // An empty parameter text: the device lacks the command.
        {"QUERY_TC_PARAMS", true, [](Strell& s) { return s.queryTCConfig(); }, noText, tc,
         notSupported, [](BoxModel& b) { b.tcSwitch = 1; }},
        {"MODULE_READBACK:M", true, [](Strell& s) { return s.getTemperatureADC(); }, noText,
         notSupported, notSupported},
    };
    for (const FaultCase& c : cases) {
        const std::vector<fakes::BadReply> bad =
            c.text ? fakes::badReplies(c.garbled, c.oversized, c.empty)
                   : fakes::badByteReplies(c.garbled, c.oversized, c.empty);
        for (const fakes::BadReply& b : bad) {
            SCOPED_TRACE(std::string(c.word) + " answered " + b.name);
            BoxModel box;
            auto link = std::make_shared<fakes::ScriptedLink>(
                [&box](const std::string& cmd) { return box.answer(cmd); });
            auto dev = lightBox(link);
            if (c.prepare) c.prepare(box);
            box.faults[c.word] = b.reply;
            fakes::expectOutcome([&] { return c.call(*dev); }, b.expected);
            box.faults.clear();
            EXPECT_TRUE(c.call(*dev)->ok());
        }
    }
}

TEST(StrellReplies, AGarbledReplyNeitherChangesTheStoresNorTheMode) {
    BoxModel box;
    auto link = std::make_shared<fakes::ScriptedLink>(
        [&box](const std::string& cmd) { return box.answer(cmd); });
    auto dev = lightBox(link);
    const arraybase::ConfigStore before = dev->devConfig;
    box.faults["MODULE_CTRL_"] = fakes::kGarbledLine;
    EXPECT_EQ(dev->setChannelPhaseStep(1, 9, -1)->RetCode, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(dev->devConfig, before);
    box.faults["TDD"] = fakes::kGarbledLine;
    const auto r = dev->setRFMode(RFMode::RX);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_BF_RFMODE);
    // The message carries the garbled number as the device's error, in decimal.
    EXPECT_NE(r->msgText().find(" to device and return error: "), std::string::npos);
    EXPECT_EQ(dev->rfMode, RFMode::TX);
}

// ---- end to end with table files ------------------------------------------------------------

constexpr const char* kSn = "E2E-28";

// A calibration file of the layout the table module reads: one IC of four channels, element
// data at 5 and 8.5 dB for every 5-degree phase and the common steps 1 and 2 (gain step
// 2 + step, phase step phase / 5 + channel; step 1 is the cheaper one).
void writeCalibration(const fs::path& files, int freq) {
    std::ofstream out(files / (std::string(kSn) + "_" + std::to_string(freq) + "GHz.csv"));
    out << "VER,2.0.0\nREALVER,2.1.3\nSN," << kSn << "\nFCENTER," << freq << "\nDR,-10,5,-8,7\n";
    out << "OFFSET_TX,0,1,2,3\nOFFSET_RX,100,101,102,103\n";
    for (const char* mode : {"TX", "RX"})
        out << "COMDR," << mode << ",x,1,x,-10.0,5.0\nELEDR," << mode << ",x,1,x,3.5\n";
    out << "TEMPADC,x,1,x,37\nTC,x,1,x,8,6,2,11\n";
    for (const char* mode : {"TX", "RX"})
        out << "COMSTEPDR," << mode << ",x,1,x,x,1,x,10.5,x,3\nCOMSTEPDR," << mode
            << ",x,1,x,x,2,x,8,x,1\n";
    for (const char* mode : {"TX", "RX"})
        for (int ch = 1; ch <= 4; ++ch)
            for (const char* gain : {"5", "8.5"})
                for (int ph = 0; ph < 360; ph += 5)
                    for (int step = 1; step <= 2; ++step)
                        out << "DATA," << mode << ",x,1,x,1,x," << ch << ",x,x," << gain << ",x,"
                            << ph << ",x," << step << ",x," << 2 + step << "," << ph / 5 + ch
                            << ",x," << 0.1 * step << ",0.0\n";
    out << "END\n";
}

void writeKit(const fs::path& files, const std::string& name, int devType) {
    std::ofstream out(files / ("AAKIT_" + name + ".csv"));
    out << "AAKIT_NAME," << name << "\nDEV_TYPE," << devType << "\nTYPE,0\nSPACING,5.0,5.0\n"
        << "STEERING_H,-60,60\nSTEERING_V,-60,60\nOFFSET_TX,0,0,0,0\nOFFSET_RX,0,0,0,0\n";
}

class StrellEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("quelvor-e2e-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(root_);
        fs::create_directories(root_ / "files");
        fs::create_directories(root_ / "log");
        saved_ = {commonkit::Utils::_get_root(), commonkit::Utils::_get_files_dir(),
                  commonkit::Utils::_get_log_dir()};
        commonkit::Utils::_initRoot(root_.string(), (root_ / "files").string(),
                                    (root_ / "log").string());
        writeCalibration(root_ / "files", 28);
        writeCalibration(root_ / "files", 27);
        writeKit(root_ / "files", "KIT_A", 1);
    }
    void TearDown() override {
        commonkit::Utils::_initRoot(saved_[0], saved_[1], saved_[2]);
        fs::remove_all(root_);
    }
    fs::path root_;
    std::array<std::string, 3> saved_;
};

std::vector<int> fieldsOf(const std::string& text) {
    std::vector<int> out;
    std::string rest = text.substr(text.find(' ') + 1);
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t comma = std::min(rest.find(',', start), rest.size());
        out.push_back(std::stoi(rest.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

TEST_F(StrellEndToEnd, AVariantFromItsTypeSteersAndFillsTheBeamMemory) {
    BoxModel box;
    auto link = std::make_shared<fakes::ScriptedLink>(
        [&box](const std::string& cmd) { return box.answer(cmd); });
    // Made from its device type through the registry, as the service makes it.
    qrndev::registerAllDeviceFamilies();
    auto made =
        qrndev::createDevice(static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_STRELL_LITE_28A),
                             {kSn, "127.0.0.3", link});
    auto dev = std::dynamic_pointer_cast<Strell>(made);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->typeName(), "StrellLite28A");

    // Start-up reads the calibration table of 28 GHz and the kit files, and pushes the table's
    // TC values.
    dev->preLoadTable = true;
    auto r = dev->instanceInit(false);
    ASSERT_TRUE(r->ok()) << r->toText();
    EXPECT_EQ(link->sentWith("TC_MODULE_CTRL_"),
              std::vector<std::string>{"TC_MODULE_CTRL_ 1,0,8,6,2,11"});
    ASSERT_NE(dev->cali, nullptr);
    EXPECT_EQ(dev->uiConfig.mode(arraybase::ICMode::TX)->planes[0].gain[0][0][0], 7.0);

    ASSERT_TRUE(dev->setRFMode(RFMode::TX)->ok());
    EXPECT_EQ(link->sent.back(), "TDD 1");

    // The frequency: its table is read and the beam table made for it.
    r = dev->setOperatingFreq(27, true, "27");
    ASSERT_TRUE(r->ok()) << r->toText();
    EXPECT_EQ(dev->getOperatingFreq()->RetData, support::Value(27));
    EXPECT_EQ(dev->setOperatingFreq(30, true, "30")->RetCode, RetCode::ERROR_FREQ_RANGE);
    ASSERT_NE(dev->beams, nullptr);

    // The kit: selected in the kit store and handed to the beam table.
    EXPECT_EQ(dev->selectAAKit("NO_SUCH_KIT")->RetCode, RetCode::ERROR_BF_NO_AAKIT);
    r = dev->selectAAKit("KIT_A");
    ASSERT_TRUE(r->ok()) << r->toText();
    EXPECT_EQ(dev->aakitName, "KIT_A");

    // A beam by angle: board offsets 0, 1, 2, 3 snap to 0, 0, 0, 5 degrees.
    link->sent.clear();
    r = dev->setBeamAngle(5, 0, 0, std::nullopt, Strell::kDual);
    ASSERT_TRUE(r->ok()) << r->toText();
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(fieldsOf(link->sent[0]),
              (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 1, 2, 3, 5, 3, 3, 3, 3, 1}));
    // A beam beyond the kit's steering range is refused before anything is sent.
    EXPECT_EQ(dev->setBeamAngle(5, 70, 0, std::nullopt, Strell::kDual)->RetCode,
              RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(link->sent.size(), 1u);

    // Fast parallel mode writes every stored beam (the default ones: common 5 dB + element
    // 3.5 dB at 0 degrees) into the beam memory, saves the table, then switches the mode on.
    link->sent.clear();
    r = dev->setFastParallelMode(true);
    ASSERT_TRUE(r->ok()) << r->toText();
    const auto tdbs = link->sentWith("BEAM_PATTERN_STORE_TDBS_");
    const auto fbs = link->sentWith("BEAM_PATTERN_STORE_FBS_");
    EXPECT_EQ(tdbs.size(), 64u);  // 32 pairs per mode
    EXPECT_EQ(fbs.size(), 64u);
    // Beams 1 and 2 of TX in slot 0: 8.5 dB takes common step 1 (gain steps 3); phases 0, 0, 0, 5.
    EXPECT_EQ(tdbs.front(), "BEAM_PATTERN_STORE_TDBS_ 1,0,0,0,0,0,0,3,3,3,3,1,0,0,0,0,3,3,3,3,1");
    EXPECT_EQ(fbs.front(), "BEAM_PATTERN_STORE_FBS_ 1,0,0,1,2,3,5,1,2,3,5");
    // RX in the last slot: the RX offsets 100 to 103 snap to 100, 100, 100, 105.
    EXPECT_EQ(fbs.back(), "BEAM_PATTERN_STORE_FBS_ 2,0,31,21,22,23,25,21,22,23,25");
    const std::vector<std::string> tail(link->sent.end() - 2, link->sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"FAST_BEAM_MODE_1", "ExternalSPI:EN_1"}));
    EXPECT_TRUE(dev->getFastParallelMode()->RetData.asBool());
    bool saved = false;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "files"))
        saved = saved || (entry.path().extension() == ".json" &&
                          entry.path().string().find("KIT_A") != std::string::npos);
    EXPECT_TRUE(saved);
}

}  // namespace
