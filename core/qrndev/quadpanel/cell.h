// QuinselCell: the multi-panel beamformer, a two-polarisation device on the beamformer core
// (Strell) with one board carrying one IC of four channels per plane, and its variants given as
// records (model.h): the evaluation board, the elite cell whose firmware steers beams itself,
// and the slot cell of up to four 16 x 16 slots with its own LO, attenuation and reference clock.
//
// Every command goes through the device base's typed exchange and is read with its accepted()
// and replyInteger() rules: a refusal, a failed exchange or a garbled reply is an error result
// with the operation's code, and host state (the stores, the RF mode) changes only after the
// device accepted. Command texts come from the wire (wire.h), numbers from the numeric core
// (numeric.h); each entry is looked up in the object's command table by key, so a model's
// changes to the table take effect.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic_quadpanel.h"
#include "qrndev/arraybase/strell.h"
#include "qrndev/freqshift/live.h"
#include "qrndev/quadpanel/model.h"
#include "qrndev/quadpanel/numeric.h"
#include "qrndev/quadpanel/wire.h"

namespace quelvor::quadpanel {

using arraybase::ICMode;
using commonkit::RetPtr;
using qrnpublic::CellRFMode;
using qrnpublic::RetCode;
using support::Value;

// POL values.
inline constexpr int kHorizon = 1;
inline constexpr int kVertical = 2;
inline constexpr int kDual = 3;

// _OPType: a beam operation by RF mode and plane, as the device numbers it.
#define QUELVOR_OPTYPE_MEMBERS(X) \
    X(TX_HORIZON, 0)              \
    X(TX_VERTICAL, 1)             \
    X(RX_HORIZON, 2)              \
    X(RX_VERTICAL, 3)
QUELVOR_DECLARE_ENUM(OPType, int, QUELVOR_OPTYPE_MEMBERS)

// Slots: slot n of a slot cell is bit n-1.
#define QUELVOR_SLOTS_MEMBERS(X) \
    X(NO_SET, 0)                 \
    X(SLOT_1, 1)                 \
    X(SLOT_2, 2)                 \
    X(SLOT_3, 4)                 \
    X(SLOT_4, 8)                 \
    X(ALL, 15)
QUELVOR_DECLARE_ENUM(Slots, int, QUELVOR_SLOTS_MEMBERS)

// _STAT: the parts of the operating status (the record's keys are the lower-case names).
#define QUELVOR_STAT_MEMBERS(X) \
    X(PRODUCT_ID, 0)            \
    X(PRODUCT_VER, 1)           \
    X(PDET, 2)                  \
    X(TEMPERATURE, 3)           \
    X(POWER, 4)
QUELVOR_DECLARE_ENUM(STAT, int, QUELVOR_STAT_MEMBERS)

// The operation type of a single plane in TX or RX, or nothing (STANDBY, DUAL).
std::optional<OPType> opTypeOf(CellRFMode mode, int polar);
const char* modeName(CellRFMode mode);
const char* planeName(int polar);

// The IC mode of a query: the mode, or the failed exchange's result.
struct IcModeAnswer {
    std::optional<ICMode> mode;
    RetPtr failure;
};

// The ud_att_step of setUdAttenuation as given: a pair (any two-entry sequence of numbers), an
// integer, or something else.
struct UdAttGiven {
    enum class Kind { Pair, Integer, Other } kind = Kind::Other;
    Field first, second;
};

// An argument converted only when the operation reaches it, so that a refusal the operation
// makes before (DUAL before the mode, STANDBY before the plane) comes first: a value, or the
// conversion, which may throw. It refers to the conversion without owning it: pass it as a
// call's argument only (the conversion lives until the call returns).
template <class T>
class Deferred {
public:
    Deferred(T v) : value_(v) {}  // NOLINT(google-explicit-constructor)
    template <std::invocable F>
        requires std::same_as<std::invoke_result_t<const F&>, T>
    Deferred(const F& f)  // NOLINT(google-explicit-constructor)
        : convert_(&f), call_([](const void* c) { return (*static_cast<const F*>(c))(); }) {}
    T operator()() const { return call_ ? call_(convert_) : value_; }

private:
    T value_{};
    const void* convert_ = nullptr;
    T (*call_)(const void*) = nullptr;
};

// The range of a beam: two index pairs, or, for _setBeamBase, a slot mask (an integer the caller
// gave), or neither (another list, or any other value: sent without a range).
struct BeamRange {
    bool pairs = false;
    Field r0, c0, r1, c1;
    std::optional<Field> mask;
};

class QuinselCell : public arraybase::Strell {
public:
    using Model = QuinselModel;
    QuinselCell(std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<linkhub::CommandLink> connection,
                std::optional<qrnpublic::DevInterface> interface = std::nullopt,
                const QuinselModel* model = nullptr);

    const QuinselModel* variant() const { return variant_; }
    bool isKind(VariantKind k) const { return variant_ && variant_->kind == k; }
    // A model's own operation (`operation`, the name scripts call it by) runs only on a cell
    // built as that model: on a cell built as another model, or as none, it throws the TypeError
    // of a descriptor given an object of another class (support/errors.h, descriptorRefusal),
    // before anything is read, changed or sent. One compare of the record the cell was built
    // with. The elite's and the slot cell's operations below look themselves; the binding looks
    // for every operation a model class holds, before it reads an argument.
    void requireModel(const QuinselModel& model, const char* operation) const {
        if (variant_ != &model) [[unlikely]]
            refuseModel(model, operation);
    }
    std::string typeName() const override { return variant_ ? variant_->className : "QuinselCell"; }
    std::pair<std::string, std::string> currentDevClassInfo() override;

    // ---- construction, table, start-up (the cell, then the variant's record) ----------------
    void initDevCmd() override;
    void onCreated() override;
    RetPtr instanceInit(bool isCustomCalibration) override;

    // ---- RF mode ----------------------------------------------------------------------------
    // Reads the mode from the device ("QUERY_TDD"; the slot cell's for all four slots).
    RetPtr getRFMode() override;
    // _getICRFMode without a mode: asks the device ("QUERY_TDD" with the slot argument, if any).
    IcModeAnswer queryICMode(const std::optional<std::int64_t>& slotBit = std::nullopt);
    // _getICRFMode: a mode whose name is an IC mode's converts without traffic (an integer as the
    // core converts it); no mode, or a member named like no IC mode, asks the device.
    IcModeAnswer icModeFor(const arraybase::ModeGiven& mode,
                           const std::optional<std::int64_t>& slotBit = std::nullopt);
    static int abValue(int polar) { return polar - 1; }
    // The stored RF mode as a CellRFMode member.
    CellRFMode cellMode() const;

    // ---- kit ----------------------------------------------------------------------------------
    RetPtr constructDefaultAAKit() override;

    // ---- read-back ------------------------------------------------------------------------------
    RetPtr getOperatingConfig(CellRFMode mode);
    RetPtr getOperatingStatus();

    // ---- channels and common gain --------------------------------------------------------------
    // Throws KeyError in STANDBY or before start-up (the stores hold no such mode).
    // A channel of any size; one outside the cell is refused naming it as given. Both operations
    // store what was asked (flags, common steps) before the command and keep it when the cell
    // refuses the command, so the next chain command sends it again.
    RetPtr switchPlaneChannel(const support::Whole& channel, bool disable, int polar);
    // The polarisation is converted after the STANDBY refusal, so a cell in STANDBY answers
    // that refusal whatever polarisation was asked for.
    RetPtr setIcComGain(const Deferred<int>& polar, std::int64_t board, double commonGain);
    RetPtr setAllGainPhase(int polar);

    // ---- device control and polarisation synthesis --------------------------------------------
    RetPtr setDeviceControl(ICMode mode, std::int64_t beamId = 0,
                            std::vector<arraybase::ModeConfig>* refs = nullptr) override;
    // The same with a caller's list that `read` fills inside the operation: a list that cannot be
    // read fails there as any other failure inside it does.
    using RefsReader = std::function<void(std::vector<arraybase::ModeConfig>&)>;
    RetPtr setDeviceControlRead(ICMode mode, std::int64_t beamId, const RefsReader& read);
    RetPtr setPolarSynthesis(const Field& deltaPhase);
    RetPtr getPolarSynthesis() const;
    RetPtr getPolarSynthesisName() const;
    Field deltaPolarPhase = Field::of(0);

    // ---- elite and slot cell: LO, fast parallel mode ------------------------------------------
    // The LO runs on an elite or a slot cell only (requireModel); the fast parallel mode is
    // every cell's, the elite and the slot cell switching it their own way.
    RetPtr setLOFreq(double freqKHz);
    RetPtr setFastParallelMode(bool enable) override;
    RetPtr getFastParallelMode() override;

    // ---- elite: each runs on an elite cell only (requireModel, by its name in QuinselCellElite)
    RetPtr switchAllChannels(bool disable, int polar);
    // The disable flag as an integer keeps its value, of any size.
    RetPtr setPwrIC(std::int64_t pwrIc, const support::Whole& disable);
    RetPtr setEliteBeam(const Field& gain, const Field& theta, const Field& phi, int polar);

    // ---- slot cell: each but convertSlots (every cell's: the box's slot reading calls it) runs on
    // a slot cell only (requireModel, by its name in QuinselCellXelt) ----------------------------
    // The mask of a slot list: each entry whose text form is a slot number 1 to 4 selects that
    // slot (a repeated one selects it once); any other entry is passed over.
    std::int64_t convertSlots(const Value& slots) override;
    // INIT of the slots of `mask`; the caller's list had `requestedCount` entries (its repr
    // `requestedRepr`).
    RetPtr initSlots(std::int64_t mask, const std::string& requestedRepr,
                     std::size_t requestedCount);
    RetPtr getInitStatus() const;
    // The per-slot modes of `slots`, paired with the reply's modes by position.
    RetPtr getSlotRFMode(const Value& slots);
    RetPtr getFrequencyList() const;
    RetPtr setSlotOperatingFreq(const Field& freq);
    // The refusal of a frequency given as `text` (a value that is no number never matches).
    RetPtr refuseFrequency(const std::string& text);
    RetPtr getCaliTable(const Value& slots);
    RetPtr setSlotBeam(const Field& gainStep, const Field& theta, const Field& phi,
                       const Deferred<CellRFMode>& mode, int polar, const Value& slots);
    // _setBeamBase: the leading fields and the operation type, then the range: a slot mask is
    // sent as one field, as given (no slot of it is checked); an element range as
    // setFlexibleBeam sends it.
    RetPtr setBeamBase(const Field& gainStep, const Field& theta, const Field& phi,
                       const Deferred<CellRFMode>& mode, int polar, const BeamRange& range);
    RetPtr setFlexibleBeam(const Field& gainStep, const Field& theta, const Field& phi,
                           const Deferred<CellRFMode>& mode, int polar, const BeamRange& range);
    RetPtr setAmpAttenuation(CellRFMode mode, int polar, const Field& attCom, const Field& attEle,
                             const Value& slots);
    RetPtr setUdAttenuation(CellRFMode mode, const UdAttGiven& step, const Value& slots);
    RetPtr disableSlot(bool disable, CellRFMode mode, const Deferred<int>& polar,
                       const Value& slots);
    RetPtr getUDState(bool returnInt);
    RetPtr getRefConfig(bool returnInt);
    RetPtr setRefConfig(qrnpublic::UD_REF source);
    RetPtr setRefSource(qrnpublic::UD_REF source, double extRefFreq, double timeout);

    // The slot cell's state (None, empty or null on any other cell).
    std::vector<std::int64_t> initList;  // the slots the last INIT left initialised
    Value supportedFreq;                 // the slot cell's frequencies
    // The slot cell's calibration placeholder: one shared map for the object's life, handed out
    // itself (a script holding an earlier result sees the entries added since).
    std::shared_ptr<freqshift::LiveMap> caliTbl;
    Value caliTblL2;  // its per-slot template

protected:
    // Sends entry `key` with the argument text (the word, a blank and the text).
    linkhub::Reply sendCellEntry(std::string_view key, const std::string& args = {});

private:
    RetPtr deviceControl(ICMode mode, std::int64_t beamId,
                         const std::vector<arraybase::ModeConfig>* refs, const RefsReader& read);
    void applyVariant();
    RetPtr xeltInit();
    RetPtr beamBase(const Field& gainStep, const Field& theta, const Field& phi,
                    const Deferred<CellRFMode>& mode, int polar, std::span<const Field> tail);
    // The common reply rule of a write: nullptr when accepted, else the refusal
    // "[sn] <label> to device and return error: <reply>" (or "... error code: <code>").
    RetPtr refused(const linkhub::Reply& r, const std::string& label, RetCode code);
    [[noreturn]] void refuseModel(const QuinselModel& model, const char* operation) const;
    // The UD_PLO state of a GET_LO_STATUS reply, or nothing for a reply that names none.
    static std::optional<qrnpublic::UD_PLO> ploOf(const linkhub::Reply& r);
    std::int64_t maskOf(const Value& slots) { return convertSlots(slots); }
    const QuinselModel* variant_ = nullptr;
};

using QuinselCellPtr = std::shared_ptr<QuinselCell>;

// The family's records and their registration in the device-type registry.
const QuinselModel& evbModel();
const QuinselModel& eliteModel();
const QuinselModel& xeltModel();
void registerQuadpanel();

}  // namespace quelvor::quadpanel
