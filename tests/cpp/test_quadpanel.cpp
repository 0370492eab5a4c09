// The multi-panel beamformer family without Python: its command texts and reply parsers, its
// numbers (slot masks, initialised slots, phase, common and element steps, the reference-clock
// wait's count), and the device over a scripted link: construction order of each variant,
// creation by device type, garbled, oversized or empty replies as error results, and each
// model's own operations refused on a cell built as another model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "bad_replies.h"
#include "qrndev/families.h"
#include "qrndev/quadpanel/cell.h"
#include "qrndev/registry.h"
#include "scripted_link.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using namespace quelvor::quadpanel;
using qrnpublic::RetCode;

// ---- wire --------------------------------------------------------------------------------------

TEST(QuadpanelWire, FieldsInPythonTextForm) {
    struct Case {
        std::vector<Field> fields;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{Field::of(3), Field::of(20), Field::of(150), Field::of(3)}, "3,20,150,3"},
        {{Field::of(3), Field::real(20.0), Field::real(1e-05)}, "3,20.0,1e-05"},
        {{Field::of(-1), Field::real(0.1)}, "-1,0.1"},
        {{Field::real(std::nan("")), Field::real(-INFINITY)}, "nan,-inf"},
        {{textField("True", "x"), textField("3", "x"), Field::of(0)}, "True,3,0"},
        {{textField("", "x"), textField("a b", "x")}, ",a b"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(joinFields(c.fields), c.text);
    // A text that cannot be one field carries its fault (the operation refuses it); the rest
    // carry none.
    const std::vector<std::string> broken = {"1\r\nINIT", "\n",   "2\r", "\t",
                                             "\x1b[2J",   "\x7f", "1,2", std::string(1, '\0')};
    for (std::size_t i = 0; i < broken.size(); ++i)
        EXPECT_TRUE(textField(broken[i], "setBeamAngle() argument 'theta'").fault) << i;
    EXPECT_EQ(textField("1,2", "setBeamAngle() argument 'theta'").fault,
              "setBeamAngle() argument 'theta' must not hold the field separator ',': '1,2'");
    const std::vector<Field> fine = {textField("True", "x"), textField("a b", "x"), Field::of(1)};
    EXPECT_EQ(firstFault(fine), std::nullopt);
    const std::vector<Field> mixed = {Field::of(1), textField("9,9", "a"), textField("\n", "b")};
    EXPECT_EQ(firstFault(mixed), "a must not hold the field separator ',': '9,9'");
    // The operations pass a temporary array: its fault outlives it (the sanitizer build reads
    // it after the array is gone).
    const auto fault = firstFault(std::array{Field::of(2), textField("\t", "c")});
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->rfind("c must not hold", 0), 0u) << *fault;
    EXPECT_EQ(commandText("QUERY_TDD", ""), "QUERY_TDD");
    EXPECT_EQ(commandText("INIT", "15"), "INIT 15");
}

TEST(QuadpanelWire, EliteAzimuthIsFlooredModulo360) {
    struct Case {
        Field phi;
        std::string text;
    };
    const std::vector<Case> cases = {{Field::of(0), "180"},         {Field::of(180), "0"},
                                     {Field::of(-90), "90"},        {Field::of(200), "20"},
                                     {Field::of(-30), "150"},       {Field::real(-30.0), "150.0"},
                                     {Field::real(179.5), "359.5"}, {Field::of(-540), "0"}};
    for (const Case& c : cases) EXPECT_EQ(eliteAzimuth(c.phi).text(), c.text) << c.phi.text();
}

TEST(QuadpanelWire, ModeOfTheLastField) {
    using arraybase::ICMode;
    EXPECT_EQ(lastFieldMode("1,TX"), ICMode::TX);
    EXPECT_EQ(lastFieldMode("rx"), ICMode::RX);
    EXPECT_EQ(lastFieldMode("2,standby"), ICMode::STANDBY);
    EXPECT_EQ(lastFieldMode("TX,1"), std::nullopt);
    EXPECT_EQ(lastFieldMode(""), std::nullopt);
}

TEST(QuadpanelWire, StatusRecord) {
    const std::vector<std::int64_t> v{2, 4, 4, 3, 2, 3, 3, 4, 73, 0, 1784, 8, 14, 1800, 398, 716};
    EXPECT_EQ(support::str(statusRecord(v)),
              "{'pdet': {'horizon': [2, 4, 4, 3], 'vertical': [2, 3, 3, 4]}, 'temperature': "
              "80.84, 'power': {'vddPa': {'V': 1784, 'I': 8, 'P': 14}, 'vdd1v8': {'V': 1800, "
              "'I': 398, 'P': 716}}}");
    EXPECT_EQ(temperatureOf(0), 148.0);
    EXPECT_EQ(temperatureOf(100), 56.0);
    EXPECT_EQ(temperatureOf(1), 147.08);
}

// ---- numbers
// -------------------------------------------------------------------------------------

TEST(QuadpanelNumeric, SlotMasksOfTextForms) {
    struct Case {
        std::vector<std::string> slots;
        std::int64_t mask;
    };
    // Repeated slots select their slot once; texts that name no slot 1 to 4 are passed over.
    const std::vector<Case> cases = {
        {{"1", "2", "3", "4"}, 15}, {{"3", "1"}, 5},   {{"1", "1"}, 1}, {{}, 0},
        {{"4", "4", "4"}, 8},       {{"0"}, 0},        {{"5", "2"}, 2}, {{"1", "-1"}, 1},
        {{"1.0", "True"}, 0},       {{" 1", "01"}, 0}, {{"12"}, 0},     {{"2", "x", "4"}, 10}};
    for (const Case& c : cases) EXPECT_EQ(slotMask(c.slots), c.mask);
    EXPECT_EQ(slotsOf(0b1010), (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(slotsOf(31), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(QuadpanelNumeric, InitialisedSlotsAreRequestedAndNotFailed) {
    struct Case {
        std::int64_t requested, failed, initialised;
    };
    const std::vector<Case> cases = {{15, 0, 15}, {15, 5, 10},  {15, 15, 0},
                                     {1, 2, 1},   {15, 16, 15}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(initialisedMask(c.requested, c.failed), c.initialised)
            << c.requested << " " << c.failed;
}

TEST(QuadpanelNumeric, PhaseSteps) {
    struct Case {
        double total;
        std::int64_t step;
    };
    const std::vector<Case> cases = {{0, 0},        {5.625, 0},  {11.25, 1}, {22.5, 4},
                                     {45, 8},       {359.96, 0}, {-5.6, 63}, {530, 30},
                                     {354.375, 63}, {-0.04, 0}};
    for (const Case& c : cases) EXPECT_EQ(phaseStep(c.total), c.step) << c.total;
}

TEST(QuadpanelNumeric, GainsIntoCommonAndElementSteps) {
    const IcCalibration cal{-9.5, 5.0, -9.5, -2.0, 7.0};
    struct Case {
        std::vector<double> gains;
        IcRefusal why;
        std::int64_t com;
        std::vector<std::int64_t> elements;
    };
    const std::vector<Case> cases = {
        {{-5, -4, -3, -2}, IcRefusal::None, 6, {15, 13, 11, 9}},
        {{1, 1, 1, 1}, IcRefusal::None, 0, {9, 9, 9, 9}},
        {{-9.5, -9.5, -9.5, -2.5}, IcRefusal::None, 15, {15, 15, 15, 1}},
        {{-5, -4.3, -5, -5}, IcRefusal::None, 6, {15, 14, 15, 15}},
        {{-9.5, -9.5, -9.5, -2.0}, IcRefusal::Spread, 0, {}},
        {{-10, -5, -5, -5}, IcRefusal::Range, 0, {}},
        {{-5, -5, -5, 5.5}, IcRefusal::Range, 0, {}},
    };
    const std::vector<double> zeros(4, 0);
    for (const Case& c : cases) {
        IcSteps s;
        EXPECT_EQ(convertIc(zeros, c.gains, cal, s), c.why);
        if (c.why != IcRefusal::None) continue;
        EXPECT_EQ(s.comStep, c.com);
        EXPECT_EQ(s.element, c.elements);
    }
    IcSteps s;
    const IcCalibration wide{-12, 5, -12, -2, 7};
    EXPECT_EQ(convertIc(zeros, std::vector<double>(4, -10.0), wide, s), IcRefusal::ComStep);
    EXPECT_EQ(s.comStep, 16);
    EXPECT_EQ(commonStep(10, 7.5), 5);
    EXPECT_EQ(commonStep(10, 0), 20);
}

// ---- the device over a scripted link ---------------------------------------------------------

// A cell answering the firmware query, "QUERY_TDD" (slots: one mode per slot) and 0 otherwise;
// `override` answers first where it gives something.
std::shared_ptr<fakes::ScriptedLink> cellLink(
    std::function<std::optional<std::string>(const std::string&)> override = nullptr) {
    return std::make_shared<fakes::ScriptedLink>(
        [override](const std::string& cmd) -> std::optional<std::string> {
            if (override)
                if (auto a = override(cmd)) return a;
            if (cmd == "FW_VER?") return std::string("1.2.11\r\n");
            if (cmd == "QUERY_TDD") return std::string("1,TX\r\n");
            if (cmd == "QUERY_TDD 15") return std::string("2,2,2,2\r\n");
            return std::string(1, '\0');
        });
}

QuinselCellPtr makeCell(std::shared_ptr<fakes::ScriptedLink> link, qrnpublic::QRNDevType type) {
    qrndev::registerAllDeviceFamilies();  // other tests may have replaced the registry's entries
    auto dev =
        qrndev::createDevice(static_cast<std::int64_t>(type), {"Q1", "127.0.0.1", std::move(link)});
    return std::dynamic_pointer_cast<QuinselCell>(dev);
}

TEST(QuadpanelDevice, EachVariantIsMadeFromItsTypeInTheOrderOfConstruction) {
    qrndev::registerAllDeviceFamilies();
    using enum qrnpublic::QRNDevType;
    struct Case {
        qrnpublic::QRNDevType type;
        std::string className;
        std::vector<std::string> sent;
        double freq;
        std::vector<int> chains;
        CellRFMode mode;
    };
    const std::vector<Case> cases = {
        {DEV_QUINSEL_CELL, "QuinselCell", {"FW_VER?", "QUERY_TDD"}, 28, {}, CellRFMode::TX},
        {DEV_QUINSEL_CELL_EVB, "QuinselCellEvb", {"FW_VER?", "QUERY_TDD"}, 28, {1}, CellRFMode::TX},
        {DEV_QUINSEL_CELL_ELITE,
         "QuinselCellElite",
         {"FW_VER?", "QUERY_TDD"},
         29.5,
         {1},
         CellRFMode::TX},
        {DEV_QUINSEL_CELL_XELT,
         "QuinselCellXelt",
         {"FW_VER?", "QUERY_TDD 15"},
         28,
         {1},
         CellRFMode::RX},
    };
    for (const Case& c : cases) {
        auto link = cellLink();
        QuinselCellPtr dev = makeCell(link, c.type);
        ASSERT_TRUE(dev) << c.className;
        EXPECT_EQ(dev->typeName(), c.className);
        EXPECT_EQ(link->sent, c.sent);
        EXPECT_EQ(dev->freq, c.freq);
        EXPECT_EQ(dev->layout.chainIcMap, c.chains);
        EXPECT_EQ(dev->cellMode(), c.mode);
        EXPECT_EQ(dev->layout.numPolarization, 2);
    }
}

TEST(QuadpanelDevice, VariantTablesAreTheCellsWithEntriesReplacedOrAdded) {
    auto elite = makeCell(cellLink(), qrnpublic::QRNDevType::DEV_QUINSEL_CELL_ELITE);
    auto evb = makeCell(cellLink(), qrnpublic::QRNDevType::DEV_QUINSEL_CELL_EVB);
    EXPECT_EQ(elite->cmdList().find("_setAllChannel")->command.asText(), "SWITCH_TR_POLAR_CHS");
    EXPECT_EQ(evb->cmdList().find("_setAllChannel")->command.asText(), "ALL_VIRTUAL_CH_CTRL");
    EXPECT_EQ(evb->cmdList().find("_queryTCConfig")->command.asText(), "QUERY_TC_CONFIG");
    EXPECT_FALSE(evb->cmdList().contains("_setBeam"));
    EXPECT_EQ(evb->cmdList().size() + 5, elite->cmdList().size());
}

// The operating status, the slot cell's LO status and its INIT, answered garbled, oversized or
// empty, and with the other replies they must refuse (the 0xFF rejection, another garbled text, a
// status of the wrong length or with a field that is no number): error results, never an
// exception, and no slot initialised. INIT's reply is a binary integer (the slots it
// initialised), so other bytes within 64 bits read as a slot mask; its empty reply is no byte.
TEST(QuadpanelDevice, BadRepliesAreErrorResults) {
    using fakes::gives;
    using fakes::Outcome;
    using Call = commonkit::RetPtr (*)(QuinselCell&);
    const Outcome noText = gives(RetCode::ERROR_SEND_CMD);
    const Outcome badStatus = gives(RetCode::ERROR_BF_STATE);
    const Outcome badLo = gives(RetCode::ERROR_UD_STATE);
    const Outcome refusedInit = gives(RetCode::ERROR_INIT_OBJECT);
    const std::string rejection("\xff");
    const std::string shortStatus = "1,2,3\r\n";
    const std::string longStatus = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,x\r\n";
    const std::string garbledText("\x80\x81\r\n");
    struct Other {
        const std::string& reply;
        Outcome expected;
    };
    struct Case {
        const char* word;
        bool text;
        Call call;
        Outcome garbled, oversized, empty;
        std::vector<Other> others;
    };
    const std::vector<Case> cases = {
        {"STAT:OPER?",
         true,
         [](QuinselCell& d) { return d.getOperatingStatus(); },
         noText,
         badStatus,
         badStatus,
         {{rejection, noText},
          {shortStatus, badStatus},
          {longStatus, badStatus},
          {garbledText, noText}}},
        {"GET_LO_STATUS",
         true,
         [](QuinselCell& d) { return d.getUDState(false); },
         noText,
         badLo,
         badLo,
         {{rejection, noText}, {shortStatus, badLo}, {longStatus, badLo}, {garbledText, noText}}},
        {"INIT 15",
         false,
         [](QuinselCell& d) { return d.instanceInit(false); },
         refusedInit,
         refusedInit,
         refusedInit,
         {{rejection, refusedInit}, {longStatus, refusedInit}}},
    };
    struct Row {
        std::string name;
        const std::string& reply;
        const Outcome& expected;
    };
    for (const Case& c : cases) {
        std::vector<Row> rows;
        for (const fakes::BadReply& bad :
             c.text ? fakes::badReplies(c.garbled, c.oversized, c.empty)
                    : fakes::badByteReplies(c.garbled, c.oversized, c.empty))
            rows.push_back({bad.name, bad.reply, bad.expected});
        for (const Other& o : c.others)
            rows.push_back({support::bytesRepr(o.reply), o.reply, o.expected});
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(c.word) + " answered " + row.name);
            auto link = cellLink([&](const std::string& cmd) -> std::optional<std::string> {
                if (cmd == c.word) return row.reply;
                return std::nullopt;
            });
            auto dev = makeCell(link, qrnpublic::QRNDevType::DEV_QUINSEL_CELL_XELT);
            fakes::expectOutcome([&] { return c.call(*dev); }, row.expected);
            EXPECT_TRUE(dev->initList.empty());
        }
    }
}

TEST(QuadpanelDevice, SlotCellBeamAndAttenuationTexts) {
    auto link = cellLink();
    auto dev = makeCell(link, qrnpublic::QRNDevType::DEV_QUINSEL_CELL_XELT);
    link->sent.clear();
    const support::Value slots12(support::List{support::Value(1), support::Value(2)});
    EXPECT_TRUE(dev->setSlotBeam(Field::of(3), Field::of(30), Field::of(0), CellRFMode::TX,
                                 kHorizon, slots12)
                    ->ok());
    BeamRange range{true, Field::of(0), Field::of(0), Field::of(7), Field::of(7), std::nullopt};
    EXPECT_TRUE(dev->setFlexibleBeam(Field::of(0), Field::of(15), Field::of(90), CellRFMode::RX,
                                     kVertical, range)
                    ->ok());
    EXPECT_TRUE(dev->disableSlot(true, CellRFMode::TX, kHorizon,
                                 support::Value(support::List{support::Value(4)}))
                    ->ok());
    EXPECT_EQ(link->sent,
              (std::vector<std::string>{"SETBEAM 3,30,0,0,3", "SETBEAM 0,15,90,3,0,0,7,7",
                                        "DISable_SLOT True,0,8"}));
    EXPECT_EQ(
        dev->convertSlots(support::Value(support::List{support::Value(5), support::Value(2)})), 2);
}

// _setBeamBase's range: a slot mask goes as one field as given (a mask beyond the four slots
// too), an element range as setFlexibleBeam sends it, neither without a range.
TEST(QuadpanelDevice, SlotCellBeamBaseRanges) {
    auto link = cellLink();
    auto dev = makeCell(link, qrnpublic::QRNDevType::DEV_QUINSEL_CELL_XELT);
    link->sent.clear();
    BeamRange mask;
    mask.mask = Field::of(99);
    const BeamRange pairs{true,         Field::of(0), Field::of(1),
                          Field::of(2), Field::of(3), std::nullopt};
    for (const BeamRange& range : {mask, pairs, BeamRange{}})
        EXPECT_TRUE(dev->setBeamBase(Field::of(1), Field::of(2), Field::of(3), CellRFMode::TX,
                                     kVertical, range)
                        ->ok());
    EXPECT_EQ(link->sent, (std::vector<std::string>{"SETBEAM 1,2,3,1,99", "SETBEAM 1,2,3,1,0,1,2,3",
                                                    "SETBEAM 1,2,3,1"}));
}

// ---- a model's own operations on a cell built as another ------------------------------------

// What an operation may change of a cell: the RF mode, the slot cell's state and its placeholder
// table (the object and its entries), the frequency, the polarisation phase, the stores.
struct CellState {
    std::string values;
    const void* table;
    arraybase::ConfigStore dev, ui;
    arraybase::TcConfig tc;
    bool operator==(const CellState&) const = default;
};

CellState stateOf(const QuinselCell& c) {
    support::List init;
    for (std::int64_t s : c.initList) init.emplace_back(s);
    const Value table = c.caliTbl ? Value(support::ObjectPtr(c.caliTbl)) : Value();
    const Value values(support::List{c.rfModeMember, Value(std::move(init)), c.supportedFreq, table,
                                     c.caliTblL2, Value(c.freq), Value(c.deltaPolarPhase.text())});
    return {support::repr(values), c.caliTbl.get(), c.devConfig, c.uiConfig, c.tcConfig};
}

// Every model's own operation (each model class's operations, by the name scripts call them by,
// and the model they belong to) given a cell built as each other model, or as none: TypeError in
// the interpreter's words for a descriptor of the model's class given an object of the cell's
// class, nothing sent, nothing of the cell changed. On a cell of its own model each runs.
TEST(QuadpanelDevice, AModelsOperationsRunOnlyOnACellBuiltAsThatModel) {
    using enum qrnpublic::QRNDevType;
    using qrnpublic::UD_REF;
    const QuinselModel* elite = &eliteModel();
    const QuinselModel* xelt = &xeltModel();
    const Value slots(support::List{Value(1), Value(2)});
    const Field one = Field::of(1);
    const BeamRange pairs{true, one, one, one, one, std::nullopt};
    struct Op {
        const char* name;
        std::vector<const QuinselModel*> models;  // the models whose cells it runs on
        const char* refusedAs;                    // the class its refusal names
        std::function<void(QuinselCell&)> call;
    };
    const std::vector<Op> ops = {
        {"setLOFreq", {elite, xelt}, "QuinselCellXelt", [](QuinselCell& c) { c.setLOFreq(1e6); }},
        {"switchChannel",
         {elite},
         "QuinselCellElite",
         [](QuinselCell& c) { c.switchAllChannels(true, kHorizon); }},
        {"setPwrIC", {elite}, "QuinselCellElite", [](QuinselCell& c) { c.setPwrIC(2, 1); }},
        {"setBeamAngle",
         {elite},
         "QuinselCellElite",
         [&](QuinselCell& c) { c.setEliteBeam(one, one, one, kVertical); }},
        {"_initBF", {xelt}, "QuinselCellXelt", [](QuinselCell& c) { c.initSlots(3, "[1, 2]", 2); }},
        {"getInitStatus", {xelt}, "QuinselCellXelt", [](QuinselCell& c) { c.getInitStatus(); }},
        {"getRFMode", {xelt}, "QuinselCellXelt", [&](QuinselCell& c) { c.getSlotRFMode(slots); }},
        {"getFrequencyList",
         {xelt},
         "QuinselCellXelt",
         [](QuinselCell& c) { c.getFrequencyList(); }},
        {"setOperatingFreq",
         {xelt},
         "QuinselCellXelt",
         [](QuinselCell& c) { c.setSlotOperatingFreq(Field::real(26.5)); }},
        {"setOperatingFreq",
         {xelt},
         "QuinselCellXelt",
         [](QuinselCell& c) { c.refuseFrequency("27"); }},
        {"getCaliTable", {xelt}, "QuinselCellXelt", [&](QuinselCell& c) { c.getCaliTable(slots); }},
        {"setBeamAngle",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) { c.setSlotBeam(one, one, one, CellRFMode::TX, kHorizon, slots); }},
        {"_setBeamBase",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) { c.setBeamBase(one, one, one, CellRFMode::RX, kHorizon, pairs); }},
        {"setFlexibleBeam",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) {
             c.setFlexibleBeam(one, one, one, CellRFMode::TX, kVertical, pairs);
         }},
        {"setAmpAttenuation",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) { c.setAmpAttenuation(CellRFMode::TX, kDual, one, one, slots); }},
        {"setUdAttenuation",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) {
             c.setUdAttenuation(CellRFMode::RX, {UdAttGiven::Kind::Integer, one, {}}, slots);
         }},
        {"disableSlot",
         {xelt},
         "QuinselCellXelt",
         [&](QuinselCell& c) { c.disableSlot(true, CellRFMode::TX, kHorizon, slots); }},
        {"getUDState", {xelt}, "QuinselCellXelt", [](QuinselCell& c) { c.getUDState(false); }},
        {"getRefConfig", {xelt}, "QuinselCellXelt", [](QuinselCell& c) { c.getRefConfig(true); }},
        {"_setRefConfig",
         {xelt},
         "QuinselCellXelt",
         [](QuinselCell& c) { c.setRefConfig(UD_REF::EXTERNAL); }},
        {"setRefSource",
         {xelt},
         "QuinselCellXelt",
         [](QuinselCell& c) { c.setRefSource(UD_REF::INTERNAL, 1e5, 0); }},
    };
    const std::pair<qrnpublic::QRNDevType, const char*> cells[] = {
        {DEV_QUINSEL_CELL, "QuinselCell"},
        {DEV_QUINSEL_CELL_EVB, "QuinselCellEvb"},
        {DEV_QUINSEL_CELL_ELITE, "QuinselCellElite"},
        {DEV_QUINSEL_CELL_XELT, "QuinselCellXelt"}};
    int refusals = 0;
    for (const auto& [type, cellClass] : cells) {
        auto link = cellLink();
        QuinselCellPtr cell = makeCell(link, type);
        ASSERT_TRUE(cell) << cellClass;
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(op.name) + " of " + op.refusedAs + " on " + cellClass);
            link->sent.clear();
            if (std::ranges::find(op.models, cell->variant()) != op.models.end()) {
                EXPECT_NO_THROW(op.call(*cell));
                continue;
            }
            const CellState before = stateOf(*cell);
            try {
                op.call(*cell);
                ADD_FAILURE() << "ran";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), PyErrorKind::TypeError);
                EXPECT_EQ(e.text(), std::string("descriptor '") + op.name + "' for '" +
                                        op.refusedAs + "' objects doesn't apply to a '" +
                                        cellClass + "' object");
            }
            EXPECT_TRUE(link->sent.empty());
            EXPECT_TRUE(stateOf(*cell) == before);
            ++refusals;
        }
    }
    // All 21 calls on the bare cell and on the evaluation board, the slot cell's 17 on the elite
    // cell, the elite's 3 on the slot cell.
    EXPECT_EQ(refusals, 2 * 21 + 17 + 3);
}

// A script's subclass of a model names its own class in the refusal, as the interpreter does
// (the core knows its class by typeName()); a class name is cut as the interpreter cuts it.
TEST(QuadpanelDevice, TheRefusalNamesTheClassesAsTheInterpreterWritesThem) {
    struct ScriptCell : QuinselCell {
        using QuinselCell::QuinselCell;
        std::string typeName() const override { return name; }
        std::string name;
    };
    auto link = cellLink();
    auto cell = qrndev::makeDevice<ScriptCell>(
        "Q1", "127.0.0.1", static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_QUINSEL_CELL_EVB),
        link, std::nullopt, &evbModel());
    link->sent.clear();
    const std::string long99(99, 'A');
    const struct {
        std::string name, written;
    } cases[] = {
        {"ScriptEvb", "ScriptEvb"},
        {long99 + "B", long99 + "B"},
        {long99 + "BC", long99 + "B"},
        {long99 + "\xc3\xa9", long99 + "\xef\xbf\xbd"},  // é cut after its first byte
        {long99.substr(1) + "\xe2\x82\xac", long99.substr(1) + "\xef\xbf\xbd"},  // € cut in two
        {long99 + "B\xe2\x82\xac", long99 + "B"},
    };
    for (const auto& c : cases) {
        cell->name = c.name;
        try {
            cell->getCaliTable(Value(support::List{}));
            ADD_FAILURE() << "ran";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), PyErrorKind::TypeError);
            EXPECT_EQ(e.text(),
                      "descriptor 'getCaliTable' for 'QuinselCellXelt' objects doesn't "
                      "apply to a '" +
                          c.written + "' object");
        }
    }
    EXPECT_TRUE(link->sent.empty());
    EXPECT_FALSE(cell->caliTbl);
}

}  // namespace
