// UDConverter: the base class of the up/down converters, on the device base. It holds a
// converter's frequency plan in kHz, checks the frequency equation and the harmonics of the
// local oscillator before it tunes, reads the frequency limits and ranges, and reads and
// switches the reference clock and the converter state.
//
// The public operations are templates over hooks (virtual functions) that each variant replaces
// for its own wire: the text converters of this class send text commands; the USB module sends
// binary frames (freqmodule), the converter box has its own frequency commands and state text
// (freqcase), the small box adds its own commands (freqblock). The numbers live in numeric.h,
// the command texts and reply readers in wire.h; this class sends through the device base's
// typed exchange and turns replies into results.
//
// State that scripts read and edit in place (the limit maps, the reference maps) is held as
// shared maps (live.h), made by the set-up. A unit of a converter-box type gets none of them
// (the set-up reads no limits for it): the limit queries answer ERROR_METHOD_NOT_SUPPORT on it,
// and the reference operations fail with AttributeError where they reach for a map.
//
// A reply the family cannot read (no number where one belongs, a value that names no member of
// its enumeration) raises, as int() and the enumerations raise, and so do arguments that cannot
// be converted; the service reports such an error to a script as a result with code ERROR.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QRNPublic.h"
#include "QRNPublic_converter.h"
#include "qrndev/device.h"
#include "qrndev/freqshift/live.h"
#include "qrndev/freqshift/numeric.h"

namespace quelvor::freqshift {

using commonkit::RetPtr;
using commonkit::RspType;
using qrnpublic::PikarState;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using qrnpublic::UD_REF;

// The configuration index of the text converters (Python: _Ref_Type, a plain enumeration).
#define QUELVOR_REFTYPE_MEMBERS(X) \
    X(INTERNAL, 0)                 \
    X(INTERNAL_OUT_10M, 1)         \
    X(INTERNAL_OUT_100M, 2)        \
    X(EXTERNAL_IN_10M, 3)          \
    X(EXTERNAL_IN_100M, 4)
QUELVOR_DECLARE_ENUM(RefType, int, QUELVOR_REFTYPE_MEMBERS)

// The IF limits every converter starts from (kHz).
inline constexpr std::int64_t kIFMinKHz = 1000000;
inline constexpr std::int64_t kIFMaxKHz = 8000000;

class UDConverter : public qrndev::Device {
public:
    UDConverter(std::string sn, std::string address, std::int64_t devtype,
                std::shared_ptr<linkhub::CommandLink> connection,
                std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    std::string typeName() const override { return "UDConverter"; }
    // The device base's entries, then the converter's (wire.h).
    void initDevCmd() override;
    // The constructor's tail: the "freqshift init" line. The set-up is each variant's.
    void onCreated() override;

    // The set-up: firmware version, type, version line, limits and reference maps (for types
    // that are no converter box), then the state read and its line.
    virtual void initDevStruct();

    // ---- limits -------------------------------------------------------------------------------
    virtual RetPtr getUDFreqLimit();
    virtual RetPtr getUDFreqRange();
    // {"LSI": rf - if, "HSI": rf + if}, real numbers in kHz; nothing is sent.
    RetPtr getInjectionLO(const Value& freqRf, const Value& freqIf) const;
    // Deprecated: ERROR_METHOD_NOT_SUPPORT.
    RetPtr getRecommendLO() const;

    // ---- tuning -------------------------------------------------------------------------------
    virtual RetPtr getUDFreq();
    // The frequency command of a tuning (the base: SET_LO_FREQ with the LO in Hz).
    virtual RetPtr sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                                 bool forceSend);
    RetPtr setUDFreq(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                     const Value& bandwidth, bool forceSend);
    virtual RetPtr getHarmonic(const Value& freqUd, const Value& freqIf,
                               const Value& bandwidth) const;

    // ---- reference clock ----------------------------------------------------------------------
    // The position (from 1) of freq in the supported list of the source named; stores it as that
    // source's "freq". ERROR_FREQ_RANGE when the list lacks it (nothing stored).
    RetPtr checkSupportedRef(std::string_view sourceName, const Value& freq);
    // Hooks: the configuration pair [source, index]; the configuration index of a source and a
    // frequency (a _Ref_Type member here; nothing where the variant has none); the write.
    virtual RetPtr getRefConfigList();
    virtual std::optional<support::EnumMember> convertToRefEnum(const Value& source,
                                                                const Value& refFreq) const;
    virtual RetPtr setRefConfig(UD_REF source, const Value& typeIdx);

    RetPtr getRefFrequencyList(UD_REF source);
    RetPtr getRefConfig(bool returnIntSource);
    RetPtr setRefSource(UD_REF source, const Value& extRefFreq, const Value& timeout);
    RetPtr getOutputReference();
    RetPtr setOutputReference(bool output, const Value& refFreq);
    RetPtr getFullRefSourceStatus();

    // ---- converter state ----------------------------------------------------------------------
    // Hook: a state reply decoded (an integer, or a list for several values). The base reads an
    // integer as it is and a text reply field by field; ValueError for a field that is no
    // integer.
    virtual Value convertUDState(const Value& state) const;
    // The firmware decoding of one integer or, for a list, of each element (a new list).
    static Value transformFWState(const Value& value);
    // Hook: the decoding the state conversion applies (transformFWState).
    virtual Value transformState(const Value& value) const { return transformFWState(value); }
    // The state items `item` selects: {"SYSTEM", "PLO_LOCK", "REF_LOCK"} as members (or their
    // integers); records the reference lock as _ref "source". ValueError for a reply or decoded
    // value that names no member, IndexError for a combined reply of fewer than three values.
    RetPtr getUDState(PikarState item, bool returnIntState);
    // The state read of the set-up (the base: getUDState with its defaults).
    virtual RetPtr startupState();
    // The state read that refreshes the recorded lock source (getUDState of REF_LOCK).
    virtual RetPtr refLockState() { return getUDState(PikarState::REF_LOCK, false); }

    // ---- state scripts see --------------------------------------------------------------------
    std::optional<QRNDevType> udType() const { return udType_; }
    // Null until the set-up made them (never for a converter-box type).
    const std::shared_ptr<LiveMap>& limitDict() const { return limitDict_; }
    const std::shared_ptr<LiveMap>& rangeDict() const { return rangeDict_; }
    const std::shared_ptr<LiveMap>& refInternal() const { return refInternal_; }
    const std::shared_ptr<LiveMap>& refExternal() const { return refExternal_; }
    const std::shared_ptr<LiveMap>& ref() const { return ref_; }

    // Logs the message at error level and returns it with the code.
    RetPtr refuse(RetCode code, const std::string& msg) const;

protected:
    // The module name in the "%s init" lines.
    static constexpr const char* kModule = "freqshift";

    // Whether a unit of this type reads limits and keeps reference maps: every type but the
    // converter boxes (type names beginning "DEV_UD_").
    static bool keepsFrequencyPlan(QRNDevType type);
    // ERROR_METHOD_NOT_SUPPORT for a limit query on a unit without limit maps, or nullptr.
    RetPtr refuseWithoutLimits(std::string_view operation) const;
    // A map the set-up made; AttributeError naming it, as for an attribute never set, when the
    // unit has none.
    LiveMap& field(const std::shared_ptr<LiveMap>& map, const char* name) const;

    // Writes the "UDFreq" and "RFFreq" entries of a limit map from a minimum and maximum.
    static void setPlanLimits(LiveMap& map, const Value& min, const Value& max);
    void makeLimitMaps(std::int64_t ifMax = kIFMaxKHz);
    void makeReferenceMaps();

    // The supported list of a source map, as plain values.
    static std::vector<Value> supportedList(const LiveMap& side);
    RetPtr unsupportedRef(std::string_view sourceName) const;

    // The pair of a configuration read: nothing with `failed` set when the read failed; the
    // source as its member (ValueError when it names none).
    struct RefConfig {
        UD_REF source = UD_REF::INTERNAL;
        std::int64_t index = 0;
    };
    std::optional<RefConfig> readRefConfig(RetPtr& failed);
    // The frequency of a pair in its source's list; a failure when the index is beyond it.
    std::optional<Value> pairFrequency(const RefConfig& pair, RetPtr& failed) const;

    std::optional<QRNDevType> udType_;
    std::shared_ptr<LiveMap> limitDict_;
    std::shared_ptr<LiveMap> rangeDict_;
    std::shared_ptr<LiveMap> refInternal_;
    std::shared_ptr<LiveMap> refExternal_;
    std::shared_ptr<LiveMap> ref_;

private:
    RetPtr readLimits(std::string_view key, const std::shared_ptr<LiveMap>& map,
                      std::string_view line);
    // The wait of setRefSource: polls until two in a row report source, or timeout passes.
    RetPtr waitForReference(UD_REF source, const Number& timeout);
};

// The member of a device type number (ValueError for a number that is no member).
QRNDevType devTypeOf(std::int64_t devtype);

}  // namespace quelvor::freqshift
