// The table managers of a Strell object as the device core sees them: the calibration manager,
// the antenna-kit store and the beam-pattern store are Python-visible objects of the calibstore
// module (or a script's own objects with the same operations), held in _cali_mgt, _aakit_mgt
// and _beam_mgt and reached through their Python operations, so a manager replaced by a script
// is the one used.
#include "qrndev/arraybase_tables.h"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <charconv>
#include <cmath>

#include "qrndev/calibstore/beam_table.h"
#include "support/coerce.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace ab = arraybase;
using commonkit::RetPtr;
using qrnpublic::RetCode;
using support::Value;

namespace {

RetPtr asRet(nb::handle h) {
    RetPtr r;
    if (!nb::try_cast(h, r) || !r)
        throw TypeError("a table manager gave no RetType: " + typeName(h));
    return r;
}

nb::object rfMember(ab::ICMode m) {
    return toPython(Value(m == ab::ICMode::RX ? qrnpublic::RFMode::RX : qrnpublic::RFMode::TX));
}

std::pair<double, double> pairOf(nb::handle h) {
    nb::sequence s = nb::borrow<nb::sequence>(h);
    return {nb::cast<double>(s[0]), nb::cast<double>(s[1])};
}

std::int64_t stepOf(nb::handle name) {
    std::string s = nb::cast<std::string>(nb::str(name));
    if (s.rfind("COM_", 0) != 0) throw ValueError("not a common step name: " + s);
    return std::stoll(s.substr(4));
}

}  // namespace

// ---- calibration ----------------------------------------------------------------------------

// The manager is handed the device's `_freq` attribute (what a script sees), not the core's copy.
RetPtr PyCalibration::parse(double /*freq*/) {
    return asRet(mgr.attr("parse")(owner.attr("_freq"), nb::arg("exportToJson") = false));
}

ab::TcConfig PyCalibration::tcConfig() {
    ab::TcConfig tc;
    for (nb::handle c : mgr.attr("_getTC")()) {
        auto& chain = tc.emplace_back();
        for (nb::handle ic : c) {
            ab::TcValues v{};
            std::size_t k = 0;
            for (nb::handle x : ic)
                if (k < 4) v[k++] = nb::cast<std::int64_t>(x);
            chain.push_back(v);
        }
    }
    return tc;
}

// A polarised device's look-ups give a map from plane name to the value: the plane's entry. A
// value that is no map holds for every plane.
nb::object planeEntry(nb::object value, std::string_view plane) {
    if (plane.empty() || !nb::isinstance<nb::dict>(value)) return value;
    return value[nb::str(plane.data(), plane.size())];
}

std::optional<std::pair<double, double>> PyCalibration::dynamicRange(ab::ICMode mode,
                                                                     std::string_view plane) {
    RetPtr r = asRet(mgr.attr("getDR")());
    nb::object data = toPython(r->RetData);
    const char* name = mode == ab::ICMode::RX ? "RX" : "TX";
    if (!nb::isinstance<nb::dict>(data) || !data.attr("__contains__")(name)) return std::nullopt;
    nb::object range = data[name];
    if (plane.empty() && nb::isinstance<nb::dict>(range)) return std::nullopt;  // per plane
    if (!plane.empty() && nb::isinstance<nb::dict>(range)) {
        nb::str key(plane.data(), plane.size());
        if (!range.attr("__contains__")(key)) return std::nullopt;
        range = range[key];
    }
    return pairOf(range);
}

std::pair<double, double> PyCalibration::boardComDR(ab::ICMode mode, int boardIdx,
                                                    std::string_view plane) {
    return pairOf(planeEntry(mgr.attr("_getBoardCOMDR")(rfMember(mode), boardIdx), plane));
}

double PyCalibration::boardEleDR(ab::ICMode mode, int boardIdx, std::string_view plane) {
    return nb::cast<double>(
        planeEntry(mgr.attr("_getBoardELEDR")(rfMember(mode), boardIdx), plane));
}

RetPtr PyCalibration::frequencyList() {
    // The device's own operation when it has one (a family may replace it), else the manager's.
    if (nb::hasattr(owner, "getFrequencyList")) return asRet(owner.attr("getFrequencyList")());
    return asRet(mgr.attr("getFrequencyList")());
}

void PyCalibration::boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                                 std::vector<std::vector<double>>& out) {
    nb::list b;
    for (int x : boards) b.append(x);
    nb::object table = mgr.attr("_getBoardsOffset")(b, nb::str(mode.data(), mode.size()), chip);
    if (!nb::isinstance<nb::list>(table))
        throw TypeError("no phase-offset table from the calibration manager");
    out.clear();
    for (nb::handle row : table) {
        auto& r = out.emplace_back();
        for (nb::handle v : row) r.push_back(nb::cast<double>(v));
    }
}

void PyCalibration::searchComStepDR(int board, std::string_view mode, double lo, double hi,
                                    std::vector<std::int64_t>& out) {
    out.clear();
    for (nb::handle n :
         mgr.attr("_searchComStepDR")(board, nb::str(mode.data(), mode.size()), lo, hi))
        out.push_back(stepOf(n));
}

void PyCalibration::comData(std::string_view mode, int firstBoard, int chip,
                            std::span<const int> channels,
                            const std::vector<std::vector<double>>& gains,
                            const std::vector<std::vector<double>>& phases,
                            const std::vector<std::vector<std::int64_t>>& comList,
                            std::vector<std::vector<ab::ComCandidate>>& out) {
    if (firstBoard != 1)
        throw std::out_of_range("the calibration manager numbers boards from the first chain");
    nb::list ch, g, p, coms;
    for (int c : channels) ch.append(c);
    for (const auto& ic : gains) {
        nb::list l;
        for (double v : ic) l.append(v);
        g.append(l);
    }
    for (const auto& ic : phases) {
        nb::list l;
        for (double v : ic) l.append(static_cast<std::int64_t>(v));
        p.append(l);
    }
    for (const auto& ic : comList) {
        nb::list l;
        for (std::int64_t s : ic) l.append(nb::str(("COM_" + std::to_string(s)).c_str()));
        coms.append(l);
    }
    nb::object data = mgr.attr("_getComData")(
        nb::str(mode.data(), mode.size()), nb::arg("board") = gains.size(), nb::arg("chip") = chip,
        nb::arg("channel") = ch, nb::arg("gain") = g, nb::arg("phase") = p,
        nb::arg("com_list") = coms);
    out.clear();
    for (nb::handle board : data) {
        auto& cands = out.emplace_back();
        for (nb::handle name : board) {
            ab::ComCandidate cand{stepOf(name), {}};
            for (nb::handle e : board[name]) {
                if (e.is_none()) {
                    cand.entries.emplace_back();
                    continue;
                }
                nb::sequence s = nb::borrow<nb::sequence>(e);
                cand.entries.push_back(
                    ab::ElementEntry{nb::cast<std::int64_t>(s[0]), nb::cast<std::int64_t>(s[1]),
                                     nb::cast<double>(s[2]), nb::cast<double>(s[3])});
            }
            cands.push_back(std::move(cand));
        }
    }
}

// ---- antenna kits ---------------------------------------------------------------------------

RetPtr PyKit::selectedKit(ab::KitInfo& out) {
    RetPtr r = asRet(mgr.attr("getAAKitInfo")());
    if (!r->ok()) return r;
    nb::object info = toPython(r->RetData);
    const auto spacing = pairOf(info["SPACING"]);
    const auto steering = pairOf(info["STEERING_H"]);
    out.dx = spacing.first;
    out.dy = spacing.second;
    out.steeringLow = steering.first;
    out.steeringHigh = steering.second;
    out.offsetTx.clear();
    out.offsetRx.clear();
    for (nb::handle v : info["OFFSET_TX"]) out.offsetTx.push_back(nb::cast<double>(v));
    for (nb::handle v : info["OFFSET_RX"]) out.offsetRx.push_back(nb::cast<double>(v));
    return r;
}

RetPtr PyKit::parse() {
    return asRet(mgr.attr("parse")());
}

RetPtr PyKit::select(const std::string& name) {
    return asRet(mgr.attr("_selectAAKit")(name));
}

// ---- stored beams ---------------------------------------------------------------------------

namespace {

// The entry `key` of a record's map; `holder` keeps a map that had to be materialised, so the
// reference stays valid (records are read in place, not copied). Records keep their entries in
// the order the store writes them, so the entry at `hint` is tried first; text keys are
// compared as text, any other key as Python would.
const Value& field(const Value& map, std::string_view key, Value& holder, std::size_t hint = 0) {
    const Value* m = &map;
    if (map.isObject()) {
        holder = map.resolved();
        m = &holder;
    }
    const auto& items = m->asMap().items;
    const auto matches = [&](const Value& k) {
        return k.isText() ? k.asText() == key : k == Value(std::string(key));
    };
    if (hint < items.size() && matches(items[hint].key)) return items[hint].value;
    for (const auto& item : items)
        if (matches(item.key)) return item.value;
    throw KeyError("'" + std::string(key) + "'");
}

// A number of a record; a value the record keeps as a Python object is read through Python.
double number(const Value& v) {
    if (v.isInteger() || v.isFloat() || v.isBool()) return v.asFloat();
    return nb::cast<double>(nb::float_(toPython(v)));
}

// A stored record as the device core reads it (the library's own store, read without the
// interpreter).
void storedBeam(const Value& rec, int boards, int channels, ab::StoredBeam& out) {
    Value h1, h2, h3;
    out.steered = static_cast<std::int64_t>(number(field(rec, "beam_type", h1, 1))) ==
                  static_cast<std::int64_t>(qrnpublic::BeamType::BEAM);
    out.commonDb.clear();
    if (out.steered) {
        out.channels.clear();
        const Value& cfg = field(rec, "beam_config", h1, 2);
        out.db = number(field(cfg, "db", h2, 0));
        out.theta = number(field(cfg, "theta", h2, 1));
        out.phi = number(field(cfg, "phi", h2, 2));
        return;
    }
    out.db = out.theta = out.phi = 0;
    out.channels.resize(static_cast<std::size_t>(std::max(boards, 0)));
    const Value& cfg = field(rec, "channel_config", h1, 2);
    // "board_<n>" and "channel_<m>" written into small buffers: no text is built per field.
    char boardKey[32] = "board_";
    char channelKey[32] = "channel_";
    const auto numbered = [](char* buf, std::size_t prefix, int n) {
        char* end = std::to_chars(buf + prefix, buf + 31, n).ptr;
        return std::string_view(buf, static_cast<std::size_t>(end - buf));
    };
    for (int n = 1; n <= boards; ++n) {
        const std::string_view key = numbered(boardKey, 6, n);
        const Value& board = field(cfg, key, h2, static_cast<std::size_t>(n - 1));
        const Value& com = field(board, "common_db", h3, 0);
        out.commonDb.push_back(com.isNone() ? std::nullopt : std::optional<double>(number(com)));
        auto& list = out.channels[static_cast<std::size_t>(n - 1)];
        list.clear();
        for (int m = 1; m <= channels; ++m) {
            const Value& c =
                field(board, numbered(channelKey, 8, m), h3, static_cast<std::size_t>(m));
            Value h5;
            list.push_back({number(field(c, "sw", h5, 0)), number(field(c, "db", h5, 1)),
                            number(field(c, "deg", h5, 2))});
        }
    }
}

}  // namespace

RetPtr PyBeams::beam(qrnpublic::RFMode mode, std::int64_t beamId, ab::StoredBeam& out) {
    calibstore::BeamPatternTableManager* native = nullptr;
    if (nb::try_cast(mgr, native) && native) {
        RetPtr err;
        const Value* rec = native->peekBeamPattern(mode, beamId, err);
        if (!rec) return err;
        const auto& dev = nb::cast<const ab::Strell&>(owner);
        storedBeam(*rec, dev.layout.numBoard, dev.layout.chPerIc, out);
        return commonkit::okRet();
    }
    RetPtr r = asRet(mgr.attr("getBeamPattern")(toPython(Value(mode)), beamId));
    if (!r->ok()) return r;
    nb::object b = toPython(r->RetData);
    const auto type = nb::cast<std::int64_t>(nb::int_(b["beam_type"]));
    out = {};
    out.steered = type == static_cast<std::int64_t>(qrnpublic::BeamType::BEAM);
    if (out.steered) {
        nb::object cfg = b["beam_config"];
        out.db = nb::cast<double>(cfg["db"]);
        out.theta = nb::cast<double>(cfg["theta"]);
        out.phi = nb::cast<double>(cfg["phi"]);
        return r;
    }
    nb::object cfg = b["channel_config"];
    const int boards = nb::cast<int>(owner.attr("_num_board"));
    const int chs = nb::cast<int>(owner.attr("_num_channel_per_ic"));
    for (int n = 1; n <= boards; ++n) {
        nb::object board = cfg[nb::str(("board_" + std::to_string(n)).c_str())];
        nb::object com = board["common_db"];
        out.commonDb.push_back(com.is_none() ? std::nullopt
                                             : std::optional<double>(nb::cast<double>(com)));
        auto& list = out.channels.emplace_back();
        for (int m = 1; m <= chs; ++m) {
            nb::object c = board[nb::str(("channel_" + std::to_string(m)).c_str())];
            list.push_back(
                {nb::cast<double>(c["sw"]), nb::cast<double>(c["db"]), nb::cast<double>(c["deg"])});
        }
    }
    return r;
}

void PyBeams::updateFreq() {
    nb::object cali = owner.attr("_cali_mgt");
    const auto data = [&](const char* op) {
        return cali.is_none() ? nb::object(nb::none()) : toPython(asRet(cali.attr(op)())->RetData);
    };
    mgr.attr("_updateFreq")(owner.attr("_freq"), data("getDR"), data("getCOMDR"), data("getELEDR"));
}

void PyBeams::updateAAKit(const std::string& kitName) {
    mgr.attr("_updateAAKit")(kitName);
}

RetPtr PyBeams::load(const std::string& kitName) {
    return asRet(mgr.attr("_load")(owner.attr("_freq"), kitName));
}

RetPtr PyBeams::save() {
    return asRet(mgr.attr("_saveToBeamTableFile")());
}

}  // namespace quelvor::bindings
