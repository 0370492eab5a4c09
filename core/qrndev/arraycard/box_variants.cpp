// The records of the beamformer-box forms and band classes, the maker of a device type's object,
// and the board's temperature-compensation setter.
#include "qrndev/arraycard/box_variants.h"

#include <algorithm>
#include <map>

#include "qrndev/arraybase/layout.h"
#include "qrndev/device.h"
#include "support/errors.h"

namespace quelvor::arraycard {

using enum qrnpublic::QRNDevType;

// One static record per form, built on first call; formModel keys its map by this address, so
// callers must keep the returned reference and not a copy.
const BoxForm& tavloForm() {
    // The board lists no disabled operation: every core operation stays available.
    static const BoxForm form{
        .className = "Tavlo",
        .module = "arraycard",
        .boards = 1,
        .icsPerBoard = 1,
        .channelsPerIc = 4,
        .chainIcMap = {1},
        .icOrder = std::nullopt,
        .reloadBeamTable = false,
        .disabledOps = {},
        .commands = {},
    };
    return form;
}

// Same geometry as the board; it differs in module name and in a frequency change also reloading
// the beam table.
const BoxForm& strellLiteForm() {
    static const BoxForm form{
        .className = "StrellLite",
        .module = "arraymini",
        .boards = 1,
        .icsPerBoard = 1,
        .channelsPerIc = 4,
        .chainIcMap = {1},
        .icOrder = std::nullopt,
        .reloadBeamTable = true,
        .disabledOps = {},
        .commands = {},
    };
    return form;
}

const BoxForm& strellOneForm() {
    // Four boards of one IC each on one chain, written last to first.
    static const BoxForm form{
        .className = "StrellOne",
        .module = "arraysingle",
        .boards = 4,
        .icsPerBoard = 1,
        .channelsPerIc = 4,
        .chainIcMap = {4},
        .icOrder = std::vector<int>{3, 2, 1, 0},
        .reloadBeamTable = true,
        .disabledOps = {},
        .commands = {},
    };
    return form;
}

namespace {

// Default TC values shared by the 26 and 28 bands, and the 39 bands' own set; each band takes one
// as its defaultTc.
constexpr TcValues kTc26And28{8, 6, 2, 11};
constexpr TcValues kTc39{9, 20, 6, 23};

// Builds the nine band classes once for boxBands. The 28A classes give no frequency, and applyBand
// writes freq only when one is present. Through the accepted types, Tavlo and StrellLite classes
// of one band take each other's types, while StrellOne26A and StrellOne39A add none.
std::vector<BoxBand> makeBands() {
    const BoxForm* t = &tavloForm();
    const BoxForm* l = &strellLiteForm();
    const BoxForm* o = &strellOneForm();
    using Types = std::vector<QRNDevType>;
    // Fills only freq, defaultTc and acceptedTypes; any other ModelBand fields keep their
    // defaults.
    const auto band = [](std::optional<std::int64_t> freq, TcValues tc, Types accepted) {
        return arraybase::ModelBand{.freq = freq, .defaultTc = tc, .acceptedTypes = accepted};
    };
    return {
        {.className = "Tavlo28A",
         .form = t,
         .band = band(std::nullopt, kTc26And28, {DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI}),
         .registeredTypes = {DEV_TAVLO_28A}},
        {.className = "Tavlo26A",
         .form = t,
         .band = band(26, kTc26And28, {DEV_STRELL_LITE_26A}),
         .registeredTypes = {DEV_TAVLO_26A}},
        {.className = "Tavlo39A",
         .form = t,
         .band = band(39, kTc39, {DEV_STRELL_LITE_39A}),
         .registeredTypes = {DEV_TAVLO_39A}},
        {.className = "StrellLite28A",
         .form = l,
         .band = band(std::nullopt, kTc26And28,
                      {DEV_TAVLO_28A, DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI}),
         .registeredTypes = {DEV_STRELL_LITE_28A, DEV_STRELL_LITE_28A_NI}},
        {.className = "StrellLite26A",
         .form = l,
         .band = band(26, kTc26And28, {DEV_TAVLO_26A}),
         .registeredTypes = {DEV_STRELL_LITE_26A}},
        {.className = "StrellLite39A",
         .form = l,
         .band = band(39, kTc39, {DEV_TAVLO_39A}),
         .registeredTypes = {DEV_STRELL_LITE_39A}},
        {.className = "StrellOne26A",
         .form = o,
         .band = band(26, kTc26And28, {}),
         .registeredTypes = {DEV_STRELL_ONE_26A}},
        {.className = "StrellOne28A",
         .form = o,
         .band = band(std::nullopt, kTc26And28, {DEV_STRELL_ONE_28A, DEV_STRELL_ONE_28A_NI}),
         .registeredTypes = {DEV_STRELL_ONE_28A, DEV_STRELL_ONE_28A_NI}},
        {.className = "StrellOne39A",
         .form = o,
         .band = band(39, kTc39, {}),
         .registeredTypes = {DEV_STRELL_ONE_39A}},
    };
}

// Copies a form's fields into a fresh record under the given class name. module gets the package
// prefix while formModule keeps the bare name; band and form stay at their defaults for the
// callers to fill.
StrellModel modelOf(const BoxForm& form, const std::string& className) {
    StrellModel m;
    m.className = className;
    m.module = "quelvor.qrndev." + form.module;
    m.formModule = form.module;
    m.boards = form.boards;
    m.icsPerBoard = form.icsPerBoard;
    m.channelsPerIc = form.channelsPerIc;
    m.chainIcMap = form.chainIcMap;
    m.icOrder = form.icOrder;
    m.reloadBeamTable = form.reloadBeamTable;
    m.commands = form.commands;
    return m;
}

}  // namespace

// Built on first call and never changed afterwards, so the span and every BoxBand pointer from
// findBoxBand or boxBandForType stay valid for the program's life.
std::span<const BoxBand> boxBands() {
    static const std::vector<BoxBand> bands = makeBands();
    return bands;
}

const BoxBand* findBoxBand(std::string_view className) {
    for (const BoxBand& b : boxBands())
        if (b.className == className) return &b;
    return nullptr;
}

// Returns the first band whose registered types contain devtype, or nullptr. No type appears in
// two bands' lists here, so the first match is the only one.
const BoxBand* boxBandForType(std::int64_t devtype) {
    for (const BoxBand& b : boxBands())
        for (QRNDevType t : b.registeredTypes)
            if (static_cast<std::int64_t>(t) == devtype) return &b;
    return nullptr;
}

const StrellModel& formModel(const BoxForm& form) {
    // Made on first use and kept: a device holds its record for its whole life.
    static const std::map<const BoxForm*, StrellModel> models = [] {
        std::map<const BoxForm*, StrellModel> m;
        for (const BoxForm* f : {&tavloForm(), &strellLiteForm(), &strellOneForm()}) {
            // Each form's record points to itself through form. This stays valid because std::map
            // nodes do not move on later inserts, and band records point here too, which is what
            // setTcConfig compares.
            StrellModel& made = m.emplace(f, modelOf(*f, f->className)).first->second;
            made.form = &made;  // the map's node keeps its place
        }
        return m;
    }();
    // Lookup is by address, so a BoxForm copied from one of the three forms throws even when its
    // contents are equal.
    const auto it = models.find(&form);
    if (it == models.end())
        throw ValueError("not a form of the beamformer boxes: " + form.className);
    return it->second;
}

const StrellModel& bandModel(const BoxBand& band) {
    // Each band record takes its form's own record as form, so all three Tavlo band classes share
    // model->form with the Tavlo record.
    static const std::map<const BoxBand*, StrellModel> models = [] {
        std::map<const BoxBand*, StrellModel> m;
        for (const BoxBand& b : boxBands()) {
            StrellModel model = modelOf(*b.form, b.className);
            model.band = b.band;
            model.form = &formModel(*b.form);
            m.emplace(&b, std::move(model));
        }
        return m;
    }();
    const auto it = models.find(&band);
    if (it == models.end())
        throw ValueError("not a band of the beamformer boxes: " + band.className);
    return it->second;
}

std::shared_ptr<arraybase::Strell> makeBoxVariant(
    std::int64_t devtype, std::string sn, std::string address,
    std::shared_ptr<linkhub::CommandLink> connection,
    std::optional<qrnpublic::DevInterface> interface) {
    // ValueError when no band class registers the type; the interface argument is passed on as
    // given, whereas the registry's maker always uses LAN.
    const BoxBand* band = boxBandForType(devtype);
    if (!band)
        throw ValueError("no beamformer-box class for device type " + std::to_string(devtype));
    return qrndev::makeDevice<arraybase::Strell>(std::move(sn), std::move(address), devtype,
                                                 std::move(connection), interface,
                                                 &bandModel(*band));
}

void registerBoxVariants() {
    // Reached over the LAN; the C++ factory makes the band class with its record, and the
    // registry runs the second construction phase.
    for (const BoxBand& b : boxBands())
        for (QRNDevType t : b.registeredTypes)
            qrndev::registerDeviceType(
                {.type = static_cast<std::int64_t>(t),
                 .interface = qrnpublic::DevInterface::LAN,
                 .model = qrndev::ModelRecord::lasting(bandModel(b)),
                 .module = "quelvor.qrndev." + b.form->module,
                 .className = b.className,
                 .make = [](const qrndev::DeviceType& type,
                            const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
                     // The lambda captures nothing: the record comes back from the registered
                     // type's model, and the interface is always LAN.
                     return std::make_shared<arraybase::Strell>(
                         args.sn, args.address, type.type, args.connection,
                         qrnpublic::DevInterface::LAN, type.model.as<StrellModel>());
                 }});
}

// For "setTCConfig" in "Tavlo" the message reads "setTCConfig is not supported in Tavlo".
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

// Exact, case-sensitive match against the form's list; all three forms here list nothing, so it is
// false for each of them.
bool isDisabled(const BoxForm& form, std::string_view operation) {
    return std::find(form.disabledOps.begin(), form.disabledOps.end(), operation) !=
           form.disabledOps.end();
}

RetPtr setTcConfig(arraybase::Strell& s, const std::vector<std::int64_t>& config,
                   std::int64_t board) {
    // Resolved once. The check passes for the Tavlo form record and the three Tavlo band records,
    // whose form points to it. It throws for any other form's records, or for a core without a
    // record, before anything is read.
    static const StrellModel* const boardForm = &formModel(tavloForm());
    const StrellModel* model = s.model();
    if (!model || model->form != boardForm) [[unlikely]]
        throw descriptorRefusal("setTCConfig", tavloForm().className, s.typeName());
    if (config.size() != 4)
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC,
                        "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]");
    if (board < 1)
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC, "Invalid board: " + std::to_string(board));
    // A board beyond the count maps to the first IC, as the board conversion gives it.
    const arraybase::BoardMapping at = arraybase::mapBoard(s.layout, board);
    const auto& order = s.layout.icOrder;
    if (at.ic < 0 || static_cast<std::size_t>(at.ic) >= order.size())
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC,
                        "No TC entry for board " + std::to_string(board));
    // The TC table entry comes from icOrder at the board's IC; with the Tavlo form's default order
    // [0], only IC 0 passes the check and it maps to entry 0.
    const int entry = order[static_cast<std::size_t>(at.ic)];
    if (at.chain < 0 || static_cast<std::size_t>(at.chain) >= s.tcConfig.size() || entry < 0 ||
        static_cast<std::size_t>(entry) >= s.tcConfig[static_cast<std::size_t>(at.chain)].size())
        return s.refuse(
            qrnpublic::RetCode::ERROR_BF_TC,
            "No TC entry for board " + std::to_string(board) + ": the device is not initialised");
    // The chain, entry and four values go to setTCValues together; whether the table keeps them
    // after a refused send rests with that method.
    return s.setTCValues(at.chain, entry, {config[0], config[1], config[2], config[3]});
}

}  // namespace quelvor::arraycard
