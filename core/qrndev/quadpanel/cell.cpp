// The multi-panel cell (see cell.h): construction, command table, start-up, RF mode, the kit,
// read-back, channels and common gain, device control and polarisation synthesis.
#include "qrndev/quadpanel/cell.h"

#include <fmt/format.h>

#include <cmath>

#include "qrndev/calibstore/aakit.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::quadpanel {

using arraybase::ModeConfig;
using arraybase::nameOf;
using commonkit::makeRet;
using commonkit::okRet;
using support::List;
using support::Map;

// Registers OPType and STAT as enums and Slots as a flag set, under the names and module shown;
// STAT uses the lower-case text variant of the macro.
QUELVOR_DEFINE_ENUM(OPType, "_OPType", "qrndev.quadpanel", Enum, QUELVOR_OPTYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(Slots, "Slots", "qrndev.quadpanel", Flag, QUELVOR_SLOTS_MEMBERS)
QUELVOR_DEFINE_ENUM_LOWER_TEXT(STAT, "_STAT", "qrndev.quadpanel", Enum, QUELVOR_STAT_MEMBERS)

const char* modeName(CellRFMode mode) {
    // Every value other than TX and RX, STANDBY included, is named "STANDBY".
    switch (mode) {
        case CellRFMode::TX:
            return "TX";
        case CellRFMode::RX:
            return "RX";
        default:
            return "STANDBY";
    }
}

const char* planeName(int polar) {
    // Any polar value other than kHorizon or kVertical is named "DUAL".
    return polar == kHorizon ? "HORIZON" : polar == kVertical ? "VERTICAL" : "DUAL";
}

std::optional<OPType> opTypeOf(CellRFMode mode, int polar) {
    if (mode == CellRFMode::STANDBY || (polar != kHorizon && polar != kVertical))
        return std::nullopt;
    // The operation types run TX-horizon 0, TX-vertical 1, RX-horizon 2 and RX-vertical 3; for
    // example, RX with vertical gives 2 + 1 = 3.
    return static_cast<OPType>((mode == CellRFMode::RX ? 2 : 0) + (polar == kVertical ? 1 : 0));
}

namespace {

ICMode icOfCell(CellRFMode m) {
    // Each cell mode maps to the IC mode of the same name, and anything else maps to STANDBY.
    return m == CellRFMode::TX ? ICMode::TX : m == CellRFMode::RX ? ICMode::RX : ICMode::STANDBY;
}

const Value& at(const Value& map, std::string_view key) {
    // Lookups fail as a Python subscript would: TypeError for a value that is no map, KeyError for
    // a missing key.
    if (!map.isMap()) throw TypeError("'" + map.typeName() + "' object is not subscriptable");
    const Value* v = map.asMap().find(Value(std::string(key)));
    if (!v) throw KeyError("'" + std::string(key) + "'");
    return *v;
}

double numberAt(const Value& seq, std::size_t i) {
    const std::vector<Value>* s = seq.sequence();
    if (!s) throw TypeError("'" + seq.typeName() + "' object is not subscriptable");
    // An index past the end raises IndexError. The element is read as a float, so an integer entry
    // is converted.
    if (i >= s->size()) throw IndexError("list index out of range");
    return (*s)[i].asFloat();
}

Value grid(const arraybase::ChannelGrid& g) {
    List chains;
    for (const auto& c : g) {
        List ics;
        for (const auto& ic : c) {
            List ch;
            for (double v : ic) ch.emplace_back(support::truncOrKept(v));
            ics.emplace_back(std::move(ch));
        }
        chains.emplace_back(std::move(ics));
    }
    return Value(std::move(chains));
}

Value modeValue(const ModeConfig& m) {
    Map out;
    // At most the first two planes are written, each under its kPlaneNames key.
    for (std::size_t p = 0; p < m.planes.size() && p < 2; ++p) {
        const arraybase::PlaneConfig& pl = m.planes[p];
        Map fields;
        fields.set(Value("DISABLE"), grid(pl.disable));
        fields.set(Value("PHASE"), grid(pl.phase));
        fields.set(Value("GAIN"), grid(pl.gain));
        List com;
        // COM_STEP holds one value per IC, so it has one list level fewer than the per-channel
        // grids.
        for (const auto& c : pl.comStep) {
            List ics;
            for (double v : c) ics.emplace_back(support::truncOrKept(v));
            com.emplace_back(std::move(ics));
        }
        fields.set(Value("COM_STEP"), Value(std::move(com)));
        out.set(Value(arraybase::kPlaneNames[p]), Value(std::move(fields)));
    }
    return Value(std::move(out));
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

QuinselCell::QuinselCell(std::string sn, std::string address, std::int64_t devtype,
                         std::shared_ptr<linkhub::CommandLink> connection,
                         std::optional<qrnpublic::DevInterface> interface,
                         const QuinselModel* model)
    : Strell(std::move(sn), std::move(address), devtype, std::move(connection), interface, nullptr),
      variant_(model) {}

std::pair<std::string, std::string> QuinselCell::currentDevClassInfo() {
    return {"quelvor.qrndev.quadpanel", typeName()};
}

void QuinselCell::initDevCmd() {
    // The base entries come first, then kCommandTable replaces the keys it shares with them, and
    // then the variant's changes override both. A change with no text marks its key unsupported
    // instead.
    Strell::initDevCmd();
    cmdList().set(kCommandTable);
    if (!variant_) return;
    for (const arraybase::CommandChange& c : variant_->commands) {
        if (c.text)
            cmdList().set(c.key, Value(*c.text), c.kind);
        else
            cmdList().setUnsupported(c.key);
    }
}

void QuinselCell::onCreated() {
    Strell::onCreated();  // "arraybase init" and the firmware query
    logger().debug("%s init", "quadpanel");
    // STANDBY is stored before the device is asked, so a failed mode query leaves a defined mode.
    storeRFMode(ICMode::STANDBY, Value(CellRFMode::STANDBY));
    // The cell's layout is fixed: one board, one IC and four channels, two per row, on two
    // polarisations.
    layout.numBoard = 1;
    layout.icPerBoard = 1;
    layout.chPerIc = 4;
    layout.chPerRow = 2;
    layout.numPolarization = 2;
    deltaPolarPhase = Field::of(0);
    const support::EnumInfo& types = support::infoOf<qrnpublic::QRNDevType>();
    // A devtype that is no QRNDevType member stops construction with ValueError.
    if (!types.hasValue(devtype()))
        throw ValueError(std::to_string(devtype()) + " is not a valid " + types.name);
    // The type is added only once, so repeated construction does not duplicate it.
    if (std::find(supportDevTypes.begin(), supportDevTypes.end(), devtype()) ==
        supportDevTypes.end())
        supportDevTypes.push_back(devtype());
    preLoadTable = true;
    loadBeamTable = false;
    getRFMode();  // the device's mode; construction goes on whatever it answers
    if (variant_) applyVariant();
}

void QuinselCell::applyVariant() {
    const QuinselModel& v = *variant_;
    logger().debug("%s init", currentDevClassInfo().second);
    layout.chainIcMap = v.chainIcMap;
    freq = v.freq;
    freqIsInt = v.freqIsInt;
    if (v.planeTc) {
        // One list of the four values per plane, for every IC of the chain map.
        const List values(v.planeTc->begin(), v.planeTc->end());
        constructDefaultTC(Value(List{Value(values), Value(values)}));
    }
    preLoadTable = v.preLoadTable;
    if (v.kind == VariantKind::Xelt) {
        // The Xelt variant starts with three supported frequencies, an empty init list, an empty
        // L2 table per mode and plane, and a new calibration table holding theta_max 60.
        supportedFreq = Value(List{Value(26.5), Value(std::int64_t{28}), Value(29.5)});
        initList.clear();
        Map l2;
        for (const char* m : {"TX", "RX"}) {
            Map planes;
            planes.set(Value("HORIZON"), Value(List{}));
            planes.set(Value("VERTICAL"), Value(List{}));
            l2.set(Value(m), Value(std::move(planes)));
        }
        caliTblL2 = Value(std::move(l2));
        caliTbl = std::make_shared<freqshift::LiveMap>();
        caliTbl->set("theta_max", Value(std::int64_t{60}));
    }
    if (v.connTimeout && connection()) {
        const double t = *v.connTimeout;
        // An integral timeout is passed through truncOrKept; any other one is passed as the float
        // itself.
        connection()->setConnTimeout(t == std::trunc(t) ? support::truncOrKept(t) : Value(t));
    }
}

RetPtr QuinselCell::instanceInit(bool isCustomCalibration) {
    // Xelt cells use their own start-up and skip both the base initialisation and the config
    // read-back.
    if (isKind(VariantKind::Xelt)) return xeltInit();
    RetPtr r = Strell::instanceInit(isCustomCalibration);
    if (!r->ok()) return r;
    // Both read-backs run only after a successful initialisation. Their results are ignored, and
    // the initialisation's result is returned.
    getOperatingConfig(CellRFMode::TX);
    getOperatingConfig(CellRFMode::RX);
    return r;
}

linkhub::Reply QuinselCell::sendCellEntry(std::string_view key, const std::string& args) {
    const qrndev::CommandEntry* e = cmdList().find(key);
    // A key missing from the table raises AttributeError, as a call of a missing attribute would.
    if (!e)
        throw AttributeError("'" + typeName() + "' object has no attribute '" + std::string(key) +
                             "'");
    // An unsupported entry, or one whose command is no text, goes to sendEntry, and args is then
    // not sent.
    if (!e->supported() || !e->command.isText()) return sendEntry(key);
    return sendText(commandText(e->command.asText(), args), e->rspType);
}

RetPtr QuinselCell::refused(const linkhub::Reply& r, const std::string& label, RetCode code) {
    // An accepted reply gives a null pointer, which lets callers write `if (RetPtr f =
    // refused(...)) return f;`.
    if (qrndev::accepted(r)) return nullptr;
    const Value data = r.dataValue();
    std::string msg = "[" + sn() + "] " + label + " to device and return ";
    // The message names the error code when the reply has no data, and shows the data otherwise.
    msg += data.isNone() ? "error code: " + arraybase::codeName(r.code)
                         : "error: " + support::str(data);
    return refuse(code, msg);
}

// ---- RF mode
// ----------------------------------------------------------------------------------------

CellRFMode QuinselCell::cellMode() const {
    // An explicit CellRFMode member takes precedence. Otherwise the cell has no rfMode and counts
    // as STANDBY, or it has one that is TX, or it counts as RX for any other value.
    if (rfModeMember.isEnumOf<CellRFMode>()) return rfModeMember.asEnumOf<CellRFMode>();
    if (!rfMode) return CellRFMode::STANDBY;
    return *rfMode == qrnpublic::RFMode::TX ? CellRFMode::TX : CellRFMode::RX;
}

IcModeAnswer QuinselCell::queryICMode(const std::optional<std::int64_t>& slotBit) {
    IcModeAnswer out;
    // The slot bit is sent as its decimal text, or as the empty argument when no slot is given.
    const linkhub::Reply r = sendCellEntry("_queryICMode", slotBit ? std::to_string(*slotBit) : "");
    if (!r.isOk()) {
        out.failure = r.toRet();
        return out;
    }
    const std::string text = support::str(r.dataValue());
    logger().debug("Get ICMode: %s", support::logQuoteText(text));
    // The mode is read from the reply text by lastFieldMode, and a text it cannot read is refused
    // with ERROR_BF_RFMODE.
    out.mode = lastFieldMode(text);
    if (!out.mode) {
        out.failure = refuse(RetCode::ERROR_BF_RFMODE, "Invalid RF mode reply: " + text);
        return out;
    }
    logger().debug("Get ICMode enum : %s", support::str(Value(*out.mode)));
    return out;
}

IcModeAnswer QuinselCell::icModeFor(const arraybase::ModeGiven& mode,
                                    const std::optional<std::int64_t>& slotBit) {
    using Kind = arraybase::ModeGiven::Kind;
    if (mode.kind != Kind::None) {
        // A given mode without a name is converted directly. A name is used when it names an
        // ICMode member. A None kind, or an unknown name, asks the device.
        if (!mode.name) return IcModeAnswer{icModeOfGiven(mode), nullptr};
        if (const auto v = support::infoOf<ICMode>().valueOf(*mode.name))
            return IcModeAnswer{static_cast<ICMode>(*v), nullptr};
    }
    return queryICMode(slotBit);
}

RetPtr QuinselCell::getRFMode() {
    if (isKind(VariantKind::Xelt)) {
        List all;
        // A Xelt cell asks for slots 1 through kSlotCount in one list.
        for (std::int64_t s = 1; s <= kSlotCount; ++s) all.emplace_back(s);
        return getSlotRFMode(Value(std::move(all)));
    }
    IcModeAnswer a = queryICMode();
    if (a.failure) return a.failure;
    // The IC mode is matched to a cell mode by name, and a mode with no cell counterpart is
    // refused and not stored.
    const auto cell = support::infoOf<CellRFMode>().valueOf(nameOf(*a.mode));
    if (!cell)
        return refuse(RetCode::ERROR_BF_RFMODE,
                      std::string("Invalid RF mode reply: ") + nameOf(*a.mode) + " is no RF mode");
    storeRFMode(*a.mode, Value(static_cast<CellRFMode>(*cell)));
    return okRet(rfModeMember);
}

// ---- kit
// --------------------------------------------------------------------------------------------

RetPtr QuinselCell::constructDefaultAAKit() {
    // Without a kit, the call fails as a call on None would.
    if (!kit) throw AttributeError("'NoneType' object has no attribute 'setAAKitInfo'");
    arraybase::KitDefinition def;
    def.name = "Quinsel2x2";
    def.spacing = List{Value(std::int64_t{5}), Value(std::int64_t{5})};
    def.steeringH = List{Value(std::int64_t{-60}), Value(std::int64_t{60})};
    def.steeringV = List{Value(std::int64_t{60}), Value(std::int64_t{60})};
    // The TX and RX offsets are two separate values built alike: per plane, one offset per
    // channel.
    const auto offsets = [] {
        const auto list = [](std::initializer_list<std::int64_t> v) {
            List l;
            for (std::int64_t x : v) l.emplace_back(x);
            return Value(std::move(l));
        };
        Map m;
        m.set(Value("HORIZON"), list({180, 0, 0, 180}));
        m.set(Value("VERTICAL"), list({0, 0, 180, 180}));
        return Value(std::move(m));
    };
    def.offsetTx = offsets();
    def.offsetRx = offsets();
    def.custom = Value(std::int64_t{0});
    // The kit is defined and then selected, and aakitName changes only when both succeed.
    RetPtr r = kit->defineKit(def);
    if (!r->ok()) return r;
    r = kit->select(def.name);
    if (!r->ok()) return r;
    aakitName = def.name;
    return okRet();
}

// ---- read-back
// -----------------------------------------------------------------------------------

RetPtr QuinselCell::getOperatingConfig(CellRFMode mode) {
    // A variant that does not read its config answers OK without asking the device.
    if (variant_ && !variant_->readsConfig) return okRet();
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_BF_RFMODE, "STANDBY not support get config, only TX/RX");
    const ICMode ic = icOfCell(mode);
    const linkhub::Reply r =
        sendCellEntry("_queryModuleConfig", std::to_string(static_cast<int>(ic)));
    if (!r.isOk()) return r.toRet();
    constexpr const char* kLength = "Response length not match, please check network transmission";
    const std::string* text = r.text();
    // Reply text that does not parse as integers, or a count that is not a whole number of IC
    // blocks, is refused as a transmission error.
    const auto values = text ? qrndev::textIntegers(*text) : std::nullopt;
    if (!values || values->size() % kIcBlock != 0) return refuse(RetCode::ERROR_SEND_CMD, kLength);
    ModeConfig* store = devConfig.mode(ic);
    // Without a two-plane store for the mode there is nothing to read into.
    if (!store || store->planes.size() != 2)
        return refuse(RetCode::ERROR_BF_STATE,
                      "Device not initialised, no configuration to read into");
    // Values are written into a copy, and the store is replaced only when every IC block was
    // present, so a short reply leaves the store unchanged.
    ModeConfig next = *store;
    std::size_t block = 0;
    for (int c = 0; c < layout.chainCount(); ++c)
        for (int i = 0; i < layout.icsOnChain(c); ++i, ++block) {
            // ICs take consecutive blocks of kIcBlock values, in chain order and then IC order.
            if ((block + 1) * kIcBlock > values->size())
                return refuse(RetCode::ERROR_SEND_CMD, kLength);
            for (std::size_t p = 0; p < 2; ++p) {
                // Each plane has its own kPlaneBlock run inside the IC's block: offsets 0–3 hold
                // the disable flags, 4–7 the gains, 8 the common step and 9–12 the phases. For
                // example, IC block 1, plane 1 starts at kIcBlock + kPlaneBlock.
                const std::size_t base = block * kIcBlock + p * kPlaneBlock;
                arraybase::PlaneConfig& pl = next.planes[p];
                const auto cc = static_cast<std::size_t>(c), ii = static_cast<std::size_t>(i);
                for (std::size_t h = 0; h < 4; ++h) {
                    // The at() calls throw std::out_of_range when the stored grids are smaller
                    // than the layout.
                    pl.disable.at(cc).at(ii).at(h) = static_cast<double>((*values)[base + h]);
                    pl.gain.at(cc).at(ii).at(h) = static_cast<double>((*values)[base + 4 + h]);
                    pl.phase.at(cc).at(ii).at(h) = static_cast<double>((*values)[base + 9 + h]);
                }
                pl.comStep.at(cc).at(ii) = static_cast<double>((*values)[base + 8]);
            }
        }
    *store = std::move(next);
    // The answer is rebuilt from the updated store, so it shows the store and not the raw reply.
    Value data = modeValue(*store);
    if (debugOn()) logger().debug("[Mod_Config] %s", support::str(data));
    return okRet(std::move(data));
}

RetPtr QuinselCell::getOperatingStatus() {
    const linkhub::Reply r = sendCellEntry("_queryStat");
    if (!r.isOk()) return r.toRet();
    const std::string* text = r.text();
    const auto values = text ? qrndev::textIntegers(*text) : std::nullopt;
    // The reply must have exactly kStatusFields integers, with no fewer and no more.
    if (!values || values->size() != kStatusFields)
        return refuse(RetCode::ERROR_BF_STATE, "FW returns the wrong numbers of operating status");
    Value record = statusRecord(*values);
    if (debugOn()) logger().debug("[IC_Stat] %s", support::str(record));
    return okRet(std::move(record));
}

// ---- channels and common gain -------------------------------------------------------------------

RetPtr QuinselCell::switchPlaneChannel(const support::Whole& channel, bool disable, int polar) {
    // The IC mode follows the cell's current mode, and both the user and device stores must hold
    // two planes for it.
    const ICMode ic = icOfCell(cellMode());
    ModeConfig* dev = devConfig.mode(ic);
    ModeConfig* ui = uiConfig.mode(ic);
    if (!dev || !ui || dev->planes.size() != 2 || ui->planes.size() != 2)
        throw KeyError(std::string("'") + nameOf(ic) + "'");
    // A number above the channel count is reduced by the channel mapping (with its warning); a
    // negative one addresses no channel.
    if (channel < 0)
        return refuse(RetCode::ERROR_CMD_PARAM,
                      fmt::format("Invalid channel: {}, valid channels are 1 to {}", channel.text(),
                                  layout.totalChannels()));
    // The flag is stored as 1.0 for disabled and 0.0 for enabled.
    const double v = disable ? 1 : 0;
    const char* flag = disable ? "True" : "False";
    // The flags are stored (user side, then device side) before the chain command is sent, and
    // stay stored whatever the cell answers: the next chain command carries them again.
    int chain = 0;
    const auto planes = planesOf(polar);
    if (channel == 0) {
        // Channel 0 sets every channel of every chain on the chosen planes; chain ends as the last
        // chain index, which is the one the chain command is sent for.
        for (std::size_t p : planes)
            for (int c = 0; c < layout.chainCount(); ++c) {
                for (ModeConfig* m : {ui, dev})
                    for (auto& icv : m->planes[p].disable.at(static_cast<std::size_t>(c)))
                        std::fill(icv.begin(), icv.end(), v);
                chain = c;
            }
        logger().debug("Set all ui/device config['%s']['%s'] = %s", nameOf(ic), "DISABLE", flag);
    } else {
        // The 1-based channel number is mapped to its chain, IC and channel address.
        const arraybase::ChannelMapping m = convertChainICCh(channel, -1);
        const auto cc = static_cast<std::size_t>(m.addr.chain),
                   ii = static_cast<std::size_t>(m.addr.ic),
                   hh = static_cast<std::size_t>(m.addr.ch);
        for (std::size_t p : planes) {
            for (ModeConfig* cfg : {ui, dev}) cfg->planes[p].disable.at(cc).at(ii).at(hh) = v;
            logger().debug("Set device config['%s']['%s']['%s'][%d][%d][%d] = %s", nameOf(ic),
                           arraybase::kPlaneNames[p], "DISABLE", m.addr.chain, m.addr.ic, m.addr.ch,
                           flag);
        }
        chain = m.addr.chain;
    }
    // Given no list, the chain command sends the mode's device store, new flags included.
    return setChainConfig(ic, chain, 0, {});
}

RetPtr QuinselCell::setIcComGain(const Deferred<int>& polarOf, std::int64_t board,
                                 double commonGain) {
    const CellRFMode mode = cellMode();
    // STANDBY is refused before polarOf is evaluated or anything is stored.
    if (mode == CellRFMode::STANDBY)
        return refuse(RetCode::ERROR_CMD, "STANDBY mode not support to assign common gain");
    const ICMode ic = icOfCell(mode);
    const int polar = polarOf();
    ModeConfig* dev = devConfig.mode(ic);
    if (!dev || dev->planes.size() != 2) throw KeyError(std::string("'") + modeName(mode) + "'");
    if (!cali) throw AttributeError("'NoneType' object has no attribute '_getBoardCOMDR'");
    // Board 0 means every board, and 1 to numBoard means one board; any other number raises
    // IndexError.
    if (board < 0 || board > layout.numBoard) throw IndexError("list index out of range");
    const std::vector<std::size_t> planes = planesOf(polar);
    const std::string gainText = support::floatRepr(commonGain);
    // One board: its ranges are read once for all planes.
    std::vector<std::pair<double, double>> boardRanges;
    if (board != 0) {
        std::vector<std::string_view> names;
        for (std::size_t p : planes) names.push_back(arraybase::kPlaneNames[p]);
        // Board b is read at index b - 1, and one range is returned per plane, in the order of
        // planes.
        boardRanges = cali->boardComDRPlanes(ic, static_cast<int>(board - 1), names);
    }
    RetPtr last = okRet();
    for (std::size_t k = 0; k < planes.size(); ++k) {
        const std::size_t p = planes[k];
        const int plane = static_cast<int>(p) + 1;
        // For example, board 0 with numBoard 1 covers board 1 only, and board 1 covers just
        // itself.
        const std::int64_t first = board == 0 ? 1 : board;
        const std::int64_t end = board == 0 ? layout.numBoard : board;
        // Every board of the request is checked before anything is sent or stored.
        std::vector<std::pair<arraybase::BoardMapping, std::int64_t>> steps;
        for (std::int64_t b = first; b <= end; ++b) {
            const int idx = static_cast<int>(b - 1);
            const auto range =
                board == 0 ? cali->boardComDR(ic, idx, arraybase::kPlaneNames[p]) : boardRanges[k];
            // Any board whose gain check fails ends the call before any step is stored or sent.
            RetPtr check = checkCommonGain(ic, idx, commonGain, plane);
            if (!check->ok()) return check;
            // The step comes from the range's upper end and the requested gain.
            steps.emplace_back(arraybase::mapBoard(layout, b),
                               commonStep(range.second, commonGain));
        }
        // A layout of no boards gives no step to send (the first of none).
        if (steps.empty()) throw IndexError("list index out of range");
        const std::int64_t step = steps.front().second;
        // Setting all boards needs every board to share the first board's step, and a mismatch is
        // refused before anything is stored.
        if (board == 0)
            for (const auto& s : steps)
                if (s.second != step)
                    return refuse(RetCode::ERROR_BF_GAIN,
                                  "Boards need one common step to set all boards at once");
        // The step is stored before its command is sent and stays stored when the cell refuses
        // it: the store holds what was asked, and the next chain command carries it.
        for (const auto& s : steps)
            dev->planes[p]
                .comStep.at(static_cast<std::size_t>(s.first.chain))
                .at(static_cast<std::size_t>(s.first.ic)) = static_cast<double>(s.second);
        linkhub::Reply r;
        if (board == 0) {
            // The all-boards command carries the A/B index of the polarisation asked for (2 for
            // both planes), each plane with its own step.
            r = sendCellEntry("_setAllCom",
                              joinFields({Field::of(static_cast<int>(ic)),
                                          Field::of(abValue(polar)), Field::of(step)}));
            if (RetPtr f =
                    refused(r, "Set all boards common gain: " + gainText, RetCode::ERROR_CMD))
                return f;
        } else {
            // The single-board command carries the board's 0-based index, the IC mode, the plane's
            // A/B value and the step.
            r = sendCellEntry("_setIcComGain",
                              joinFields({Field::of(board - 1), Field::of(static_cast<int>(ic)),
                                          Field::of(abValue(plane)), Field::of(step)}));
            if (RetPtr f = refused(r, fmt::format("Set board: {} common gain: {}", board, gainText),
                                   RetCode::ERROR_CMD))
                return f;
        }
        if (board != 0)
            logger().debug("[%s_%s] Set board: %d common gain step: %d", modeName(mode),
                           arraybase::kPlaneNames[p], board, step);
        // With two planes, the result is the second plane's reply; a refusal on the first plane
        // returns earlier.
        last = r.toRet();
    }
    return last;
}

RetPtr QuinselCell::setAllGainPhase(int) {
    icOfCell(cellMode());
    return okRet();
}

// ---- polarisation synthesis ---------------------------------------------------------------------

RetPtr QuinselCell::setPolarSynthesis(const Field& deltaPhase) {
    // floorMod keeps the result in 0 up to 360, so -90 gives 270 and 450 gives 90; reals work
    // alike, so -0.5 gives 359.5.
    deltaPolarPhase = deltaPhase.isInt
                          ? Field::of(support::floorMod(deltaPhase.i, std::int64_t{360}))
                          : Field::real(support::floorMod(deltaPhase.d, 360.0));
    // A phase reduced into 0..359 (one that is not a number or infinite, no integer, as it is).
    const double shown = deltaPolarPhase.value();
    std::string line =
        "Set polarization synthesis to " +
        (std::isfinite(shown) ? fmt::format("{:03d}", static_cast<std::int64_t>(shown))
                              : support::floatRepr(shown));
    RetPtr name = getPolarSynthesisName();
    // The name is added only when the phase matches a POLAR_SYNTHESIS member.
    if (name->RetData.isEnum()) line += " -> " + support::str(name->RetData);
    logger().info("%s", line);
    return okRet();
}

RetPtr QuinselCell::getPolarSynthesis() const {
    // The phase comes back as an integer or a real, the same kind it was stored as.
    return okRet(deltaPolarPhase.isInt ? Value(deltaPolarPhase.i) : Value(deltaPolarPhase.d));
}

RetPtr QuinselCell::getPolarSynthesisName() const {
    const support::EnumInfo& info = support::infoOf<qrnpublic::POLAR_SYNTHESIS>();
    // Each member's value is compared numerically with the phase, and the first equal one is the
    // answer; when none matches, the answer is the text "Unknown".
    for (const auto& [name, value] : info.members)
        if (static_cast<double>(value) == deltaPolarPhase.value())
            return okRet(Value(static_cast<qrnpublic::POLAR_SYNTHESIS>(value)));
    return okRet(Value("Unknown"));
}

// ---- device control
// -------------------------------------------------------------------------------

RetPtr QuinselCell::setDeviceControl(ICMode mode, std::int64_t beamId,
                                     std::vector<ModeConfig>* refs) {
    return deviceControl(mode, beamId, refs, nullptr);
}

RetPtr QuinselCell::setDeviceControlRead(ICMode mode, std::int64_t beamId, const RefsReader& read) {
    return deviceControl(mode, beamId, nullptr, read);
}

RetPtr QuinselCell::deviceControl(ICMode mode, std::int64_t beamId,
                                  const std::vector<ModeConfig>* refs, const RefsReader& read) {
    arraybase::tagged("DevCtrl");
    // The function name is looked up only when a message or log needs it.
    const auto name = [] { return commonkit::Utils::funcNameOr("_setDeviceControl"); };
    try {
        // A missing table or kit, or a kit that gives no record, raises here and ends up in the
        // catch below.
        if (!cali) throw AttributeError("'NoneType' object has no attribute '_CaliTable'");
        if (!kit) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
        const Value table = cali->caliTable();
        RetPtr kr = kit->kitRecord();
        if (!kr->ok()) throw KeyError("no antenna kit selected");
        const Value kitRec = kr->RetData.resolved();
        ModeConfig* store = devConfig.mode(mode);
        if (!store) throw KeyError(std::string("'") + nameOf(mode) + "'");
        std::vector<ModeConfig> own;
        // A reader fills the local list, which then takes the place of any refs.
        if (read) {
            read(own);
            refs = &own;
        }
        const std::vector<ModeConfig>* list = refs;
        if (!refs) {
            // With no refs, only beam 0 is allowed, and it uses the user config of the mode.
            if (beamId != 0) throw TypeError("'NoneType' object is not iterable");
            const ModeConfig* ui = uiConfig.mode(mode);
            if (!ui) throw KeyError(std::string("'") + nameOf(mode) + "'");
            own.push_back(*ui);
            list = &own;
        }
        const std::string mn = nameOf(mode);
        const bool dbg = debugOn();
        RetPtr ret;
        // Per-channel buffers, sized to the channels of one IC, are reused for every IC.
        std::vector<double> totals(layout.channelsPerIc()), gains(totals.size());
        IcSteps steps;
        for (int c = 0; c < layout.chainCount(); ++c) {
            const auto cc = static_cast<std::size_t>(c);
            std::vector<ModeConfig> devs;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const ModeConfig& u = (*list)[i];
                // Each device config starts as a copy of the stored one, so any field not written
                // below keeps its stored value.
                ModeConfig d = *store;
                for (std::size_t p = 0; p < 2; ++p) {
                    const char* plane = arraybase::kPlaneNames[p];
                    const Value& dr = at(at(at(table, "DR"), mn), plane);
                    const Value& kitOff = at(at(kitRec, "OFFSET_" + mn), plane);
                    const arraybase::PlaneConfig& up = u.planes.at(p);
                    for (int k = 0; k < layout.icsOnChain(c); ++k) {
                        const auto kk = static_cast<std::size_t>(k);
                        // IC k of a chain takes the table of board k + 1.
                        const Value& bt =
                            at(at(at(table, "BOARD_" + std::to_string(k + 1)), mn), plane);
                        const Value& offs = at(bt, "OFFSET");
                        const Value& comdr = at(bt, "COMDR");
                        IcCalibration cal{numberAt(dr, 0), numberAt(dr, 1), numberAt(comdr, 0),
                                          numberAt(comdr, 1), at(bt, "ELEDR").asFloat()};
                        if (dbg)
                            logger().debug("%s-cfg%d: %s-%s c%d/ic%d", name(), i, mn, plane, c, k);
                        for (std::size_t h = 0; h < totals.size(); ++h) {
                            // The total phase adds the user phase, the kit offset and the board
                            // offset. The kit offsets run across all ICs, so with 4 channels IC 1,
                            // channel 2 uses kit index 6.
                            totals[h] = up.phase.at(cc).at(kk).at(h) +
                                        numberAt(kitOff, kk * totals.size() + h) +
                                        numberAt(offs, h);
                            gains[h] = up.gain.at(cc).at(kk).at(h);
                        }
                        int bad = 0;
                        // The conversion fills steps for the IC and, for an element-step refusal,
                        // sets bad to the channel at fault.
                        const IcRefusal why = convertIc(totals, gains, cal, steps, &bad);
                        if (dbg) {
                            for (std::size_t h = 0; h < totals.size(); ++h)
                                logger().debug("%d: Phase deg/step = %s/%s", h,
                                               fmt::format("{:>6.1f}", steps.phaseDeg[h]),
                                               fmt::format("{:>2d}", steps.phase[h]));
                            logger().debug("gain range {%s ~ %s} between DR: %s",
                                           support::formatFixed(steps.low, 1),
                                           support::formatFixed(steps.high, 1), support::repr(dr));
                        }
                        const std::string span = "{" + support::formatFixed(steps.low, 1) + " ~ " +
                                                 support::formatFixed(steps.high, 1) + "}";
                        switch (why) {
                            case IcRefusal::Range:
                                return refuse(RetCode::ERROR_BF_BEAM,
                                              "[" + name() + "] Invalid gain range " + span +
                                                  " between DR: " + support::repr(dr));
                            case IcRefusal::Spread:
                                return refuse(RetCode::ERROR_BF_BEAM,
                                              name() + ": Invalid gain range " + span +
                                                  " due to exceed the eleDR: " +
                                                  support::formatFixed(cal.eleDr, 6));
                            case IcRefusal::ComStep:
                                return refuse(RetCode::ERROR_BF_BEAM,
                                              name() + ": Invalid com step");
                            default:
                                break;
                        }
                        if (dbg) {
                            logger().debug("Com gain/step = %s/%d",
                                           support::formatFixed(steps.com, 1), steps.comStep);
                            // For an element-step refusal, only the channels up to the one at
                            // fault are logged.
                            const std::size_t upto = why == IcRefusal::ElementStep
                                                         ? static_cast<std::size_t>(bad) + 1
                                                         : totals.size();
                            for (std::size_t h = 0; h < upto; ++h)
                                logger().debug("%d: Element gain/step = %s/%d", h,
                                               support::formatFixed(steps.elementGain[h], 1),
                                               steps.element[h]);
                        }
                        if (why == IcRefusal::ElementStep)
                            return refuse(
                                RetCode::ERROR_BF_BEAM,
                                name() + ": Invalid element step: " +
                                    std::to_string(steps.element[static_cast<std::size_t>(bad)]));
                        arraybase::PlaneConfig& dp = d.planes.at(p);
                        for (std::size_t h = 0; h < totals.size(); ++h) {
                            // Disable flags come straight from the user config; gains, phases and
                            // the common step come from the conversion.
                            dp.disable.at(cc).at(kk).at(h) = up.disable.at(cc).at(kk).at(h);
                            dp.gain.at(cc).at(kk).at(h) = static_cast<double>(steps.element[h]);
                            dp.phase.at(cc).at(kk).at(h) = static_cast<double>(steps.phase[h]);
                        }
                        dp.comStep.at(cc).at(kk) = static_cast<double>(steps.comStep);
                    }
                }
                devs.push_back(std::move(d));
            }
            std::vector<const ModeConfig*> ptrs;
            for (const ModeConfig& d : devs) ptrs.push_back(&d);
            // One chain command is sent per chain, carrying every config built for that chain.
            ret = setChainConfig(mode, c, beamId, ptrs, dbg);
            if (!ret->ok()) {
                logger().error("%s: chain_%d failed", name(), c);
                return ret;
            }
            // Only beam 0 updates the store, after each chain succeeds, so a later chain's failure
            // leaves the earlier chains' update in place.
            if (beamId == 0 && !devs.empty()) *store = devs.front();
        }
        // A layout with no chains sends nothing, and that is turned into an exception.
        if (!ret) throw std::out_of_range("no chain to configure");
        return ret;
    } catch (const std::exception& e) {
        // Exceptions that mustPassThrough selects are rethrown; every other one becomes
        // ERROR_BF_BEAM.
        if (quelvor::qrndev::calibstore::mustPassThrough(e)) throw;
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR_BF_BEAM, "Unknown exception at " + name());
    }
}

}  // namespace quelvor::quadpanel
