// The variants of the multi-panel cell: their records, the operations of the elite cell (beam by
// angle, all channels of a plane, power ICs, LO, fast parallel mode) and of the slot cell (slots,
// per-slot RF mode, frequency list, calibration placeholder, beams, attenuation, slot groups,
// converter state and reference clock), and the family's registration.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "qrndev/quadpanel/cell.h"
#include "qrndev/ref_lock_wait.h"
#include "qrndev/registry.h"
#include "support/blocking.h"
#include "support/errors.h"
#include "support/map_index.h"
#include "support/pytext.h"

namespace quelvor::quadpanel {

using arraybase::CommandChange;
using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::UD_PLO;
using qrnpublic::UD_REF;
using support::List;
using support::Map;

namespace {

// Builds one CommandChange (key, command text, kind) per entry spec, in the spec's order. The
// elite and slot-cell records use it to turn their command tables into the changes applied after
// the cell's table.
std::vector<CommandChange> changesOf(std::span<const qrndev::EntrySpec<>> entries) {
    std::vector<CommandChange> out;
    for (const qrndev::EntrySpec<>& e : entries)
        out.push_back({e.key, std::string(e.command), e.kind});
    return out;
}

// The key a slot entry gets in the maps handed back is its text form, so the entries 3 and "3"
// share one key and the later one overwrites the earlier.
Value slotKey(const Value& entry) {
    return Value(support::str(entry));
}

// The entries of a slot list (a script's list kept as its object reads as its data, held in
// `data`); TypeError for a value that is no list.
const std::vector<Value>& slotEntries(const Value& given, std::optional<Value>& data) {
    // The returned reference may point into `data`, so the caller must keep that optional alive
    // for as long as it reads the entries. A plain list is read in place and `data` stays empty.
    if (given.isObject()) data = given.resolved();
    const Value& slots = data ? *data : given;
    const std::vector<Value>* seq = slots.sequence();
    if (!seq) throw TypeError("slots must be list, not " + slots.typeName());
    return *seq;
}

// A long slot list is looked through for Ctrl-C between its entries, before every 64th entry
// after the first ones (a look costs more than an entry's own work, and a short list needs none).
constexpr std::size_t kEntriesPerLook = 64;

// Entry 0 is never checked. After that, the check runs at entries 64, 128, 192 and so on, so a
// 200-entry list is checked three times and a list of 64 or fewer entries never.
void lookForCtrlC(std::size_t entry) {
    if (entry != 0 && entry % kEntriesPerLook == 0) support::checkInterrupt();
}

// int(x) of a finite float in decimal: its integral part exactly, with no 64-bit limit.
std::string wholeText(double x) {
    // The value is truncated toward zero before formatting. For example, 28000000.9 gives
    // "28000000", and -0.7 truncates to -0.0, which the added 0.0 turns into "0".
    return support::formatFixed(std::trunc(x) + 0.0, 0);  // + 0.0: -0.0 reads as 0
}

}  // namespace

// The record is built once, on first call, and then shared for the rest of the program. The
// evaluation board keeps every default (frequency 28 as an integer, table preloaded, the link's
// time-out, the cell's command table, config read-back) and adds only a per-plane default TC.
const QuinselModel& evbModel() {
    static const QuinselModel m = [] {
        QuinselModel r;
        r.className = "QuinselCellEvb";
        r.kind = VariantKind::Evb;
        r.planeTc = arraybase::TcValues{8, 6, 2, 11};
        return r;
    }();
    return m;
}

// The elite record has frequency 29.5, so freqIsInt is false. It also turns off table preloading,
// sets a 10 s time-out, applies the elite command changes and has getOperatingConfig answer empty.
const QuinselModel& eliteModel() {
    static const QuinselModel m = [] {
        QuinselModel r;
        r.className = "QuinselCellElite";
        r.kind = VariantKind::Elite;
        r.freq = 29.5;
        r.freqIsInt = false;
        r.preLoadTable = false;
        r.connTimeout = 10;
        r.commands = changesOf(kEliteCommands);
        r.readsConfig = false;
        return r;
    }();
    return m;
}

// The slot-cell record keeps the default frequency 28 as an integer. It turns off preloading, uses
// a 20 s time-out and the slot-cell command changes, and has getOperatingConfig answer empty.
const QuinselModel& xeltModel() {
    static const QuinselModel m = [] {
        QuinselModel r;
        r.className = "QuinselCellXelt";
        r.kind = VariantKind::Xelt;
        r.preLoadTable = false;
        r.connTimeout = 20;
        r.commands = changesOf(kXeltCommands);
        r.readsConfig = false;
        return r;
    }();
    return m;
}

// Registers four LAN device types. The plain cell gets an empty model record and the class name
// "QuinselCell". Each variant gets a lasting record of its function-local static model and takes
// its class name from that model, so the factory can read the model back for every cell it makes.
void registerQuadpanel() {
    using qrnpublic::QRNDevType;
    const std::pair<QRNDevType, const QuinselModel*> types[] = {
        {QRNDevType::DEV_QUINSEL_CELL, nullptr},
        {QRNDevType::DEV_QUINSEL_CELL_EVB, &evbModel()},
        {QRNDevType::DEV_QUINSEL_CELL_ELITE, &eliteModel()},
        {QRNDevType::DEV_QUINSEL_CELL_XELT, &xeltModel()}};
    for (const auto& [t, model] : types)
        qrndev::registerDeviceType(
            {.type = static_cast<std::int64_t>(t),
             .interface = qrnpublic::DevInterface::LAN,
             .model = model ? qrndev::ModelRecord::lasting(*model) : qrndev::ModelRecord(),
             .module = "quelvor.qrndev.quadpanel",
             .className = model ? model->className : "QuinselCell",
             .make = [](const qrndev::DeviceType& type,
                        const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
                 // Each cell is built with the serial number, address and connection from the
                 // device arguments, plus the model taken back out of the registered type's
                 // record.
                 return std::make_shared<QuinselCell>(args.sn, args.address, type.type,
                                                      args.connection, qrnpublic::DevInterface::LAN,
                                                      type.model.as<QuinselModel>());
             }});
}

// Never returns: it always throws the descriptor refusal, naming the operation, the model's class
// name and this object's type name.
void QuinselCell::refuseModel(const QuinselModel& model, const char* operation) const {
    throw descriptorRefusal(operation, model.className, typeName());
}

// ---- LO and fast parallel mode (elite and slot cell) --------------------------------------------

RetPtr QuinselCell::setLOFreq(double freqKHz) {
    // The check passes for both the elite and the slot cell, because the model it requires is
    // chosen by kind. Any other kind is refused under the slot-cell model's name. NaN and infinity
    // raise the same errors as Python's int(), before anything is sent.
    requireModel(isKind(VariantKind::Elite) ? eliteModel() : xeltModel(), "setLOFreq");
    if (std::isnan(freqKHz)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(freqKHz)) throw OverflowError("cannot convert float infinity to integer");
    // The frequency goes out as its whole kHz text; for example, 2850000.7 is sent as "2850000". A
    // refused reply returns ERROR_UD_FREQ.
    const std::string khz = wholeText(freqKHz);
    const linkhub::Reply r = sendCellEntry("_setPLOFreq", khz);
    if (RetPtr f = refused(r, "Set LO: " + khz, RetCode::ERROR_UD_FREQ)) return f;
    return okRet();
}

// Kinds other than the elite and the slot cell use the base class's version. The other two first
// query the current state: if the query succeeds and already matches `enable`, nothing is sent. A
// failed query still goes on to the set.
RetPtr QuinselCell::setFastParallelMode(bool enable) {
    if (!isKind(VariantKind::Elite) && !isKind(VariantKind::Xelt))
        return Strell::setFastParallelMode(enable);
    const linkhub::Reply q = sendCellEntry("_queryExtTR");
    if (q.isOk() && q.boolean() == enable) return okRet();
    const linkhub::Reply r = sendCellEntry("_setExtTR", enable ? "1" : "0");
    // A failed exchange is answered as the link gave it; a reply other than 0 is a refusal.
    if (!r.isOk()) return r.toRet();
    if (RetPtr f = refused(r, std::string("Set fast parallel mode: ") + (enable ? "True" : "False"),
                           RetCode::ERROR_CMD))
        return f;
    return r.toRet();
}

// Only the elite and the slot cell query the device directly. The query's reply is returned as the
// link gave it.
RetPtr QuinselCell::getFastParallelMode() {
    if (!isKind(VariantKind::Elite) && !isKind(VariantKind::Xelt))
        return Strell::getFastParallelMode();
    return sendCellEntry("_queryExtTR").toRet();
}

// ---- elite
// ----------------------------------------------------------------------------------------

RetPtr QuinselCell::switchAllChannels(bool disable, int polar) {
    // The IC mode comes from the stored cell mode: TX maps to TX, RX to RX, and every other mode
    // to standby. It is sent with abValue(polar) and the disable flag as three joined fields.
    requireModel(eliteModel(), "switchChannel");
    const ICMode ic = cellMode() == CellRFMode::TX   ? ICMode::TX
                      : cellMode() == CellRFMode::RX ? ICMode::RX
                                                     : ICMode::STANDBY;
    const linkhub::Reply r = sendCellEntry(
        "_setAllChannel", joinFields({Field::of(static_cast<int>(ic)), Field::of(abValue(polar)),
                                      Field::of(disable)}));
    if (RetPtr f = refused(r, std::string("Set all channel: ") + arraybase::nameOf(ic),
                           RetCode::ERROR_CMD))
        return f;
    return okRet();
}

// The power IC number is range-checked (1..16) before anything is sent. A failed exchange is
// logged as an error and returned as the link gave it; an answered reply other than accepted
// becomes ERROR_CMD.
RetPtr QuinselCell::setPwrIC(std::int64_t pwrIc, const support::Whole& disable) {
    requireModel(eliteModel(), "setPwrIC");
    if (pwrIc < 1 || pwrIc > 16)
        return refuse(RetCode::ERROR_CMD_PARAM, "Invalid pwr_ic number, please in range of 1 ~ 16");
    const linkhub::Reply r =
        sendCellEntry("_setPWRIC", std::to_string(pwrIc) + "," + disable.text());
    if (!r.isOk()) {
        logger().error("%s", r.messageText());
        return r.toRet();
    }
    if (RetPtr f = refused(r, "Set power IC: " + std::to_string(pwrIc), RetCode::ERROR_CMD))
        return f;
    return r.toRet();
}

// The order of checks matters. A dual polarisation is refused first, then faults in gain or theta,
// and only then is the RF mode read from the device. That read refreshes cellMode(), which with
// `polar` chooses the operation type; a failed read is returned as is.
RetPtr QuinselCell::setEliteBeam(const Field& gain, const Field& theta, const Field& phi,
                                 int polar) {
    requireModel(eliteModel(), "setBeamAngle");
    if (polar == kDual) return refuse(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    if (const auto fault = firstFault(std::array{gain, theta}))
        return refuse(parameterErrorCode(), *fault);
    RetPtr m = getRFMode();
    if (!m->ok()) return m;
    const CellRFMode mode = cellMode();
    const auto op = opTypeOf(mode, polar);
    if (!op)
        return refuse(RetCode::ERROR_BF_RFMODE,
                      std::string("Invalid RFMode for setBeam: ") + modeName(mode));
    // Four fields are sent: gain, theta, phi converted by eliteAzimuth, and the operation type as
    // an integer.
    const linkhub::Reply r = sendCellEntry(
        "_setBeam",
        joinFields({gain, theta, eliteAzimuth(phi), Field::of(static_cast<std::int64_t>(*op))}));
    if (RetPtr f = refused(r, std::string("Set Beam: ") + modeName(mode), RetCode::ERROR_BF_BEAM))
        return f;
    return okRet();
}

// ---- slot cell: slots and start-up
// ------------------------------------------------------------------

std::int64_t QuinselCell::convertSlots(const Value& given) {
    // Each entry is taken in its text form. For example, [1, "3", 3, 7] sets bits 0 and 2 for a
    // mask of 5: the repeated 3 adds nothing and the 7 is passed over.
    std::optional<Value> data;
    const std::vector<Value>& entries = slotEntries(given, data);
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const Value& s : entries) texts.push_back(support::str(s));
    return slotMask(texts);
}

// The reply's integer is the mask of slots that failed. A failed exchange, or a reply that is not
// an integer, becomes ERROR_INIT_OBJECT, quoting the reply's data or else its code name. The slots
// that did initialise replace initList, which getInitStatus and xeltInit read.
RetPtr QuinselCell::initSlots(std::int64_t mask, const std::string& requestedRepr,
                              std::size_t requestedCount) {
    requireModel(xeltModel(), "_initBF");
    const linkhub::Reply r = sendCellEntry("_initBFRed", std::to_string(mask));
    const auto failed = qrndev::replyInteger(r);
    if (!r.isOk() || !failed) {
        const Value data = r.dataValue();
        return makeRet(RetCode::ERROR_INIT_OBJECT,
                       "[" + sn() + "] Init slots to device and return " +
                           (data.isNone() ? "error code: " + arraybase::codeName(r.code)
                                          : "error: " + support::str(data)));
    }
    // For example, mask 15 with failed 4 gives 11, so initList becomes [1, 2, 4]. Against a
    // requested count of 4 that logs a warning and still returns success with [1, 2, 4].
    const std::int64_t init = initialisedMask(mask, *failed);
    initList = slotsOf(init);
    List list;
    for (std::int64_t s : initList) list.emplace_back(s);
    Value data(std::move(list));
    // Every entry of the caller's list counts, recognised or not, repeats included.
    if (initList.size() == requestedCount) return okRet(std::move(data));
    if (initList.empty()) return makeRet(RetCode::ERROR_INIT_OBJECT, "all slots init failed");
    logger().warning("Assign slots: %s, but only init slots: %s", requestedRepr,
                     support::str(data));
    return okRet(std::move(data));
}

// Returns the slots left by the last initSlots, with no device exchange. The list is empty if no
// INIT has stored any slots.
RetPtr QuinselCell::getInitStatus() const {
    requireModel(xeltModel(), "getInitStatus");
    List list;
    for (std::int64_t s : initList) list.emplace_back(s);
    return okRet(Value(std::move(list)));
}

// The object must be in the ST_COMM state. It then requests all four slots and puts only the slots
// that initialised into standby.
RetPtr QuinselCell::xeltInit() {
    if (!checkState(qrndev::DevInitState::ST_COMM))
        return makeRet(RetCode::ERROR_INIT_OBJECT,
                       "Current state:ST_COMM not ready, can't process init");
    RetPtr r = initSlots(kAllSlots, "[1, 2, 3, 4]", 4);
    logger().info("initBF result: %s:%s", support::str(Value(r->RetCode)),
                  support::str(r->RetData));
    if (!r->ok()) {
        logger().error("Init failed due to: %s", support::str(r->RetMsg));
        return r;
    }
    std::int64_t mask = 0;
    // Rebuilds the mask from the stored slot numbers. For example, [1, 2, 4] gives 1|2|8 = 11.
    for (std::int64_t s : initList) mask |= std::int64_t{1} << (s - 1);
    return setRFModeAs(ICMode::STANDBY, Value(CellRFMode::STANDBY), "STANDBY", mask);
}

// ---- slot cell: RF mode, frequency, calibration placeholder
// --------------------------------------

RetPtr QuinselCell::getSlotRFMode(const Value& slots) {
    // The reply is a list of integers. Each one is read as an ICMode member name and then as the
    // CellRFMode with the same name. An unknown value, an empty list or unparsable text refuses
    // the whole query with ERROR_BF_RFMODE.
    requireModel(xeltModel(), "getRFMode");
    const std::int64_t mask = convertSlots(slots);
    const linkhub::Reply r = sendCellEntry("_queryICMode", std::to_string(mask));
    if (!r.isOk()) return r.toRet();
    const std::string text = qrndev::replyStr(r);
    logger().debug("Get ICMode: %s", support::logQuoteText(text));
    const auto fields = qrndev::textIntegers(text, true);
    if (!fields || fields->empty())
        return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RF mode reply: " + text);
    std::vector<CellRFMode> modes;
    List values;
    for (std::int64_t f : *fields) {
        const char* icName = support::infoOf<ICMode>().memberName(f);
        const auto cell = icName ? support::infoOf<CellRFMode>().valueOf(icName) : std::nullopt;
        if (!cell) return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RF mode reply: " + text);
        modes.push_back(static_cast<CellRFMode>(*cell));
        values.emplace_back(*cell);
    }
    logger().debug("Get CellRFMode enum : %s", Value(std::move(values)));
    // Only the first slot's mode is stored as the cell's RF mode: integer value 0 gives TX, 1
    // gives RX, and any other value gives standby.
    storeRFMode(arraybase::ICMode(static_cast<int>(modes.front()) == 0   ? ICMode::TX
                                  : static_cast<int>(modes.front()) == 1 ? ICMode::RX
                                                                         : ICMode::STANDBY),
                Value(modes.front()));
    // Paired by position in the caller's order; a slot past the reply's last mode takes the
    // first, and a repeated entry sets its key again.
    Map map;
    // For example, slots [2, 4, 1] with reply "1,0" map 2 to the first mode, 4 to the second and 1
    // to the first. Keys are the entries' text forms.
    support::MapIndex index;
    std::optional<Value> data;
    const std::vector<Value>& entries = slotEntries(slots, data);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        lookForCtrlC(i);
        index.set(map, slotKey(entries[i]),
                  Value(static_cast<std::int64_t>(i < modes.size() ? modes[i] : modes.front())));
    }
    return okRet(Value(std::move(map)));
}

// Answers the stored supported frequency list as it is, with no device exchange.
RetPtr QuinselCell::getFrequencyList() const {
    requireModel(xeltModel(), "getFrequencyList");
    return okRet(supportedFreq);
}

RetPtr QuinselCell::setSlotOperatingFreq(const Field& f) {
    requireModel(xeltModel(), "setOperatingFreq");
    // Only checked: the slot cell keeps no operating frequency of its own.
    if (f.isNumber())
        for (const Value& v : supportedFreq.asList())
            if (v.asFloat() == f.value()) return okRet();
    return refuseFrequency(f.text());
}

// Checks the model itself as well, because callers that only have a text form come here directly
// instead of through setSlotOperatingFreq.
RetPtr QuinselCell::refuseFrequency(const std::string& text) {
    requireModel(xeltModel(), "setOperatingFreq");
    return refuse(RetCode::ERROR_FREQ_RANGE, "Freq: " + text +
                                                 " is invalid, available frequency range is " +
                                                 support::str(supportedFreq));
}

// Each call sets theta_max to 60 again. For each slot entry's text key, it then replaces the
// stored entry with a fresh one covering every mode and plane of the second-level template.
RetPtr QuinselCell::getCaliTable(const Value& slots) {
    requireModel(xeltModel(), "getCaliTable");
    std::optional<Value> data;
    const std::vector<Value>& entries = slotEntries(slots, data);
    caliTbl->set("theta_max", Value(std::int64_t{60}));
    // Each slot's entry is a copy of the template with every plane's list set to -8, 0; the
    // entries are shared maps and lists too, so the table handed out is the stored one all
    // the way down. Ctrl-C between entries leaves the entries before stored.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        lookForCtrlC(i);
        Map entry;
        for (const support::MapItem& mode : caliTblL2.asMap().items) {
            Map planes;
            for (const support::MapItem& plane : mode.value.asMap().items)
                planes.set(plane.key, freqshift::liveListValue(
                                          List{Value(std::int64_t{-8}), Value(std::int64_t{0})}));
            entry.set(mode.key, freqshift::liveMapValue(std::move(planes)));
        }
        caliTbl->setItem(slotKey(entries[i]), freqshift::liveMapValue(std::move(entry)));
    }
    // The value handed back wraps caliTbl itself, so later changes to the table are visible
    // through it.
    const Value table(caliTbl);
    logger().debug("CaliTable: %s", table);
    return okRet(table);
}

// ---- slot cell: beams, attenuation, slot groups
// ---------------------------------------------------

RetPtr QuinselCell::beamBase(const Field& gainStep, const Field& theta, const Field& phi,
                             const Deferred<CellRFMode>& givenMode, int polar,
                             std::span<const Field> tail) {
    // A dual polarisation is refused before the deferred mode is evaluated at all. Standby is
    // refused next, and only after that is the operation type made.
    if (polar == kDual) return refuse(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
    const CellRFMode mode = givenMode();
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY");
    // The fields are checked and written where they are, none copied: the three given, the
    // operation type, then the tail.
    const Field op = Field::of(static_cast<std::int64_t>(*opTypeOf(mode, polar)));
    const std::array<const Field*, 4> lead{&gainStep, &theta, &phi, &op};
    for (const Field* f : lead)
        if (f->fault) return refuse(parameterErrorCode(), *f->fault);
    if (const auto fault = firstFault(tail)) return refuse(parameterErrorCode(), *fault);
    // The reserve assumes about six characters per field. The four leading fields are
    // comma-joined, and each tail field adds its own comma. With row and column pairs, the line
    // sent is gain, theta, phi, op, r0, c0, r1, c1: eight fields.
    std::string args;
    args.reserve(6 * (lead.size() + tail.size()));
    for (std::size_t k = 0; k < lead.size(); ++k) {
        if (k) args += ',';
        writeField(args, *lead[k]);
    }
    for (const Field& f : tail) {
        args += ',';
        writeField(args, f);
    }
    const linkhub::Reply r = sendCellEntry("_setBeam", args);
    if (RetPtr f = refused(r, std::string("Set Beam: ") + modeName(mode), RetCode::ERROR_BF_BEAM))
        return f;
    return okRet();
}

// The slots become one mask field, sent after the operation type.
RetPtr QuinselCell::setSlotBeam(const Field& gainStep, const Field& theta, const Field& phi,
                                const Deferred<CellRFMode>& mode, int polar, const Value& slots) {
    requireModel(xeltModel(), "setBeamAngle");
    const Field mask = Field::of(maskOf(slots));
    return beamBase(gainStep, theta, phi, mode, polar, {&mask, 1});
}

// A given mask takes the same path as setSlotBeam. Without one, the row and column form is used.
RetPtr QuinselCell::setBeamBase(const Field& gainStep, const Field& theta, const Field& phi,
                                const Deferred<CellRFMode>& mode, int polar,
                                const BeamRange& range) {
    requireModel(xeltModel(), "_setBeamBase");
    if (range.mask) return beamBase(gainStep, theta, phi, mode, polar, {&*range.mask, 1});
    return setFlexibleBeam(gainStep, theta, phi, mode, polar, range);
}

// Without pairs, only the four leading fields are sent. With pairs, the two corners r0, c0 and r1,
// c1 follow in that order.
RetPtr QuinselCell::setFlexibleBeam(const Field& gainStep, const Field& theta, const Field& phi,
                                    const Deferred<CellRFMode>& mode, int polar,
                                    const BeamRange& range) {
    requireModel(xeltModel(), "setFlexibleBeam");
    if (!range.pairs) return beamBase(gainStep, theta, phi, mode, polar, {});
    return beamBase(gainStep, theta, phi, mode, polar,
                    std::array{range.r0, range.c0, range.r1, range.c1});
}

namespace {

// "<prefix> to device and return error: <reply>", or "... error code: <code>" without a reply.
std::string plainRefusal(const linkhub::Reply& r, const std::string& prefix) {
    // For example, with prefix "Set Amp att" and no reply data, the result reads "Set Amp att to
    // device and return error code: " followed by the code's name.
    const Value data = r.dataValue();
    return prefix + (data.isNone()
                         ? " to device and return error code: " + arraybase::codeName(r.code)
                         : " to device and return error: " + support::str(data));
}

}  // namespace

// A plane gets the given values only when its bit is set in `polar`, and 0 otherwise. Twelve
// fields follow the mask and the IC mode: the horizontal element value four times, then the
// horizontal common value, then the same five for the vertical plane.
RetPtr QuinselCell::setAmpAttenuation(CellRFMode mode, int polar, const Field& attCom,
                                      const Field& attEle, const Value& slots) {
    requireModel(xeltModel(), "setAmpAttenuation");
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY");
    const std::int64_t mask = maskOf(slots);
    const Field zero = Field::of(0);
    const Field hC = polar & kHorizon ? attCom : zero, hE = polar & kHorizon ? attEle : zero;
    const Field vC = polar & kVertical ? attCom : zero, vE = polar & kVertical ? attEle : zero;
    const ICMode ic = mode == CellRFMode::TX ? ICMode::TX : ICMode::RX;
    // The values given are checked whether or not their plane is sent.
    if (const auto fault = firstFault(std::array{attCom, attEle}))
        return refuse(parameterErrorCode(), *fault);
    const linkhub::Reply r =
        sendCellEntry("_setAmpIC", joinFields({Field::of(mask), Field::of(static_cast<int>(ic)), hE,
                                               hE, hE, hE, hC, vE, vE, vE, vE, vC}));
    if (!qrndev::accepted(r)) return refuse(RetCode::ERROR_CMD, plainRefusal(r, "Set Amp att"));
    return okRet();
}

// Only two forms are sent. TX with a pair sends the mask and both values; RX with an integer sends
// the mask and that one step. Every other combination of mode and form is refused with
// ERROR_CMD_PARAM, and nothing is sent.
RetPtr QuinselCell::setUdAttenuation(CellRFMode mode, const UdAttGiven& step, const Value& slots) {
    requireModel(xeltModel(), "setUdAttenuation");
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY");
    const std::int64_t mask = maskOf(slots);
    linkhub::Reply r;
    if (mode == CellRFMode::TX && step.kind == UdAttGiven::Kind::Pair) {
        // (An integer step, the other form, is a number.)
        if (const auto fault = firstFault(std::array{step.first, step.second}))
            return refuse(parameterErrorCode(), *fault);
        r = sendCellEntry("_setUdicTXAtt", joinFields({Field::of(mask), step.first, step.second}));
    } else if (mode == CellRFMode::RX && step.kind == UdAttGiven::Kind::Integer) {
        r = sendCellEntry("_setUdicRXAtt", joinFields({Field::of(mask), step.first}));
    } else {
        return refuse(RetCode::ERROR_CMD_PARAM,
                      mode == CellRFMode::TX
                          ? "Invalid ud_att_step: TX takes two attenuation values"
                          : "Invalid ud_att_step: RX takes one integer attenuation value");
    }
    if (!qrndev::accepted(r)) return refuse(RetCode::ERROR_CMD, plainRefusal(r, "Set UDIC att"));
    return okRet();
}

// The polarisation is deferred and read only after standby is refused. A mode and polarisation
// with no operation type is refused as dual. The line sent is "True" or "False", the operation
// type and the mask.
RetPtr QuinselCell::disableSlot(bool disable, CellRFMode mode, const Deferred<int>& polar,
                                const Value& slots) {
    requireModel(xeltModel(), "disableSlot");
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: STANDBY");
    const auto op = opTypeOf(mode, polar());
    if (!op) return refuse(RetCode::ERROR_CMD, "Not allow dual setting");
    const std::int64_t mask = maskOf(slots);
    const linkhub::Reply r = sendCellEntry(
        "_disableSlot", std::string(disable ? "True" : "False") + "," +
                            std::to_string(static_cast<int>(*op)) + "," + std::to_string(mask));
    if (!qrndev::accepted(r)) {
        const Value data = r.dataValue();
        return refuse(RetCode::ERROR_CMD,
                      "Disable failed: " +
                          (data.isNone() ? arraybase::codeName(r.code) : support::str(data)));
    }
    return okRet();
}

// ---- slot cell: converter state and reference clock
// -----------------------------------------------

std::optional<UD_PLO> QuinselCell::ploOf(const linkhub::Reply& r) {
    // Yields a state only when the reply's text parses as an integer that is a UD_PLO value. No
    // text, unparsable text or an unknown value gives nullopt.
    const std::string* text = r.text();
    const auto v = text ? qrndev::textInteger(*text) : std::nullopt;
    if (!v || !support::infoOf<UD_PLO>().hasValue(*v)) return std::nullopt;
    return static_cast<UD_PLO>(*v);
}

// A failed exchange is returned as the link gave it, and an unreadable status becomes
// ERROR_UD_STATE. `returnInt` chooses between a plain integer and the enum value.
RetPtr QuinselCell::getUDState(bool returnInt) {
    requireModel(xeltModel(), "getUDState");
    const linkhub::Reply r = sendCellEntry("_getLOStatus");
    if (!r.isOk()) return r.toRet();
    const auto state = ploOf(r);
    if (!state)
        return refuse(RetCode::ERROR_UD_STATE,
                      "Invalid LO status reply: " + support::repr(r.dataValue()));
    return okRet(returnInt ? Value(static_cast<std::int64_t>(*state)) : Value(*state));
}

// Reads the reply the same way as ploOf, but against UD_REF's values, and logs the source before
// answering.
RetPtr QuinselCell::getRefConfig(bool returnInt) {
    requireModel(xeltModel(), "getRefConfig");
    const linkhub::Reply r = sendCellEntry("_getRefConfig");
    if (!r.isOk()) return r.toRet();
    const std::string* text = r.text();
    const auto v = text ? qrndev::textInteger(*text) : std::nullopt;
    if (!v || !support::infoOf<UD_REF>().hasValue(*v))
        return refuse(RetCode::ERROR_UD_STATE,
                      "Invalid reference source reply: " + support::repr(r.dataValue()));
    const auto source = static_cast<UD_REF>(*v);
    logger().info("Get reference source: %s", support::str(Value(source)));
    return okRet(returnInt ? Value(static_cast<std::int64_t>(source)) : Value(source));
}

// Sent as raw text, the command prefix followed by the source's integer, with an integer reply
// expected. A refusal becomes ERROR_REF_CHANGE.
RetPtr QuinselCell::setRefConfig(UD_REF source) {
    requireModel(xeltModel(), "_setRefConfig");
    const linkhub::Reply r = sendText(
        std::string(kSetRefConfig) + std::to_string(static_cast<int>(source)), RspType::RSP_INT);
    // A failed exchange is answered as the link gave it; a reply other than 0 is a refusal.
    if (!r.isOk()) return r.toRet();
    if (RetPtr f = refused(r, "Set reference source: " + support::str(Value(source)),
                           RetCode::ERROR_REF_CHANGE))
        return f;
    return r.toRet();
}

// A NaN time-out and a NaN or infinite frequency all raise before anything is sent. The frequency
// is only logged; setRefConfig sends just the source.
RetPtr QuinselCell::setRefSource(UD_REF source, double extRefFreq, double timeout) {
    requireModel(xeltModel(), "setRefSource");
    if (std::isnan(timeout)) throw ValueError("timeout must be a number, not nan");
    // The frequency is logged as a whole number, as int() reads it.
    if (std::isnan(extRefFreq)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(extRefFreq)) throw OverflowError("cannot convert float infinity to integer");
    logger().info("Setting reference source to %s: %skHz", support::str(Value(source)),
                  wholeText(extRefFreq));
    RetPtr set = setRefConfig(source);
    // A failed set, or a time-out of 0, returns the set's result without polling.
    if (!set->ok() || timeout == 0) return set;
    // The lock is polled as the LO status; the elapsed time is summed in the decimal module's
    // default context.
    const auto poll = [this]() -> std::variant<bool, RetPtr> {
        // In each poll, a failed exchange counts as not yet locked, so polling goes on. An
        // unreadable status ends the wait with ERROR_UD_STATE, and LOCK ends it with success.
        const linkhub::Reply r = sendCellEntry("_getLOStatus");
        if (!r.isOk()) return false;
        const auto state = ploOf(r);
        if (!state)
            return refuse(RetCode::ERROR_UD_STATE,
                          "Invalid LO status reply: " + support::repr(r.dataValue()));
        return *state == UD_PLO::LOCK;
    };
    // The wait stops once the summed elapsed time reaches `timeout`. The source is passed along
    // for the wait's messages.
    return qrndev::RefLockWait().run(
        poll, [timeout](double elapsed) { return elapsed >= timeout; }, logger(), Value(source));
}

}  // namespace quelvor::quadpanel
