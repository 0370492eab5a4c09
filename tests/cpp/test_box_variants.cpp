// The beamformer-box models as records: what each band class sets on the core's defaults, the
// accepted device types without doubles, the refusal of a type number of no member, the
// registry entries, and the answer of a switched-off operation.
#include <gtest/gtest.h>

#include "qrndev/arraycard/box_variants.h"
#include "qrndev/device.h"

namespace {

using namespace quelvor;
using arraycard::BoxSettings;
using arraycard::TcValues;
using qrnpublic::QRNDevType;
using enum qrnpublic::QRNDevType;

std::int64_t num(QRNDevType t) {
    return static_cast<std::int64_t>(t);
}

struct Expected {
    const char* className;
    QRNDevType own;
    int boards;
    std::vector<int> chainIcMap;
    std::vector<int> icOrder;
    std::int64_t freq;
    bool loadBeamTable;
    TcValues tc;
    std::vector<QRNDevType> types;  // own type first, then the band's
};

TEST(BoxVariants, EachBandClassSetsItsRecord) {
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
    ASSERT_EQ(arraycard::boxVariants().size(), cases.size());
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.className);
        const arraycard::BoxVariant* v = arraycard::findBoxVariant(c.className);
        ASSERT_NE(v, nullptr);
        BoxSettings s;
        arraycard::applyBoxVariant(*v, num(c.own), s);
        EXPECT_EQ(s.layout.numBoard, c.boards);
        EXPECT_EQ(s.layout.icPerBoard, 1);
        EXPECT_EQ(s.layout.chPerIc, 4);
        EXPECT_EQ(s.layout.chainIcMap, c.chainIcMap);
        EXPECT_EQ(s.layout.icOrder, c.icOrder);
        EXPECT_EQ(s.freq, c.freq);
        EXPECT_EQ(s.loadBeamTable, c.loadBeamTable);
        ASSERT_EQ(s.tcDefault.size(), 1u);
        EXPECT_EQ(s.tcDefault[0], std::vector<TcValues>(static_cast<std::size_t>(c.boards), c.tc));
        std::vector<std::pair<QRNDevType, std::int64_t>> types;
        for (QRNDevType t : c.types) types.emplace_back(t, num(t));
        EXPECT_EQ(s.supportDevTypes, types);
    }
}

TEST(BoxVariants, TypeNumberOfNoMemberIsRefusedBeforeAnyChange) {
    BoxSettings s;
    const BoxSettings before = s;
    EXPECT_THROW(arraycard::applyBoxVariant(*arraycard::findBoxVariant("StrellOne39A"), 999, s),
                 ValueError);
    EXPECT_EQ(s.layout.numBoard, before.layout.numBoard);
    EXPECT_EQ(s.layout.icOrder, before.layout.icOrder);
    EXPECT_TRUE(s.tcDefault.empty());
    EXPECT_TRUE(s.supportDevTypes.empty());
}

TEST(BoxVariants, RegistryNamesTheBandClassOfEachType) {
    arraycard::registerBoxVariants();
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
        EXPECT_EQ(arraycard::boxVariantForType(num(type))->className, cls);
    }
    EXPECT_EQ(arraycard::boxVariantForType(num(DEV_QUINSEL_CELL)), nullptr);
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

}  // namespace
