// The records of the beamformer-box forms and band classes, and the routine that applies one.
#include "qrndev/arraycard/box_variants.h"

#include <algorithm>

#include "qrndev/device.h"
#include "support/errors.h"

namespace quelvor::arraycard {

using enum qrnpublic::QRNDevType;

const BoxForm& tavloForm() {
    // The board lists no disabled operation: every core operation stays available.
    static const BoxForm form{"Tavlo", "arraycard", 1, 1, 4, {1}, false, false, {}, true};
    return form;
}

const BoxForm& strellLiteForm() {
    static const BoxForm form{"StrellLite", "arraymini", 1, 1, 4, {1}, false, true, {}, false};
    return form;
}

const BoxForm& strellOneForm() {
    static const BoxForm form{"StrellOne", "arraysingle", 4, 1, 4, {4}, true, true, {}, false};
    return form;
}

namespace {

constexpr TcValues kTc26And28{8, 6, 2, 11};
constexpr TcValues kTc39{9, 20, 6, 23};

std::vector<BoxVariant> makeVariants() {
    const BoxForm* t = &tavloForm();
    const BoxForm* l = &strellLiteForm();
    const BoxForm* o = &strellOneForm();
    return {
        {"Tavlo28A",
         t,
         std::nullopt,
         kTc26And28,
         {DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI},
         {DEV_TAVLO_28A}},
        {"Tavlo26A", t, 26, kTc26And28, {DEV_STRELL_LITE_26A}, {DEV_TAVLO_26A}},
        {"Tavlo39A", t, 39, kTc39, {DEV_STRELL_LITE_39A}, {DEV_TAVLO_39A}},
        {"StrellLite28A",
         l,
         std::nullopt,
         kTc26And28,
         {DEV_TAVLO_28A, DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI},
         {DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI}},
        {"StrellLite26A", l, 26, kTc26And28, {DEV_TAVLO_26A}, {DEV_STRELL_LITE_26A}},
        {"StrellLite39A", l, 39, kTc39, {DEV_TAVLO_39A}, {DEV_STRELL_LITE_39A}},
        {"StrellOne26A", o, 26, kTc26And28, {}, {DEV_STRELL_ONE_26A}},
        {"StrellOne28A",
         o,
         std::nullopt,
         kTc26And28,
         {DEV_STRELL_ONE_28A, DEV_STRELL_ONE_28A_NI},
         {DEV_STRELL_ONE_28A, DEV_STRELL_ONE_28A_NI}},
        {"StrellOne39A", o, 39, kTc39, {}, {DEV_STRELL_ONE_39A}},
    };
}

void putType(BoxSettings& s, QRNDevType type, std::int64_t value) {
    auto it = std::find_if(s.supportDevTypes.begin(), s.supportDevTypes.end(),
                           [type](const auto& e) { return e.first == type; });
    if (it != s.supportDevTypes.end())
        it->second = value;
    else
        s.supportDevTypes.emplace_back(type, value);
}

}  // namespace

std::span<const BoxVariant> boxVariants() {
    static const std::vector<BoxVariant> variants = makeVariants();
    return variants;
}

const BoxVariant* findBoxVariant(std::string_view className) {
    for (const BoxVariant& v : boxVariants())
        if (v.className == className) return &v;
    return nullptr;
}

const BoxVariant* boxVariantForType(std::int64_t devtype) {
    for (const BoxVariant& v : boxVariants())
        for (QRNDevType t : v.registeredTypes)
            if (static_cast<std::int64_t>(t) == devtype) return &v;
    return nullptr;
}

void applyBoxForm(const BoxForm& form, std::int64_t devtype, BoxSettings& s) {
    const support::EnumInfo& types = support::infoOf<QRNDevType>();
    if (!types.hasValue(devtype))
        throw ValueError(std::to_string(devtype) + " is not a valid " + types.name);
    s.layout.numBoard = form.boards;
    s.layout.icPerBoard = form.icsPerBoard;
    s.layout.chPerIc = form.channelsPerIc;
    if (form.reverseIcOrder) {
        // Taken from the board count just set: the core computed its order for one board.
        s.layout.icOrder.clear();
        for (int i = form.boards - 1; i >= 0; --i) s.layout.icOrder.push_back(i);
    }
    s.layout.chainIcMap = form.chainIcMap;
    s.loadBeamTable = form.loadBeamTable;
    putType(s, static_cast<QRNDevType>(devtype), devtype);
}

void applyBoxVariant(const BoxVariant& v, std::int64_t devtype, BoxSettings& s) {
    applyBoxForm(*v.form, devtype, s);
    if (v.freq) s.freq = *v.freq;
    const TcConfig added = arraybase::defaultTc(s.layout, v.defaultTc);
    s.tcDefault.insert(s.tcDefault.end(), added.begin(), added.end());
    for (QRNDevType t : v.acceptedTypes) putType(s, t, static_cast<std::int64_t>(t));
}

void registerBoxVariants() {
    // Reached over the LAN; no C++ factory yet: the classes are made through their Python
    // constructors, which apply the record.
    for (const BoxVariant& v : boxVariants())
        for (QRNDevType t : v.registeredTypes)
            qrndev::registerDeviceType({.type = static_cast<std::int64_t>(t),
                                        .interface = qrnpublic::DevInterface::LAN,
                                        .model = qrndev::ModelRecord::lasting(v),
                                        .module = "quelvor.qrndev." + v.form->module,
                                        .className = v.className,
                                        .make = {}});
}

RetPtr disabledResult(std::string_view operation, std::string_view className) {
    return commonkit::makeRet(
        qrnpublic::RetCode::ERROR_NOT_SUPPORT,
        std::string(operation) + " is not supported in " + std::string(className));
}

std::string disabledDoc(std::string_view className) {
    return "Not supported in " + std::string(className);
}

std::string disabledQualName(std::string_view operation, std::string_view className) {
    return std::string(className) + "." + std::string(operation);
}

bool isDisabled(const BoxForm& form, std::string_view operation) {
    return std::find(form.disabledOps.begin(), form.disabledOps.end(), operation) !=
           form.disabledOps.end();
}

}  // namespace quelvor::arraycard
