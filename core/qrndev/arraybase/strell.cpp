// The beamformer-box device class (see strell.h): construction, command table, start-up, RF mode,
// addressing, chain commands and single fields, gains and phases, checks, beam steering and
// memory, temperature compensation, fast parallel mode.
#include "qrndev/arraybase/strell.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qrndev/arraybase/wire.h"
#include "qrndev/calibstore/aakit.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::RspType;
using commonkit::VER;

namespace {

// Any mode other than TX is named "RX", so this only suits the two RFMode members and is never
// given a standby mode.
const char* modeName(RFMode m) {
    return m == RFMode::TX ? "TX" : "RX";
}

}  // namespace

std::string tagged(const char* tag) {
    // With the flag set the tag becomes the function name in force, so either way the answer
    // is the tag itself.
    if (commonkit::Utils::fromLib()) commonkit::Utils::_setFuncName(tag);
    return tag;
}

// Uses the enum member's name where one exists, else the decimal value of the code; an unnamed
// code 7 gives "7".
std::string codeName(RetCode code) {
    const char* n = enumInfo(code).memberName(static_cast<int>(code));
    return n ? n : std::to_string(static_cast<int>(code));
}

// ---- construction ---------------------------------------------------------------------------

Strell::Strell(std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<linkhub::CommandLink> connection,
               std::optional<qrnpublic::DevInterface> interface, const StrellModel* model)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), interface),
      model_(model),
      anchor_(std::make_shared<Anchor>(Anchor{this})) {
    setDfuSupport(true);
}

Strell::~Strell() {
    // The anchor is shared, so any holder that outlives the device finds a null device pointer
    // instead of a dangling one.
    anchor_->device = nullptr;
}

// The order sets precedence: base commands first, then the class table over them, then each model
// change over both. A change with text replaces its entry; a change without text marks the key
// unsupported.
void Strell::initDevCmd() {
    Device::initDevCmd();
    cmdList().set(kCommandTable);
    if (!model_) return;
    for (const CommandChange& c : model_->commands) {
        if (c.text)
            cmdList().set(c.key, Value(*c.text), c.kind);
        else
            cmdList().setUnsupported(c.key);
    }
}

void Strell::onCreated() {
    logger().debug("%s init", "arraybase");
    // The firmware version is queried and logged before the model is applied; queryHWVer and
    // queryMAC later compare against this stored version.
    queryFWVer();
    logger().info("FW: %s", fwVer().toText());
    if (model_) applyModel();
}

std::pair<std::string, std::string> Strell::currentDevClassInfo() {
    // Without a model the class reports the default module path; the second element is always the
    // type name.
    return {model_ ? model_->module : std::string("quelvor.qrndev.arraybase"), typeName()};
}

// Precondition: model_ is non-null, since it is dereferenced at once. The device type is checked
// before anything is written, so an invalid type throws ValueError and leaves the layout
// untouched.
void Strell::applyModel() {
    const StrellModel& m = *model_;
    logger().debug("%s init", m.formModule);
    const support::EnumInfo& types = support::infoOf<qrnpublic::QRNDevType>();
    if (!types.hasValue(devtype()))
        throw ValueError(std::to_string(devtype()) + " is not a valid " + types.name);
    layout.numBoard = m.boards;
    layout.icPerBoard = m.icsPerBoard;
    layout.chPerIc = m.channelsPerIc;
    layout.chainIcMap = m.chainIcMap;
    // Without an explicit IC order the layout keeps the order it already had.
    if (m.icOrder) layout.icOrder = *m.icOrder;
    loadBeamTable = m.reloadBeamTable;
    const auto accept = [this](std::int64_t type) {
        // An entry already present (the device's own type) keeps its place.
        if (std::find(supportDevTypes.begin(), supportDevTypes.end(), type) ==
            supportDevTypes.end())
            supportDevTypes.push_back(type);
    };
    accept(devtype());
    // A model without a band stops here, after the device's own type is accepted, and keeps the
    // frequency and TC defaults.
    if (!m.band) return;
    // The class information comes first: a failing answer ends construction before the band's
    // settings.
    const std::string className = currentDevClassInfo().second;
    logger().debug("%s init", className);
    // An integer frequency is held as a double, and the flag lets freqValue hand it back as an
    // integer.
    if (m.band->freq) {
        freq = static_cast<double>(*m.band->freq);
        freqIsInt = true;
    }
    constructDefaultTC(m.band->defaultTc);
    // Accepted types are appended after the device's own type, and duplicates are skipped by
    // accept.
    for (qrnpublic::QRNDevType t : m.band->acceptedTypes) accept(static_cast<std::int64_t>(t));
}

RetPtr Strell::queryHWVer() {
    // On single-polarisation devices with firmware older than 1.2.11 the device is not asked and
    // the answer is "unknown". Polarised devices are always asked.
    if (fwVer() < VER("1.2.11") && layout.numPolarization == 1) return okRet(Value("unknown"));
    return sendEntry("_qHWVer").toRet();
}

RetPtr Strell::queryMAC() {
    // The cutoff here is inclusive: firmware up to and including 1.2.9 answers "unknown" on
    // single-polarisation devices.
    if (fwVer() <= VER("1.2.9") && layout.numPolarization == 1) return okRet(Value("unknown"));
    return sendEntry("_qMAC").toRet();
}

void Strell::logText(support::LogLevel level, const std::string& text) const {
    // The device logger starts every line with "[sn] "; a message that carries it already
    // (results name the device) is logged without a second one.
    const std::string prefix = "[" + sn() + "] ";
    // With serial number "A1", "[A1] Set RF mode: TX" is logged as "Set RF mode: TX". A text
    // without the prefix is logged unchanged.
    const bool has = text.compare(0, prefix.size(), prefix) == 0;
    logger().log(level, "%s", support::makeList(has ? text.substr(prefix.size()) : text));
}

RetPtr Strell::refuse(RetCode code, const std::string& msg) const {
    // The message may quote a device's reply: the log line quotes it bounded.
    logText(support::LogLevel::ERROR, support::logQuoteText(msg));
    // Only the log line is quoted; the returned result carries the full, unquoted message.
    return makeRet(code, msg);
}

std::tuple<int, int, int> Strell::getRFLayout() {
    const std::string tag = tagged("RF layout");
    logger().info("%s: %d * %d * %d", tag, layout.numBoard, layout.icPerBoard, layout.chPerIc);
    return {layout.numBoard, layout.icPerBoard, layout.chPerIc};
}

Value Strell::freqValue() const {
    // With freqIsInt set, a frequency stored as 28000000000.0 comes back as the integer
    // 28000000000; otherwise the double is returned as it is.
    return freqIsInt ? support::pyTruncToInt(freq) : Value(freq);
}

RetPtr Strell::getOperatingFreq() const {
    return okRet(freqValue());
}

bool Strell::passThrough(const std::exception& e) {
    // Catch blocks use this to rethrow the exceptions the calibration store marks, so they are not
    // turned into return codes.
    return qrndev::calibstore::mustPassThrough(e);
}

// ---- start-up -------------------------------------------------------------------------------

RetPtr Strell::instanceInit(bool isCustomCalibration) {
    try {
        // Init is allowed only once communication is established; any other state is refused
        // without touching the device.
        if (!checkState(DevInitState::ST_COMM))
            return makeRet(RetCode::ERROR_INIT_OBJECT,
                           "Current state:ST_COMM not ready, can't process init");
        linkhub::Reply r = initBF();
        logger().info("initBF result: %s:%s", support::str(Value(r.code)),
                      "<class '" + r.dataValue().typeName() + "'>");
        // The reply is checked twice: first that the exchange itself succeeded, then that the
        // device accepted it. Each failure gives a different return code.
        if (!r.isOk()) {
            logger().error("Init failed due to: %s", r.messageText());
            return std::move(r).toRet();
        }
        if (!qrndev::accepted(r))
            return refuse(RetCode::ERROR_DEV_NOT_INIT,
                          "Init failed, dev error code: " + qrndev::replyStr(r));
        // Earlier calibration and AA-kit tables are dropped before new ones load, so a
        // custom-calibration init keeps none of them.
        cali.reset();
        kit.reset();
        tcConfig = tcDefault;  // a copy: the class default stays as it is
        // Per-plane TC defaults are taken only when tcPerPlane holds; otherwise tcPlanes is empty.
        tcPlanes = tcPerPlane() ? tcPlanesDefault : Value();
        logger().debug("Default TC config: %s", support::str(tcValue()));
        setCustomCalibration(isCustomCalibration);
        // The zero configuration is sized from the layout, so the model must be applied before
        // init. The UI store starts as a copy of the device store.
        devConfig = ConfigStore::zeros(layout);
        uiConfig = devConfig;
        if (!isCustomCalibration) {
            // The state is advanced before each table load, so an exception during a load names
            // that stage in the message below.
            setDevState(DevInitState::ST_CALI_TABLE);
            RetPtr c = loadCalibrationTable(preLoadTable);
            if (!c->ok()) return c;
            setDevState(DevInitState::ST_AAKIT_TABLE);
            RetPtr k = loadAAKitTable(preLoadTable);
            if (!k->ok()) return k;
        }
        setDevState(DevInitState::ST_INIT_OK);
        logger().info("Device %s init done", sn());
        return okRet();
    } catch (const std::exception& e) {
        if (passThrough(e)) throw;
        // A table-related exception gets its own result from tableError. Any other exception
        // becomes ERROR_DEV_NOT_INIT, and the message names the state reached, or "?" when the
        // state has no name.
        if (RetPtr table = tableError(e)) {
            logger().exception(support::LogException::from(e), "Table exception");
            return table;
        }
        const char* state = enumInfo(devState()).memberName(static_cast<int>(devState()));
        std::string msg = std::string("Exception during init state: ") + (state ? state : "?");
        logger().exception(support::LogException::from(e), msg);
        return makeRet(RetCode::ERROR_DEV_NOT_INIT, msg);
    }
}

// ---- RF mode --------------------------------------------------------------------------------

RetPtr Strell::setRFMode(RFMode mode, std::optional<std::int64_t> slotBits) {
    // A plain RFMode maps directly to its IC mode, and the stored member is the RFMode itself.
    return setRFModeAs(icOf(mode), Value(mode), modeName(mode), slotBits);
}

RetPtr Strell::setRFModeAs(ICMode ic, const Value& member, const std::string& name,
                           std::optional<std::int64_t> slotBits) {
    // The mode is stored only after the device accepts the TDD command, so a rejected change keeps
    // the previous mode.
    const linkhub::Reply r = sendText(tddCommand(ic, slotBits), RspType::RSP_INT);
    if (!qrndev::accepted(r)) {
        std::string msg = "[" + sn() + "] Set RF mode: " + name + " to device and return ";
        const Value data = r.dataValue();
        // The message quotes the reply data when there is any; otherwise it names the reply code.
        msg += data.isNone() ? "error code: " + codeName(r.code) : "error: " + support::str(data);
        return refuse(RetCode::ERROR_BF_RFMODE, msg);
    }
    storeRFMode(ic, member);
    logText(support::LogLevel::INFO, "[" + sn() + "] Set RF mode: " + name);
    return okRet();
}

namespace {

// The IC mode named like a mode member (TX, RX, STANDBY), or nothing.
std::optional<ICMode> icModeNamed(std::string_view name) {
    if (auto v = support::infoOf<ICMode>().valueOf(name)) return static_cast<ICMode>(*v);
    return std::nullopt;
}

// Throws ValueError for any value that is not a member of E, naming the value and the enum.
template <support::QuelvorEnum E>
E memberOfValue(std::int64_t value) {
    const support::EnumInfo& info = support::infoOf<E>();
    if (!info.hasValue(value))
        throw ValueError(std::to_string(value) + " is not a valid " + info.name);
    return static_cast<E>(value);
}

std::string memberName(const Value& member) {
    const support::EnumMember& m = member.asEnum();
    const char* n = m.info->memberName(static_cast<int>(m.value));
    return n ? n : std::to_string(m.value);
}

}  // namespace

// All three outputs are set together. The IC mode is found by the member's name, so a member with
// no IC mode of the same name throws ValueError.
void Strell::resolveMode(const ModeGiven& given, ICMode& ic, Value& member,
                         std::string& name) const {
    using Kind = ModeGiven::Kind;
    Kind kind = given.kind;
    // An integer is a CellRFMode value on a polarised device, else an RFMode value.
    if (kind == Kind::Integer)
        kind = layout.numPolarization > 1 ? Kind::CellMember : Kind::RFModeMember;
    if (kind == Kind::CellMember) {
        member = Value(memberOfValue<qrnpublic::CellRFMode>(given.value));
    } else if (kind == Kind::RFModeMember) {
        member = Value(memberOfValue<RFMode>(given.value));
    } else {
        // Kinds other than Integer, CellMember and RFModeMember are refused with TypeError.
        throw TypeError("setRFMode() argument 'mode' must be RFMode, not " + given.typeName);
    }
    name = memberName(member);
    const auto named = icModeNamed(name);
    if (!named) throw ValueError("no IC mode named " + name);
    ic = *named;
}

RetPtr Strell::setRFModeGiven(const ModeGiven& mode, const std::optional<SlotsGiven>& slots) {
    // Any exception except the pass-through ones becomes ERROR_BF_RFMODE. The message quotes the
    // raw mode value, so an invalid integer such as 9 reads "Invalid RF mode: 9".
    try {
        ICMode ic{};
        Value member;
        std::string name;
        resolveMode(mode, ic, member, name);
        std::optional<std::int64_t> bits;
        if (slots) {
            // Slots must come as a list; any other type throws TypeError before conversion.
            if (!slots->isList)
                throw TypeError("setRFMode() argument 'slots' must be list, not " +
                                slots->typeName);
            bits = convertSlots(slots->slots);
        }
        return setRFModeAs(ic, member, name, bits);
    } catch (const std::exception& e) {
        if (passThrough(e)) throw;
        const std::string msg = "[Exception] Invalid RF mode: " + std::to_string(mode.value);
        logger().exception(support::LogException::from(e), "%s", support::makeList(msg));
        return makeRet(RetCode::ERROR_BF_RFMODE, msg);
    }
}

std::int64_t Strell::convertSlots(const Value&) {
    throw AttributeError("'" + typeName() + "' object has no attribute '_convertDictToList'");
}

// Stores a mode without sending anything to the device. Unlike resolveMode, an Integer is always
// read as an RFMode value here, whatever the polarisation.
void Strell::setRFModeAttribute(const ModeGiven& mode) {
    using Kind = ModeGiven::Kind;
    switch (mode.kind) {
        // No mode clears the member and leaves rfMode empty, so working-mode checks refuse
        // afterwards.
        case Kind::None:
            storeRFMode(ICMode::STANDBY, Value());
            return;
        case Kind::CellMember: {
            const Value member(memberOfValue<qrnpublic::CellRFMode>(mode.value));
            // A cell mode with no IC mode of the same name falls back to STANDBY, but the member
            // is still stored.
            storeRFMode(icModeNamed(memberName(member)).value_or(ICMode::STANDBY), member);
            return;
        }
        case Kind::RFModeMember:
        case Kind::Integer: {
            const RFMode m = memberOfValue<RFMode>(mode.value);
            storeRFMode(icOf(m), Value(m));
            return;
        }
        case Kind::Other:
            break;
    }
    throw TypeError("_rf_mode() argument 'mode' must be RFMode, not " + mode.typeName);
}

ICMode Strell::icModeOfGiven(const ModeGiven& mode) {
    // No mode means the currently stored mode, which resolves to STANDBY if none was set.
    if (mode.kind == ModeGiven::Kind::None) return icRFMode(std::nullopt);
    // A mode maps to the IC mode of the same name (CellRFMode.STANDBY included).
    if (mode.name) {
        if (auto ic = icModeNamed(*mode.name)) return *ic;
        // A name that matches no IC mode is logged and treated as STANDBY rather than thrown.
        logger().error("Fail to convert RFMode(%d) to ICMode", mode.value);
        return ICMode::STANDBY;
    }
    if (mode.kind != ModeGiven::Kind::Integer)
        throw TypeError("_getICRFMode() argument 'mode' must be RFMode, not " + mode.typeName);
    return icRFMode(memberOfValue<RFMode>(mode.value));
}

ICMode Strell::icModeOf(const Value& member) {
    // Like icModeOfGiven but for a stored member. A value that is neither None nor an enum becomes
    // STANDBY without a log line.
    if (member.isNone()) return icRFMode(std::nullopt);
    if (member.isEnum()) {
        const std::string name = memberName(member);
        if (auto ic = icModeNamed(name)) return *ic;
        logger().error("Fail to convert RFMode(%d) to ICMode", member.asEnum().value);
    }
    return ICMode::STANDBY;
}

void Strell::storeRFMode(ICMode ic, const Value& member) {
    // rfMode is set only for TX and RX. A STANDBY member is kept while rfMode stays empty, so
    // getRFMode succeeds while requireWorkingMode refuses.
    rfModeMember = member;
    rfMode = member.isNone()    ? std::nullopt
             : ic == ICMode::TX ? std::optional<RFMode>(RFMode::TX)
             : ic == ICMode::RX ? std::optional<RFMode>(RFMode::RX)
                                : std::nullopt;
}

RetPtr Strell::getRFMode() {
    if (!rfModeMember.isNone()) return okRet(rfModeMember);
    return refuse(RetCode::ERROR_BF_RFMODE, "Please call setRFMode() first");
}

// Returns nullptr when a TX or RX mode is in force; otherwise it returns the refusal to pass back.
RetPtr Strell::requireWorkingMode(RetCode code, const char* message) {
    // When getRFMode is not the base one, that implementation's failure is returned as it is.
    // Otherwise the base refusal is used when no member is stored.
    if (!getRFModeIsBase()) {
        RetPtr r = getRFMode();
        if (!r->ok()) return r;
    } else if (rfModeMember.isNone()) {
        return Strell::getRFMode();  // its refusal
    }
    // A stored mode that is neither TX nor RX, such as standby, is refused with the caller's code
    // and message.
    if (!rfMode) return refuse(code, message);
    return nullptr;
}

ICMode Strell::icRFMode(std::optional<RFMode> mode) {
    if (!mode) {
        RetPtr r = getRFMode();
        // With nothing stored, getRFMode logs its refusal and the answer is STANDBY.
        if (!r->ok() || !rfMode) return ICMode::STANDBY;
        mode = rfMode;
    }
    return icOf(*mode);
}

// ---- addressing ---------------------------------------------------------------------------

ChannelMapping Strell::convertChainICCh(std::int64_t channel, std::int64_t board, bool debug) {
    // mapChannel reduces an out-of-range channel and records the original in reducedFrom; the
    // warning shows both values.
    ChannelMapping m = mapChannel(layout, channel, board);
    if (m.reducedFrom)
        logger().warning("Assign WRONG channel: %d -> mod it -> %d", *m.reducedFrom, m.channel);
    if (debug)
        logger().debug("BoardCh->ChainICCh: board:%d, ch:%d -> chain:%d, ic:%d, ch:%d for FW",
                       board, m.channel, m.addr.chain, m.addr.ic, m.addr.ch);
    return m;
}

ChannelMapping Strell::convertChainICCh(const support::Whole& channel, std::int64_t board,
                                        bool debug) {
    const std::int64_t total = layout.totalChannels();
    // Values that fit in 64 bits, negative values and an empty layout all go to the integer
    // overload. Only oversized positive values are reduced here, by floor modulus of their exact
    // value over the total channel count.
    if (channel.fits() || channel < 0 || total <= 0)
        return convertChainICCh(channel.held(), board, debug);
    ChannelMapping m = mapChannel(layout, support::floorMod(channel.exact(), total), board);
    logger().warning("Assign WRONG channel: %s -> mod it -> %d", channel.text(), m.channel);
    if (debug)
        logger().debug("BoardCh->ChainICCh: board:%d, ch:%d -> chain:%d, ic:%d, ch:%d for FW",
                       board, m.channel, m.addr.chain, m.addr.ic, m.addr.ch);
    return m;
}

RetPtr Strell::getBoardCount() const {
    return okRet(Value(layout.numBoard));
}

RetPtr Strell::getChannelCount(bool inBoard) const {
    // Per board, a layout of 4 ICs with 4 channels each gives 16; otherwise the total is across
    // every board.
    return okRet(Value(inBoard ? layout.icPerBoard * layout.chPerIc : layout.totalChannels()));
}

// ---- chain commands ---------------------------------------------------------------------------

RetPtr Strell::setChainConfig(ICMode mode, int chain, std::int64_t beamId,
                              const std::vector<const ModeConfig*>& configs,
                              std::optional<bool> debug) {
    // An explicit debug flag wins; without one the device's debug setting applies.
    const bool dbg = debug ? *debug : debugOn();
    const std::string tag = tagged("SetChainConfig");
    // Chain indices here are 0-based, unlike the 1-based chain that getChannelSwitch takes.
    if (chain < 0 || chain >= layout.chainCount())
        return refuse(RetCode::ERROR_BF_BEAM, fmt::format("Invalid chain index: {}", chain));
    if (auto bad = checkBeamId(layout, beamId)) return refuse(RetCode::ERROR_BF_BEAM, *bad);
    const std::vector<const ModeConfig*>* list = &configs;
    std::vector<const ModeConfig*> live;
    // Beam 0 with no configurations sends the live device store for the mode, not a copy.
    if (beamId == 0 && configs.empty()) {
        if (dbg) logger().debug("[%s] Take dev_config", tag);
        const ModeConfig* store = devConfig.mode(mode);
        if (!store)
            return refuse(RetCode::ERROR_BF_BEAM,
                          fmt::format("No configuration of mode {}", nameOf(mode)));
        live.push_back(store);
        list = &live;
    }
    // Commands are built into a member buffer that is reused across calls.
    std::vector<WireCommand>& texts = wireWork_;
    try {
        // Every plane is checked against the layout before any command is built, so a misfit sends
        // nothing. An out_of_range from chainCommandsInto is caught the same way.
        for (const ModeConfig* c : *list)
            for (const PlaneConfig& p : c->planes)
                if (!p.fits(layout))
                    throw std::out_of_range("configuration does not fit the layout");
        chainCommandsInto(layout, mode, chain, beamId, *list, texts);
    } catch (const std::out_of_range& e) {
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid configuration: " + scriptText(e));
    }
    const std::string& ending = cmdEnding();
    for (WireCommand& w : texts) {
        const std::size_t length = w.text.size();
        // The ending goes on in place, so the text reaches the link without a copy; the view
        // of the text without it is taken after (the append may move the characters).
        w.text += ending;
        const std::string_view text(w.text.data(), length);
        if (dbg) logger().debug("[%s] SCPI cmd: %s", tag, std::string(text));
        // Sending stops at the first rejected command, and commands already sent stay applied on
        // the device.
        const linkhub::Reply r = sendText(w.text, RspType::RSP_INT, !w.deferred);
        // Every store write counts (a link that queues a deferred write answers 0 for it).
        if (!qrndev::accepted(r)) {
            // The word is the first token including its space. With no space, npos + 1 wraps to 0
            // and the word is empty.
            const std::string word(text.substr(0, text.find(' ') + 1));
            return refuse(RetCode::ERROR_BF_BEAM, "[" + sn() + "] SCPI cmd:" + word + " with " +
                                                      nameOf(mode) + " mode return: (" +
                                                      r.toRet()->toText() + ")");
        }
    }
    return okRet();
}

RetPtr Strell::setDevConfig(const support::Whole& board, const support::Whole& channel,
                            ChField field, double value, const std::string& valueText) {
    // Channel 0 with the DISABLE field means all channels at once. Any other field with channel 0
    // goes through the normal range check.
    const bool all = field == ChField::DISABLE && channel == 0;
    if (auto bad = checkChannelBoard(layout, channel, board, all))
        return refuse(RetCode::ERROR_BF_BEAM, *bad);
    // For the all-channels case, channel 1 stands in only to validate and map the board; the
    // mapping is not used for writing.
    const ChannelMapping m = convertChainICCh(all ? 1 : channel.held(), board);
    if (RetPtr refused = requireWorkingMode(RetCode::ERROR_BF_BEAM)) return refused;
    const ICMode ic = icOf(*rfMode);
    ModeConfig* dev = devConfig.mode(ic);
    ModeConfig* ui = uiConfig.mode(ic);
    if (!dev || !ui || dev->planes.empty())
        return refuse(RetCode::ERROR_BF_BEAM, "Device not initialised");
    // Written on copies first; the stores take them once the device accepted every chain.
    ModeConfig newDev = *dev, newUi = *ui;
    const char* mode = modeName(*rfMode);
    const auto chain = static_cast<std::size_t>(m.addr.chain),
               icx = static_cast<std::size_t>(m.addr.ic), ch = static_cast<std::size_t>(m.addr.ch);
    std::vector<int> chains;
    // A polarised device has no plane argument here: the value goes into every plane.
    if (field == ChField::COM_STEP) {
        for (ModeConfig* c : {&newUi, &newDev})
            for (PlaneConfig& p : c->planes) p.comStep.at(chain).at(icx) = value;
        logger().debug("Set device config['%s']['%s'][%d][%d] = %s", mode, nameOf(field),
                       m.addr.chain, m.addr.ic, valueText);
        chains.push_back(m.addr.chain);
    } else if (all) {
        // Any non-zero value counts as disabled: 0.5 becomes 1, and 0 stays 0.
        const double v = value != 0 ? 1 : 0;
        for (ModeConfig* c : {&newUi, &newDev})
            for (PlaneConfig& p : c->planes)
                for (auto& cc : p.disable)
                    for (auto& icv : cc) std::fill(icv.begin(), icv.end(), v);
        logger().debug("Set all ui/device config['%s']['%s'] = %s", mode, nameOf(field), valueText);
        for (int c = 0; c < layout.chainCount(); ++c) chains.push_back(c);
    } else {
        // Channel values are truncated, so 3.7 is stored as 3.
        const double v = std::trunc(value);
        for (ModeConfig* c : {&newUi, &newDev})
            for (PlaneConfig& p : c->planes) p.channelField(field).at(chain).at(icx).at(ch) = v;
        logger().debug("Set ui/device config['%s']['%s'][%d][%d][%d] = %s", mode, nameOf(field),
                       m.addr.chain, m.addr.ic, m.addr.ch, valueText);
        chains.push_back(m.addr.chain);
    }
    RetPtr last = okRet();
    for (int c : chains) {
        // Passing the new store explicitly avoids the beam-0 fallback to the live store.
        last = setChainConfig(ic, c, 0, {&newDev});
        if (!last->ok()) return last;
        // The device took this chain: both stores follow it.
        const auto cc = static_cast<std::size_t>(c);
        // Only the chain just accepted is copied back into both stores. If a later chain fails,
        // the earlier ones stay stored and both stores still match the device.
        for (auto [from, to] : {std::pair{&newDev, dev}, std::pair{&newUi, ui}}) {
            for (std::size_t i = 0; i < to->planes.size(); ++i) {
                PlaneConfig& t = to->planes[i];
                const PlaneConfig& f = from->planes.at(i);
                t.disable.at(cc) = f.disable.at(cc);
                t.phase.at(cc) = f.phase.at(cc);
                t.gain.at(cc) = f.gain.at(cc);
                t.comStep.at(cc) = f.comStep.at(cc);
            }
        }
    }
    return last;
}

RetPtr Strell::switchChannel(const support::Whole& channel, bool disable,
                             const support::Whole& board) {
    // Channel 0 switches every channel on the board.
    return setDevConfig(board, channel, ChField::DISABLE, disable ? 1 : 0,
                        disable ? "True" : "False");
}

// A single-polarisation device always uses plane 0. Otherwise bit 1 selects plane 0 and bit 2
// selects plane 1, so polar 3 gives both planes and polar 0 gives none.
std::vector<std::size_t> Strell::planesOf(int polar) const {
    if (layout.numPolarization <= 1) return {0};
    std::vector<std::size_t> planes;
    if (polar & 1) planes.push_back(0);
    if (polar & 2) planes.push_back(1);
    return planes;
}

// Reads the stored device configuration and never queries the device. The chain is 1-based, and
// each flag is returned through truncOrKept.
RetPtr Strell::getChannelSwitch(RFMode mode, const support::Whole& chain, int polar) {
    const ModeConfig* dev = devConfig.mode(icOf(mode));
    if (layout.numPolarization > 1 && polar == 0)
        return refuse(RetCode::ERROR_CMD, "Dual polarity device must assign polarity");
    if (!dev || dev->planes.empty()) return refuse(RetCode::ERROR_CMD, "Device not initialised");
    const auto planes = planesOf(polar);
    // Polar 3 on a polarised device selects two planes and is refused here.
    if (planes.size() != 1) return refuse(RetCode::ERROR_CMD, "Not allow to get dual polarization");
    if (chain < 1 || chain > layout.chainCount())
        return refuse(RetCode::ERROR_CMD, fmt::format("Invalid chain: {}, valid chains are 1 to {}",
                                                      chain.text(), layout.chainCount()));
    support::List ics;
    for (const auto& ic :
         dev->planes.at(planes[0]).disable.at(static_cast<std::size_t>(chain.held() - 1))) {
        support::List flags;
        for (double v : ic) flags.push_back(support::truncOrKept(v));
        ics.push_back(Value(std::move(flags)));
    }
    return okRet(Value(std::move(ics)));
}

namespace {

std::optional<std::string> stepRange(const char* what, const support::Whole& step,
                                     std::int64_t hi) {
    // The range is inclusive, and comparing as Whole also rejects values beyond the 64-bit range.
    if (step >= 0 && step <= hi) return std::nullopt;
    return fmt::format("Invalid {} step: {}, valid steps are 0 to {}", what, step.text(), hi);
}

}  // namespace

RetPtr Strell::setChannelPhaseStep(const support::Whole& channel, const support::Whole& step,
                                   const support::Whole& board) {
    // Phase steps run from 0 to 63 and gain steps from 0 to 31; the range is checked before the
    // channel and the RF mode.
    if (auto bad = stepRange("phase", step, 63)) return refuse(RetCode::ERROR_BF_BEAM, *bad);
    return setDevConfig(board, channel, ChField::PHASE, static_cast<double>(step.held()),
                        step.text());
}

RetPtr Strell::setChannelGainStep(const support::Whole& channel, const support::Whole& step,
                                  const support::Whole& board) {
    if (auto bad = stepRange("gain", step, 31)) return refuse(RetCode::ERROR_BF_BEAM, *bad);
    return setDevConfig(board, channel, ChField::GAIN, static_cast<double>(step.held()),
                        step.text());
}

RetPtr Strell::setComGainStep(const support::Whole& step, const support::Whole& board) {
    if (auto bad = stepRange("common gain", step, 15)) return refuse(RetCode::ERROR_BF_BEAM, *bad);
    // Channel 1 stands in so the board check and chain/IC mapping succeed; the common step applies
    // to that chain and IC, not to one channel.
    return setDevConfig(board, 1, ChField::COM_STEP, static_cast<double>(step.held()), step.text());
}

}  // namespace quelvor::arraybase
