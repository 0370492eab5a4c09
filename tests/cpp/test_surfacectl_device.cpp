// The surface controller driven from C++ alone, over a scripted command link: made from its device
// type through the registry (both variants), its start-up by firmware and hardware version,
// module records from the device (hostile ones included), pattern writes of every firmware
// generation byte for byte, steering written as the surface mathematics computes it, the
// pattern memory, and every command answered garbled, oversized or empty, which gives an error
// result, never an exception.
#include <gtest/gtest.h>

#include <map>

#include "bad_replies.h"
#include "framing/definite_block.h"
#include "qrndev/families.h"
#include "qrndev/registry.h"
#include "qrndev/surfacectl/controller.h"
#include "qrndev/surfacemath/pattern.h"
#include "scripted_link.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using namespace quelvor::surfacectl;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using support::Value;
using namespace std::string_literals;

// Command words that `wordOf` matches by prefix, in this order. A word that starts another word
// must come after it: "SET_PATTERN_ID_PTR007" has to hit "SET_PATTERN_ID_PTR" before the bare
// "SET_PATTERN" is tried, and "GET_PATTERN_ID_DATA" must be tried before "GET_PATTERN". Otherwise
// faults and recorded words would land on the wrong command.
const char* const kWords[] = {
    "SET_PATTERN_DIRECT",
    "SET_PATTERN_ID_DATA",
    "SET_PATTERN_ID_PTR",
    "GET_PATTERN_ID_DATA",
    "GET_PATTERN_ID_PTR",
    "SET_MODULE_FIND_ME",
    "ERASE_PATTERN_ROM",
    "GET_SUBNET_MASK",
    "SET_SUBNET_MASK",
    "GET_RIS_CHANNEL",
    "SET_RIS_CHANNEL",
    "LOAD_PATTERN_ID",
    "GET_LOADED_ID",
    "GET_IP_MODE",
    "SET_IP_MODE",
    "GET_GATEWAY",
    "SET_GATEWAY",
    "GET_FE_INFO",
    "GET_EXT_SPI",
    "SET_EXT_SPI",
    "GET_FW_VER",
    "GET_HW_VER",
    "GET_PATTERN",
    "SET_PATTERN",
    "STATIC_IP?",
    "GET_SN",
    "MAC?",
};

// Returns the first listed word that begins `cmd`, so "SET_RIS_CHANNEL2" gives "SET_RIS_CHANNEL".
// A command that matches no word comes back whole, so a fault keyed by a word never applies to it.
std::string wordOf(const std::string& cmd) {
    for (const char* w : kWords)
        if (cmd.starts_with(w)) return w;
    return cmd;
}

// Builds one `'key': {...}` entry of the single-quoted map text the box sends for GET_FE_INFO. The
// key is reused as the module serial with an "M" in front, so `recordText("2", 4700)` gives `'2':
// {'module_sn': 'M2', 'hw_ver': '1.0', ...}`. Only 28000 and 4700 have geometry; any other freq
// makes `at` throw std::out_of_range.
std::string recordText(const char* key, int freq, const char* hw = "1.0") {
    // Built once, on the first call, and shared by every later call.
    static const std::map<int, const char*> geometry = {
        {28000,
         "'element_spacing': [5400, 5400], 'antenna_size': [32, 32], 'driver_size': [32, 32], "
         "'edge_gap_size': [49100, 50500, 49760, 49840]"},
        {4700,
         "'element_spacing': [27000, 27000], 'antenna_size': [16, 16], 'driver_size': [16, 32], "
         "'edge_gap_size': [50180, 51820, 51590, 50410]"},
    };
    return "'"s + key + "': {'module_sn': 'M" + key + "', 'hw_ver': '" + hw +
           "', 'fpga_ver': '1.0.0', " + geometry.at(freq) + ", 'freq': " + std::to_string(freq) +
           "}";
}

// A controller box as the wire sees it: text replies as lines, the gateway setting as a byte.
// A fault replaces the reply to every command of one word.
struct BoxModel {
    // The default firmware is a version at which start-up asks for module records, so the default
    // `feInfo` is read and configures both modules.
    std::string fw = "1.0.0";
    std::string hw = "1.0";
    // Two modules: port 1 at 28000 MHz with a 32 x 32 antenna, and port 2 at 4700 MHz with 16 x 16
    // on a 16 x 32 driver grid.
    std::string feInfo = "{" + recordText("1", 28000) + ", " + recordText("2", 4700) + "}";
    // Keyed by command word. A `std::nullopt` value means the link gets no reply at all, which the
    // controller treats as a failed send. A string value replaces the reply text.
    std::map<std::string, std::optional<std::string>> faults;
    // 256 hexadecimal digits, as GET_PATTERN returns them.
    std::string pattern = std::string(256, '0');

    // Faults are looked up before any built-in reply, so a fault can override even a SET_
    // command's "OK". Words with no case of their own, all the setters included, answer "OK\r\n".
    std::optional<std::string> answer(const std::string& cmd) {
        const std::string word = wordOf(cmd);
        if (auto f = faults.find(word); f != faults.end()) return f->second;
        if (word == "GET_FW_VER") return fw + "\r\n";
        if (word == "GET_HW_VER") return hw + "\r\n";
        if (word == "GET_FE_INFO") return feInfo + "\r\n";
        if (word == "GET_PATTERN") return pattern + "\r\n";
        if (word == "GET_EXT_SPI") return "1\r\n"s;
        if (word == "GET_IP_MODE") return "1\r\n"s;
        // The gateway setting is answered with a single NUL byte and no line end, unlike every
        // other reply.
        if (word == "SET_GATEWAY") return std::string(1, '\0');
        return "OK\r\n"s;
    }
};

// The link's callback captures `this`, so a Rig must stay where it was built. A copy or move would
// keep answering from the original Rig's `box`.
struct Rig {
    BoxModel box;
    std::shared_ptr<fakes::ScriptedLink> link = std::make_shared<fakes::ScriptedLink>(
        [this](const std::string& cmd) { return box.answer(cmd); });

    // Device name and address are fixed. `dynamic_pointer_cast` yields null if the registry builds
    // something other than a SurfaceController. The sent list is cleared after construction, so
    // later checks see only what the test itself caused, not the start-up queries.
    std::shared_ptr<SurfaceController> make(QRNDevType type = QRNDevType::DEV_RIS) {
        qrndev::registerAllDeviceFamilies();
        auto dev = std::dynamic_pointer_cast<SurfaceController>(
            qrndev::createDevice(static_cast<std::int64_t>(type), {"RIS-1", "127.0.0.2", link}));
        link->sent.clear();
        return dev;
    }
    // Strips arguments so that sequences such as start-up can be compared word for word.
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const std::string& s : link->sent) out.push_back(wordOf(s));
        return out;
    }
};

// ---- start-up -----------------------------------------------------------------------------------

TEST(SurfacectlDevice, StartUpByFirmwareAndHardware) {
    struct Case {
        const char* fw;
        const char* hw;
        bool asks;                      // "GET_FE_INFO" sent
        std::vector<std::string> keys;  // configured modules
        std::vector<double> freqs;      // their frequencies, MHz
    };
    for (const Case& c : {
             Case{"0.0.0.3", "0.0.0.0", false, {"1"}, {28000}},
             Case{"0.0.0.5", "0.0.0.1", false, {"1"}, {4700}},
             Case{"0.0.0.3", "1.0", false, {}, {}},  // early firmware of other hardware
             Case{"0.0.0.4", "1.0", true, {"1", "2"}, {28000, 4700}},
             Case{"0.0.0.5", "1.0", true, {"1", "2"}, {28000, 4700}},  // built-in of each freq
             Case{"1.0.0", "0.0.0.0", true, {"1", "2"}, {28000, 4700}},
         }) {
        SCOPED_TRACE(std::string(c.fw) + " / " + c.hw);
        Rig rig;
        rig.box.fw = c.fw;
        rig.box.hw = c.hw;
        // Builds the device directly rather than through `Rig::make`, because `make` clears the
        // sent list and this test needs the start-up commands.
        qrndev::registerAllDeviceFamilies();
        auto dev = std::dynamic_pointer_cast<SurfaceController>(qrndev::createDevice(
            static_cast<std::int64_t>(QRNDevType::DEV_RIS), {"RIS-1", "127.0.0.2", rig.link}));
        // Start-up always sends the two version queries in this order. The module query is added
        // only when the case expects it.
        std::vector<std::string> want = {"GET_FW_VER", "GET_HW_VER"};
        if (c.asks) want.push_back("GET_FE_INFO");
        EXPECT_EQ(rig.words(), want);
        ASSERT_EQ(dev->freqConfig().size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(dev->freqConfig()[i].first, c.keys[i]);
            // Frequencies are configured in Hz: 28000 MHz must read back as exactly 2.8e10.
            EXPECT_EQ(dev->freqConfig()[i].second.freqHz, c.freqs[i] * 1e6);
            // Each configured module starts with an all-zero pattern of its antenna size.
            const auto& size = dev->freqConfig()[i].second.antennaSize;
            // `patternCache` is indexed in the same order as `freqConfig`, one entry per
            // configured module.
            EXPECT_EQ(dev->patternCache()[i].second, zeroPattern(size[0], size[1]));
        }
        // This serial is not the "M2" that `recordText` put in the reply, so at this firmware and
        // hardware the module's record comes from the built-in one of its frequency, not from the
        // device.
        if (std::string(c.fw) == "0.0.0.5" && std::string(c.hw) == "1.0") {
            EXPECT_EQ(dev->freqConfig()[1].second.moduleSn, "RIS-8800100-0002");
        }
        // Holds for every start-up case of this type, unlike the bench variant below.
        EXPECT_TRUE(dev->dfuSupport());
    }
}

TEST(SurfacectlDevice, FailedVersionQueries) {
    Rig fwFails;
    // No reply at all to the firmware query.
    fwFails.box.faults["GET_FW_VER"] = std::nullopt;
    // Needed here because this test builds devices without `Rig::make`. The second device below
    // relies on this registration.
    qrndev::registerAllDeviceFamilies();
    auto a = qrndev::createDevice(static_cast<std::int64_t>(QRNDevType::DEV_RIS),
                                  {"RIS-1", "127.0.0.2", fwFails.link});
    // The hardware version is read all the same; the firmware stays unknown (v0.0.0), which
    // is below every gate, so no module records are asked for.
    EXPECT_EQ(fwFails.words(), (std::vector<std::string>{"GET_FW_VER", "GET_HW_VER"}));
    EXPECT_EQ(a->fwVer().toText(), "v0.0.0");

    Rig hwFails;
    // The hardware query gets the single rejection byte instead of a version line.
    hwFails.box.faults["GET_HW_VER"] = "\xff"s;
    auto b = std::dynamic_pointer_cast<SurfaceController>(qrndev::createDevice(
        static_cast<std::int64_t>(QRNDevType::DEV_RIS), {"RIS-1", "127.0.0.2", hwFails.link}));
    EXPECT_EQ(hwFails.words(), (std::vector<std::string>{"GET_FW_VER", "GET_HW_VER"}));
    EXPECT_TRUE(b->freqConfig().empty());
    EXPECT_TRUE(b->patternCache().empty());
    // The hardware version stays unset, and that alone keeps module records from being asked for
    // and modules from being configured.
    EXPECT_FALSE(b->hwVer());
}

TEST(SurfacectlDevice, HostileModuleRecordsAreErrorResults) {
    const std::string good = recordText("1", 28000);
    struct Case {
        std::string feInfo;
        std::string message;
    };
    // The fourth case's antenna size is out of range, but the first missing field (module_sn) is
    // what gets reported. In the fifth, `replace` hits the first "[32, 32]" of the 28000 record,
    // which is antenna_size, not driver_size. In the last, `substr(5)` drops the five characters
    // "'1': ", so the key with a line break and a command word gets a whole, valid record body.
    for (const Case& c : {
             Case{"{}", "No module information found, please check module connection"},
             Case{"not json", "Invalid module information: the module information is not JSON"},
             Case{"[1]", "Invalid module information: the module information is not a map: list"},
             Case{"{'1': {'antenna_size': [100000, 100000]}}",
                  "Invalid module information: module 1: the record has no module_sn"},
             Case{"{" + good + ", " +
                      std::string(recordText("2", 28000))
                          .replace(recordText("2", 28000).find("[32, 32]"), 8, "[100000, 100000]") +
                      "}",
                  "Invalid module information: module 2: antenna_size must be [rows, columns] of 1 "
                  "to 32"},
             Case{"{'1\\r\\nERASE_PATTERN_ROM': " + good.substr(5) + "}",
                  "Invalid module information: module key '1\\r\\nERASE_PATTERN_ROM' is not a port "
                  "number"},
         }) {
        SCOPED_TRACE(c.feInfo);
        Rig rig;
        rig.box.feInfo = c.feInfo;
        auto dev = rig.make();  // never throws
        EXPECT_TRUE(dev->freqConfig().empty());
        // Asks the device again and reports the same refusal as an error result carrying the
        // reason.
        RetPtr r = dev->getRISModuleInfo();
        EXPECT_EQ(r->RetCode, RetCode::ERROR_RIS_MODULE);
        // Only the start is compared, as the message may carry further detail; the full text is
        // printed on a mismatch.
        EXPECT_TRUE(r->msgText().starts_with(c.message)) << r->msgText();
    }
    // A good read after a bad one configures; a bad one after a good one keeps it.
    Rig rig;
    // The default box gives two good records.
    auto dev = rig.make();
    ASSERT_EQ(dev->freqConfig().size(), 2u);
    // A record with nothing but a frequency fails for the missing serial.
    rig.box.feInfo = "{'1': {'freq': 1}}";
    EXPECT_EQ(dev->getRISModuleInfo()->RetCode, RetCode::ERROR_RIS_MODULE);
    EXPECT_EQ(dev->freqConfig().size(), 2u);
}

TEST(SurfacectlDevice, FirmwareFiveReplacesRecordsWithUnknownFrequencyByAnError) {
    Rig rig;
    rig.box.fw = "0.0.0.5";
    // Written out by hand because `recordText` has no geometry for 12345.
    rig.box.feInfo = "{" + recordText("1", 28000) + ", '2': {'freq': 12345}}";
    auto dev = rig.make();
    RetPtr r = dev->getRISModuleInfo();
    EXPECT_EQ(r->RetCode, RetCode::ERROR_RIS_MODULE);
    EXPECT_EQ(r->msgText(),
              "Invalid module information: module 2: no built-in record of freq 12345");
}

// ---- pattern writes -------------------------------------------------------------------------

Pattern checker(std::int64_t n) {
    // Element (i, j) is (i + j) % 2, so (0, 0) is 0 and (0, 1) is 1.
    Pattern p = zeroPattern(n, n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) p[i][j] = (i + j) % 2;
    return p;
}

// Wraps patterns the way a caller passes them as a map of port key to a list of integer rows. The
// entries keep the given order.
PatternsGiven given(std::vector<std::pair<std::string, Pattern>> entries) {
    PatternsGiven g;
    g.kind = PatternsGiven::Kind::Map;
    for (auto& [k, p] : entries) {
        support::List rows;
        for (const auto& row : p) {
            support::List r;
            for (auto e : row) r.emplace_back(std::int64_t{e});
            rows.emplace_back(std::move(r));
        }
        g.entries.emplace_back(k, Value(std::move(rows)));
    }
    return g;
}

TEST(SurfacectlDevice, PatternWritesOfEachFirmwareGeneration) {
    // Module 2 is 16 x 16 on a 16 x 32 driver grid: every element doubled across, rows 17 to 32
    // zero. A checkerboard row 0 packs to 0x33333333, row 1 to 0xCCCCCCCC.
    std::vector<std::uint32_t> words(32, 0);
    // The first 16 words alternate by row; words 16 to 31 stay 0.
    for (std::size_t i = 0; i < 16; ++i) words[i] = i % 2 ? 0xCCCCCCCCu : 0x33333333u;
    std::string texts;
    // Decimal, comma-joined, without spaces: "858993459,3435973836,..." for 0x33333333 and
    // 0xCCCCCCCC.
    for (std::size_t i = 0; i < 32; ++i) texts += (i ? "," : "") + std::to_string(words[i]);
    // A definite-length block: the "3" says three length digits follow, and "128" is 32 words of 4
    // bytes each.
    const std::string block = "SET_PATTERN_DIRECT #3128" + framing::littleEndianWords(words);
    struct Case {
        const char* fw;
        std::vector<std::string> sent;
    };
    for (const Case& c : {Case{"0.0.0.3", {block}}, Case{"0.0.0.4", {"SET_RIS_CHANNEL2", block}},
                          Case{"0.1.0.6", {"SET_RIS_CHANNEL2", block}},
                          Case{"1.0.0", {"SET_RIS_CHANNEL2", "SET_PATTERN" + texts}}}) {
        SCOPED_TRACE(c.fw);
        Rig rig;
        rig.box.fw = c.fw;
        rig.box.hw = "1.0";
        // Only module 2 is reported, so the cache holds just that module.
        rig.box.feInfo = "{" + recordText("2", 4700) + "}";
        auto dev = rig.make();
        if (std::string(c.fw) == "0.0.0.3") {
            // No records without a built-in for that hardware: configure module 2 by hand.
            support::Map m;
            m.set("2", Value(recordMap(*builtInRecord(4700))));
            ASSERT_FALSE(dev->updateFreqConfig(m));
        }
        // The sent list starts empty after `make`, so `c.sent` is the whole traffic of this one
        // write.
        RetPtr r = dev->setRISPattern(given({{"2", checker(16)}}));
        EXPECT_EQ(r->RetCode, RetCode::OK) << r->msgText();
        EXPECT_EQ(rig.link->sent, c.sent);
        // The cache keeps what was written, not zeros, when the write succeeds.
        EXPECT_EQ(dev->patternCache().back().second, checker(16));
    }
}

TEST(SurfacectlDevice, AFailedWriteIsNotHiddenAndItsModuleIsCachedAsZeros) {
    Rig rig;
    // Two 32 x 32 modules at the same frequency, written in order 1 then 2.
    rig.box.feInfo = "{" + recordText("1", 28000) + ", " + recordText("2", 28000) + "}";
    auto dev = rig.make();
    int writes = 0;
    rig.box.faults.clear();
    // A second link that answers only the first pattern write with the rejection byte and defers
    // everything else to the box. `writes` and `rig` are captured by reference, so they must
    // outlive the link's use.
    auto link = std::make_shared<fakes::ScriptedLink>([&](const std::string& cmd) {
        if (cmd.starts_with("SET_PATTERN") && ++writes == 1)
            return std::optional<std::string>("\xff");
        return rig.box.answer(cmd);
    });
    // From here on, commands are recorded on `link`, not on `rig.link`.
    dev->setConnection(link);
    RetPtr r = dev->setRISPattern(given({{"1", checker(32)}, {"2", checker(32)}}));
    EXPECT_EQ(r->RetCode, RetCode::ERROR_SEND_CMD);       // the first module's failure
    EXPECT_EQ(link->sentWith("SET_PATTERN").size(), 2u);  // the second was written all the same
    ASSERT_EQ(dev->patternCache().size(), 2u);
    // The module whose write failed is cached as all zeros rather than as the pattern that was
    // asked for.
    EXPECT_EQ(dev->patternCache()[0], (std::pair<std::string, Pattern>{"1", zeroPattern(32, 32)}));
    EXPECT_EQ(dev->patternCache()[1], (std::pair<std::string, Pattern>{"2", checker(32)}));
    // A refused port selection ends the write at once.
    rig.box.faults["SET_RIS_CHANNEL"] = "\xff"s;
    // Returns to the box's own link, where the port selection now fails.
    dev->setConnection(rig.link);
    rig.link->sent.clear();
    r = dev->setRISPattern(given({{"1", checker(32)}, {"2", checker(32)}}));
    EXPECT_EQ(r->RetCode, RetCode::ERROR_SEND_CMD);
    // No pattern text and no second port selection follow the refused one.
    EXPECT_EQ(rig.link->sent, (std::vector<std::string>{"SET_RIS_CHANNEL1"}));
}

// ---- steering -------------------------------------------------------------------------------

TEST(SurfacectlDevice, SteeringWritesWhatTheSurfaceMathematicsComputes) {
    Rig rig;
    // Four identical 28000 MHz modules, so all four can be steered together.
    rig.box.feInfo = "{" + recordText("1", 28000) + ", " + recordText("2", 28000) + ", " +
                     recordText("3", 28000) + ", " + recordText("4", 28000) + "}";
    auto dev = rig.make();
    DirectionGiven inc{
        .theta = 10, .phi = 0, .thetaText = "10", .distance = 1.0, .record = Value()};
    DirectionGiven ref{
        .theta = 30, .phi = 45, .thetaText = "30", .distance = 2.0, .record = Value()};
    // A 2 x 2 layout of ports, rows [1, 2] and [3, 4], steered at a central frequency of 27000
    // MHz.
    SteeringGiven cfg;
    cfg.module = Value(support::List{Value(support::List{Value(1), Value(2)}),
                                     Value(support::List{Value(3), Value(4)})});
    cfg.centralFreqMhz = Value(std::int64_t{27000});
    RetPtr r = dev->setRISAngle(inc, ref, cfg);
    ASSERT_EQ(r->RetCode, RetCode::OK) << r->msgText();

    // The configuration the controller should derive. 27000 MHz becomes 27e9 Hz. Element spacing
    // 5400 becomes 5.4 and edge gaps 49100... become 49.1... (divided by 1000). Antenna size gives
    // 32 x 32, and the 2 x 2 layout gives `across` = `down` = 2.
    surfacemath::PatternConfig pc;
    pc.freqHz = 27e9;
    pc.incident = {1.0, 10, 0};
    pc.reflection = {2.0, 30, 45};
    pc.dx = pc.dy = 5.4;
    pc.rows = pc.cols = 32;
    pc.across = pc.down = 2;
    pc.gapL = 49.1, pc.gapR = 50.5, pc.gapU = 49.76, pc.gapD = 49.84;
    // Bits come out module by module, with each module's 32 rows of 32 elements following the
    // previous module's rows.
    const auto bits = surfacemath::computeBits(pc, surfacemath::CalcPath::Vector);
    const auto texts = rig.link->sentWith("SET_PATTERN");
    ASSERT_EQ(texts.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        std::string want = "SET_PATTERN";
        for (std::size_t i = 0; i < 32; ++i) {
            std::uint32_t w = 0;
            // The row's first element ends up in the word's most significant bit. A row that is 1
            // followed by 31 zeros reads 2147483648.
            for (std::size_t j = 0; j < 32; ++j) w = (w << 1) | bits[(k * 32 + i) * 32 + j];
            want += (i ? "," : "") + std::to_string(w);
        }
        EXPECT_EQ(texts[k], want) << k;
    }
    // The port selections come in layout order 1 to 4, so `texts[k]` is the write for the k-th
    // block of bits.
    EXPECT_EQ(rig.link->sentWith("SET_RIS_CHANNEL"),
              (std::vector<std::string>{"SET_RIS_CHANNEL1", "SET_RIS_CHANNEL2", "SET_RIS_CHANNEL3",
                                        "SET_RIS_CHANNEL4"}));
}

TEST(SurfacectlDevice, SteeringRefusalsSendNothing) {
    Rig rig;
    rig.box.feInfo = "{" + recordText("1", 28000) + ", " + recordText("2", 4700) + "}";
    auto dev = rig.make();
    // Reflection is fixed at (0, 0). Giving any rotation switches the rotate kind to a map.
    const auto steer = [&](double incTheta, Value module, Value centre,
                           std::vector<std::pair<Value, Value>> rotations = {}) {
        DirectionGiven inc{.theta = incTheta,
                           .phi = 0,
                           .thetaText = support::floatRepr(incTheta),
                           .distance = 1,
                           .record = Value()};
        DirectionGiven ref{
            .theta = 0, .phi = 0, .thetaText = "0", .distance = 1, .record = Value()};
        SteeringGiven cfg;
        cfg.module = std::move(module);
        cfg.centralFreqMhz = std::move(centre);
        if (!rotations.empty()) cfg.rotateKind = SteeringGiven::Rotate::Map;
        cfg.rotations = std::move(rotations);
        return dev->setRISAngle(inc, ref, cfg);
    };
    using L = support::List;
    struct Case {
        RetPtr result;
        const char* message;
    };
    // Every `steer` call runs while this list is built, before the loop, so the check after the
    // loop covers all six calls.
    for (const Case& c : {
             // Port 3 is not configured. [[1, 2]] mixes a 28000 and a 4700 module. Port 2 is the
             // 4700 module, so 28000 is refused for it.
             Case{steer(60.5, Value(1), Value(28000)), "Invalid incident theta: 60.5"},
             Case{steer(0, Value(3), Value(28000)),
                  "Module on port 3 not available! Please check module connected"},
             Case{steer(0, Value(L{Value(L{Value(1), Value(2)})}), Value(28000)),
                  "Given freq of array is NOT equal !, Please check freq of array"},
             Case{steer(0, Value(1), Value(28050)), "Given freq: 28050 MHz is not allowed!"},
             Case{steer(0, Value(2), Value(28000)), "Given freq: 28000 MHz is not allowed!"},
             Case{steer(0, Value(1), Value(28000), {{Value(1), Value(45)}}),
                  "Invalid rotate degree: 45, must be multiple of 90"},
         }) {
        EXPECT_EQ(c.result->RetCode, RetCode::ERROR_CMD_PARAM);
        EXPECT_EQ(c.result->msgText(), c.message);
    }
    // Every refusal happens before anything goes to the link, not even a port selection.
    EXPECT_TRUE(rig.link->sent.empty());
}

// ---- pattern memory ------------------------------------------------------------------------

TEST(SurfacectlDevice, ABadPatternAmongManyLeavesTheMemoryUntouched) {
    Rig rig;
    // A firmware version at which the memory commands are sent as checked below.
    rig.box.fw = "0.1.0.6";
    auto dev = rig.make();
    // 256 hexadecimal digits, which is 128 bytes.
    const std::string good(256, 'A');
    struct Case {
        std::vector<MemoryPatternGiven> patterns;
        RetCode code;
    };
    // The first six cases carry a bad text or key and give a parameter error. Out-of-range ports
    // (0 with 40000, and -1) and an empty batch give a plain error.
    for (const Case& c : {
             Case{{{"1", good}, {"2", "2D333C0F"}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"1", good}, {"2", std::string(255, 'A')}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"1", good}, {"2", std::string(256, 'G')}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"1", good}, {"2", Value(5)}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"1", good}, {"x", good}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"1\r\nERASE_PATTERN_ROM", good}}, RetCode::ERROR_INVALID_PARAMETER},
             // int() reads these as 12, but they would go out as other bytes
             Case{{{"1_2", good}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"\xef\xbc\x91\xef\xbc\x92", good}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"\u202812", good}}, RetCode::ERROR_INVALID_PARAMETER},
             Case{{{"0", good}, {"40000", good}}, RetCode::ERROR},
             Case{{{"-1", good}}, RetCode::ERROR},
             Case{{}, RetCode::ERROR},
         }) {
        RetPtr r = dev->setMemoryPatterns(c.patterns, true, 1);
        EXPECT_EQ(r->RetCode, c.code) << r->msgText();
        // Even when a good pattern comes first, nothing is sent, so the whole batch is checked
        // before the first command.
        EXPECT_TRUE(rig.link->sent.empty());
    }
    // Keys as the caller wrote them (read as integers for the range test only).
    RetPtr r = dev->setMemoryPatterns({{"007", good}, {" 8 ", good}}, false, std::nullopt);
    ASSERT_EQ(r->RetCode, RetCode::OK) << r->msgText();
    // Each "AA" pair of the text becomes one byte 0xAA.
    const std::string bytes = std::string(128, '\xaa');
    // For each pattern, the pointer is set, then the data goes out as a 128-byte block. The keys
    // are sent exactly as given, leading zeros and spaces included.
    EXPECT_EQ(rig.link->sent, (std::vector<std::string>{
                                  "SET_PATTERN_ID_PTR007", "SET_PATTERN_ID_DATA#3128" + bytes,
                                  "SET_PATTERN_ID_PTR 8 ", "SET_PATTERN_ID_DATA#3128" + bytes}));
}

// ---- garbled replies ----------------------------------------------------------------------------

TEST(SurfacectlDevice, GarbledOversizedOrEmptyRepliesAreErrorResults) {
    using fakes::gives;
    using fakes::Outcome;
    // A garbled reply, or a plain rejection, reads as a failed send for every command here.
    const Outcome noText = gives(RetCode::ERROR_SEND_CMD);  // the link's failure
    const Outcome badModules = gives(RetCode::ERROR_RIS_MODULE);
    const Outcome badReply = gives(RetCode::ERROR_CMD);
    // A pattern text of hexadecimal digits is read whatever its length (bits beyond the text
    // read as 0), so a long or empty one is a pattern (its bits checked below).
    const Outcome pattern = gives(RetCode::OK);
    // The outcome each call must give for each kind of bad reply to its command word.
    struct Case {
        const char* word;
        std::function<RetPtr(SurfaceController&)> call;
        Outcome garbled, oversized, empty, rejected;
    };
    // Only the module query treats an oversized or empty reply as bad module information. Setters'
    // replies are not exercised here.
    const std::vector<Case> cases = {
        {"GET_FE_INFO", [](SurfaceController& d) { return d.getRISModuleInfo(); }, noText,
         badModules, badModules, noText},
        {"GET_PATTERN", [](SurfaceController& d) { return d.getRISPattern({"1"}); }, noText,
         pattern, pattern, noText},
        {"GET_EXT_SPI", [](SurfaceController& d) { return d.getFastParallelMode(); }, noText,
         badReply, badReply, noText},
        {"GET_IP_MODE", [](SurfaceController& d) { return d.getNetInfo(); }, noText, badReply,
         badReply, noText},
    };
    const std::string rejection = "\xff";
    for (const Case& c : cases) {
        // Named bad replies, each paired with the outcome expected for it; the rejection byte is
        // added as a fourth kind.
        std::vector<fakes::BadReply> bad = fakes::badReplies(c.garbled, c.oversized, c.empty);
        bad.push_back({"the rejection byte", rejection, c.rejected});
        for (const fakes::BadReply& b : bad) {
            SCOPED_TRACE(std::string(c.word) + " answered " + b.name);
            // A fresh Rig and device for each reply, so a fault cannot linger into the next case.
            Rig rig;
            rig.box.fw = "1.0.0";
            auto dev = rig.make();
            // Set after `make`, so start-up reads good replies and configures module 1.
            rig.box.faults[c.word] = b.reply;
            fakes::expectOutcome([&] { return c.call(*dev); }, b.expected);
            rig.box.faults.clear();
            EXPECT_EQ(c.call(*dev)->RetCode, RetCode::OK);  // the next call works
        }
    }
    // Only the oversized and empty replies are checked for their bits here.
    for (const std::string& reply : {fakes::kOversizedLine, fakes::kEmptyLine}) {
        Rig rig;
        rig.box.fw = "1.0.0";
        auto dev = rig.make();
        rig.box.faults["GET_PATTERN"] = reply;
        RetPtr r = dev->getRISPattern({"1"});
        ASSERT_EQ(r->RetCode, RetCode::OK);
        // Each 7 is 0111: element (0, 1) is bit 1 of the text, set; the empty text reads 0.
        EXPECT_EQ(support::str(r->RetData.asList()[0].asList()[1]),
                  reply == fakes::kOversizedLine ? "1" : "0");
    }
}

// ---- the bench variant ----------------------------------------------------------------------

TEST(SurfacectlDevice, BenchVariantFromItsType) {
    Rig rig;
    rig.box.fw = "1.0.0";
    // The bench type is built from the same box and link as the controller type.
    auto dev = rig.make(QRNDevType::DEV_RIS_RDTOOL);
    EXPECT_EQ(dev->typeName(), "RISRdtool");
    EXPECT_FALSE(dev->dfuSupport());
    EXPECT_FALSE(dev->cmdList().contains("_qLoaderVer"));
    EXPECT_TRUE(dev->cmdList().contains("_setFindMe"));
    // Refused without any command being sent.
    RetPtr net = dev->getNetInfo();
    EXPECT_EQ(net->RetCode, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(net->msgText(), "Not support for getting network info on RD Tool");
    // Answered from a built-in 28000 MHz record, with a range of 26000 to 30000 MHz in steps of
    // 100.
    RetPtr info = dev->getRISModuleInfo();
    ASSERT_EQ(info->RetCode, RetCode::OK);
    EXPECT_EQ(support::repr(info->RetData),
              "{'1': {'module_sn': 'RIS-8800100-0001', 'hw_ver': 'v0', 'fpga_ver': 'v0.0.0.0', "
              "'element_spacing': [5400, 5400], 'antenna_size': [32, 32], 'edge_gap_size': [49100, "
              "50500, 49760, 49840], 'freq_mhz': {'central': 28000, 'min': 26000, 'max': 30000, "
              "'step': 100}}}");
    // `make` cleared the start-up traffic, so this shows only that these two calls sent nothing.
    EXPECT_TRUE(rig.link->sent.empty());
    ASSERT_EQ(dev->freqConfig().size(), 1u);
    // The driver grid equals the 32 x 32 antenna, though the record returned above has no
    // `driver_size`.
    EXPECT_EQ(dev->freqConfig()[0].second.driverSize, (std::array<std::int64_t, 2>{32, 32}));
}

}  // namespace
