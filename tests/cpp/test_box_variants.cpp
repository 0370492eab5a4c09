// The beamformer-box models as records given at construction: each band class made from its
// device type sets its form's geometry, its band and its accepted types on the core; a type
// number of no member is refused before any setting; a model's command table is the core's with
// entries replaced, added or absent; the registry names the band class of each type; the board's
// own operation runs only on a core built as the board or one of its bands.
#include <gtest/gtest.h>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraycard/box_variants.h"
#include "qrndev/device.h"
#include "qrndev/families.h"
#include "qrndev/quadpanel/cell.h"
#include "scripted_link.h"

namespace {

using namespace quelvor;
using arraycard::TcValues;
using commonkit::RspType;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using enum qrnpublic::QRNDevType;

std::int64_t num(QRNDevType t) {
    return static_cast<std::int64_t>(t);
}

// A box that answers every command it knows: the firmware version, and 0 for anything else.
std::shared_ptr<fakes::ScriptedLink> quietBox() {
    return std::make_shared<fakes::ScriptedLink>(
        [](const std::string& cmd) -> std::optional<std::string> {
            if (cmd == "FW_VER?") return std::string("1.2.11\r\n");
            return std::string(1, '\0');
        });
}

struct Expected {
    const char* className;
    QRNDevType own;
    int boards;
    std::vector<int> chainIcMap;
    std::vector<int> icOrder;
    double freq;
    bool loadBeamTable;
    TcValues tc;
    std::vector<QRNDevType> types;  // own type first, then the band's
};

TEST(BoxVariants, EachBandClassIsMadeFromItsTypeWithItsRecord) {
    const TcValues low{8, 6, 2, 11}, high{9, 20, 6, 23};
    const std::vector<Expected> cases = {
        {"Tavlo28A",
         DEV_TAVLO_28A,
         1,
         {1},
         {0},
         28,
         false,
         low,
         {DEV_TAVLO_28A, DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI}},
        {"Tavlo26A",
         DEV_TAVLO_26A,
         1,
         {1},
         {0},
         26,
         false,
         low,
         {DEV_TAVLO_26A, DEV_STRELL_LITE_26A}},
        {"Tavlo39A",
         DEV_TAVLO_39A,
         1,
         {1},
         {0},
         39,
         false,
         high,
         {DEV_TAVLO_39A, DEV_STRELL_LITE_39A}},
        // The device's own type is already among the band's: it keeps its first place.
        {"StrellLite28A",
         DEV_STRELL_LITE_28A,
         1,
         {1},
         {0},
         28,
         true,
         low,
         {DEV_STRELL_LITE_28A, DEV_TAVLO_28A, DEV_STRELL_LITE_28A_NI}},
        {"StrellLite28A",
         DEV_STRELL_LITE_28A_NI,
         1,
         {1},
         {0},
         28,
         true,
         low,
         {DEV_STRELL_LITE_28A_NI, DEV_TAVLO_28A, DEV_STRELL_LITE_28A}},
        {"StrellLite26A",
         DEV_STRELL_LITE_26A,
         1,
         {1},
         {0},
         26,
         true,
         low,
         {DEV_STRELL_LITE_26A, DEV_TAVLO_26A}},
        {"StrellLite39A",
         DEV_STRELL_LITE_39A,
         1,
         {1},
         {0},
         39,
         true,
         high,
         {DEV_STRELL_LITE_39A, DEV_TAVLO_39A}},
        {"StrellOne26A",
         DEV_STRELL_ONE_26A,
         4,
         {4},
         {3, 2, 1, 0},
         26,
         true,
         low,
         {DEV_STRELL_ONE_26A}},
        {"StrellOne28A",
         DEV_STRELL_ONE_28A_NI,
         4,
         {4},
         {3, 2, 1, 0},
         28,
         true,
         low,
         {DEV_STRELL_ONE_28A_NI, DEV_STRELL_ONE_28A}},
        {"StrellOne39A",
         DEV_STRELL_ONE_39A,
         4,
         {4},
         {3, 2, 1, 0},
         39,
         true,
         high,
         {DEV_STRELL_ONE_39A}},
    };
    ASSERT_EQ(arraycard::boxBands().size(), 9u);
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.className);
        auto link = quietBox();
        auto dev = arraycard::makeBoxVariant(num(c.own), "SN1", "127.0.0.2", link);
        EXPECT_EQ(dev->typeName(), c.className);
        EXPECT_EQ(dev->model(), &arraycard::bandModel(*arraycard::findBoxBand(c.className)));
        EXPECT_EQ(dev->layout.numBoard, c.boards);
        EXPECT_EQ(dev->layout.icPerBoard, 1);
        EXPECT_EQ(dev->layout.chPerIc, 4);
        EXPECT_EQ(dev->layout.chainIcMap, c.chainIcMap);
        EXPECT_EQ(dev->layout.icOrder, c.icOrder);
        EXPECT_EQ(dev->freq, c.freq);
        EXPECT_TRUE(dev->freqIsInt);
        EXPECT_EQ(dev->loadBeamTable, c.loadBeamTable);
        ASSERT_EQ(dev->tcDefault.size(), 1u);
        EXPECT_EQ(dev->tcDefault[0],
                  std::vector<TcValues>(static_cast<std::size_t>(c.boards), c.tc));
        std::vector<std::int64_t> types;
        for (QRNDevType t : c.types) types.push_back(num(t));
        EXPECT_EQ(dev->supportDevTypes, types);
        // Construction asks for the firmware version and nothing else.
        EXPECT_EQ(link->sent, std::vector<std::string>{"FW_VER?"});
    }
}

TEST(BoxVariants, FormsSetTheirGeometryAndNoBand) {
    for (const arraycard::BoxForm* form :
         {&arraycard::tavloForm(), &arraycard::strellLiteForm(), &arraycard::strellOneForm()}) {
        SCOPED_TRACE(form->className);
        auto dev =
            qrndev::makeDevice<arraybase::Strell>("SN2", "", num(DEV_STRELL_ONE_26A), quietBox(),
                                                  std::nullopt, &arraycard::formModel(*form));
        EXPECT_EQ(dev->typeName(), form->className);
        EXPECT_EQ(dev->layout.numBoard, form->boards);
        EXPECT_EQ(dev->layout.chainIcMap, form->chainIcMap);
        EXPECT_EQ(dev->freq, 28);
        EXPECT_TRUE(dev->tcDefault.empty());
        EXPECT_EQ(dev->supportDevTypes, std::vector<std::int64_t>{num(DEV_STRELL_ONE_26A)});
        EXPECT_EQ(dev->loadBeamTable, form->reloadBeamTable);
    }
}

TEST(BoxVariants, TypeNumberOfNoMemberIsRefusedBeforeAnyChange) {
    const arraybase::StrellModel& model =
        arraycard::bandModel(*arraycard::findBoxBand("StrellOne39A"));
    auto dev =
        std::make_shared<arraybase::Strell>("BAD", "", 999, quietBox(), std::nullopt, &model);
    EXPECT_THROW(dev->init(), ValueError);
    EXPECT_EQ(dev->layout.numBoard, 1);
    EXPECT_EQ(dev->layout.icOrder, std::vector<int>{0});
    EXPECT_TRUE(dev->tcDefault.empty());
    EXPECT_TRUE(dev->supportDevTypes.empty());
    EXPECT_THROW(arraycard::makeBoxVariant(999, "BAD", "", quietBox()), ValueError);
    EXPECT_THROW(arraycard::makeBoxVariant(num(DEV_QUINSEL_CELL), "BAD", "", quietBox()),
                 ValueError);
}

TEST(BoxVariants, AModelsCommandTableIsTheCoresWithItsChanges) {
    arraybase::StrellModel model = arraycard::bandModel(*arraycard::findBoxBand("StrellLite28A"));
    model.className = "StrellLiteQuiet";
    model.commands = {
        {.key = "_queryTCEnable", .text = std::nullopt, .kind = RspType::RSP_INT},     // absent
        {.key = "_initBF", .text = std::string("INIT 1"), .kind = RspType::RSP_INT},   // replaced
        {.key = "_queryLO", .text = std::string("LO?"), .kind = RspType::RSP_STRING},  // added
    };
    auto link = quietBox();
    auto dev = qrndev::makeDevice<arraybase::Strell>("SN3", "", num(DEV_STRELL_LITE_28A), link,
                                                     std::nullopt, &model);
    link->sent.clear();
    // The model lacks the TC switch: the device base's answer, nothing sent.
    EXPECT_EQ(dev->queryTCEnable()->RetCode, RetCode::ERROR_NOT_SUPPORT);
    EXPECT_EQ(dev->checkTCConfig()->RetCode, RetCode::ERROR_NOT_SUPPORT);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(dev->instanceInit(true)->ok());
    EXPECT_EQ(link->sent, std::vector<std::string>{"INIT 1"});
    EXPECT_EQ(dev->cmdList().find("_queryLO")->command, support::Value("LO?"));
    // Every other entry is the core's.
    EXPECT_EQ(dev->cmdList().find("_queryTDBS")->command, support::Value("QUERY_TDBS_SWITCH"));
}

TEST(BoxVariants, RegistryNamesTheBandClassOfEachType) {
    qrndev::registerAllDeviceFamilies();
    const std::vector<std::tuple<QRNDevType, const char*, const char*>> cases = {
        {DEV_TAVLO_28A, "quelvor.qrndev.arraycard", "Tavlo28A"},
        {DEV_TAVLO_39A, "quelvor.qrndev.arraycard", "Tavlo39A"},
        {DEV_STRELL_LITE_28A_NI, "quelvor.qrndev.arraymini", "StrellLite28A"},
        {DEV_STRELL_LITE_26A, "quelvor.qrndev.arraymini", "StrellLite26A"},
        {DEV_STRELL_ONE_28A, "quelvor.qrndev.arraysingle", "StrellOne28A"},
        {DEV_STRELL_ONE_26A, "quelvor.qrndev.arraysingle", "StrellOne26A"},
    };
    for (const auto& [type, module, cls] : cases) {
        auto info = qrndev::devClassInfo(num(type));
        ASSERT_TRUE(info.has_value()) << cls;
        EXPECT_EQ(info->module, module);
        EXPECT_EQ(info->className, cls);
        EXPECT_EQ(arraycard::boxBandForType(num(type))->className, cls);
        EXPECT_EQ(arraycard::bandModel(*arraycard::boxBandForType(num(type))).module, module);
    }
    EXPECT_EQ(arraycard::boxBandForType(num(DEV_QUINSEL_CELL)), nullptr);
}

TEST(BoxVariants, SwitchedOffOperationAnswersNotSupported) {
    auto r = arraycard::disabledResult("setBeamAngle", "X");
    EXPECT_EQ(r->RetCode, qrnpublic::RetCode::ERROR_NOT_SUPPORT);
    EXPECT_EQ(r->msgText(), "setBeamAngle is not supported in X");
    EXPECT_EQ(arraycard::disabledDoc("X"), "Not supported in X");
    EXPECT_EQ(arraycard::disabledQualName("setBeamAngle", "X"), "X.setBeamAngle");
    arraycard::BoxForm form = arraycard::tavloForm();
    EXPECT_TRUE(form.disabledOps.empty());
    EXPECT_FALSE(arraycard::isDisabled(form, "setBeamAngle"));
    form.disabledOps = {"setBeamAngle"};
    EXPECT_TRUE(arraycard::isDisabled(form, "setBeamAngle"));
    EXPECT_FALSE(arraycard::isDisabled(form, "setTCConfig"));
}

// The board's setTCConfig given a core built as each other form or band, as the bare core and as
// a multi-panel cell (a Strell of no box record): TypeError in the interpreter's words for a
// descriptor of Tavlo given an object of that class, nothing sent, the TC table unchanged. On the
// board and each of its bands it runs (the board's form alone has no TC table to set).
TEST(BoxVariants, TheBoardsOwnOperationRunsOnlyOnACoreBuiltAsTheBoard) {
    std::vector<std::pair<std::string, const arraybase::StrellModel*>> models = {
        {"Strell", nullptr}};
    for (const arraycard::BoxForm* form :
         {&arraycard::tavloForm(), &arraycard::strellLiteForm(), &arraycard::strellOneForm()})
        models.emplace_back(form->className, &arraycard::formModel(*form));
    for (const arraycard::BoxBand& band : arraycard::boxBands())
        models.emplace_back(band.className, &arraycard::bandModel(band));
    int ran = 0, refused = 0;
    const auto check = [&](arraybase::Strell& dev, const std::string& cls,
                           std::shared_ptr<fakes::ScriptedLink> link) {
        SCOPED_TRACE(cls);
        ASSERT_TRUE(dev.instanceInit(false)->ok());  // the TC table built
        link->sent.clear();
        const arraybase::TcConfig before = dev.tcConfig;
        if (cls == "Tavlo") {  // runs, and finds no TC table: the form has no band's default
            EXPECT_EQ(arraycard::setTcConfig(dev, {1, 2, 3, 4}, 1)->RetCode, RetCode::ERROR_BF_TC);
            ++ran;
            return;
        }
        if (cls.starts_with("Tavlo")) {
            EXPECT_TRUE(arraycard::setTcConfig(dev, {1, 2, 3, 4}, 1)->ok());
            EXPECT_EQ(link->sent.size(), 1u);
            EXPECT_NE(dev.tcConfig, before);
            ++ran;
            return;
        }
        try {
            arraycard::setTcConfig(dev, {1, 2, 3, 4}, 1);
            ADD_FAILURE() << "ran";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), PyErrorKind::TypeError);
            EXPECT_EQ(e.text(),
                      "descriptor 'setTCConfig' for 'Tavlo' objects doesn't apply to a '" + cls +
                          "' object");
        }
        EXPECT_TRUE(link->sent.empty());
        EXPECT_EQ(dev.tcConfig, before);
        ++refused;
    };
    for (const auto& [cls, model] : models) {
        auto link = quietBox();
        auto dev = qrndev::makeDevice<arraybase::Strell>("SN4", "", num(DEV_TAVLO_28A), link,
                                                         std::nullopt, model);
        check(*dev, cls, link);
    }
    auto link = quietBox();
    auto cell = qrndev::makeDevice<quadpanel::QuinselCell>(
        "SN5", "", num(DEV_QUINSEL_CELL_EVB), link, std::nullopt, &quadpanel::evbModel());
    check(*cell, "QuinselCellEvb", link);
    EXPECT_EQ(ran, 4);       // the board and its three bands
    EXPECT_EQ(refused, 10);  // the bare core, two forms, six bands, a cell
}

}  // namespace
