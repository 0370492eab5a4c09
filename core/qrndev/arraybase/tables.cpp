// The library's table managers behind the device core's provider interfaces (see tables.h).
#include "qrndev/arraybase/tables.h"

#include <charconv>
#include <cmath>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::okRet;
using support::List;
using support::Map;

namespace {

// Hook set by setHostTableError; while it is null, tableError gives nullptr for any exception that
// is not a table-database error.
HostTableError g_hostTableError = nullptr;
// Both function pointers start null, and kitSynced skips whichever one is unset.
KitTableSync g_kitSync;

// A number the tables hold: an int, a float, a truth value, or an object standing for one.
double numberOf(const Value& v) {
    // The kinds a stored table holds, read straight from the storage.
    if (const double* d = std::get_if<double>(&v.storage())) return *d;
    // Integers are read straight from storage and widened to double, so magnitudes above 2**53
    // lose their low bits.
    if (const std::int64_t* n = std::get_if<std::int64_t>(&v.storage()))
        return static_cast<double>(*n);
    // Kinds that report integer, float or truth value go through asFloat; failing that, the
    // resolved form is tried, and the TypeError names the original value's type rather than the
    // resolved one.
    if (v.isInteger() || v.isFloat() || v.isBool()) return v.asFloat();
    const Value plain = v.resolved();
    if (plain.isInteger() || plain.isFloat() || plain.isBool()) return plain.asFloat();
    throw TypeError("must be real number, not " + v.typeName());
}

// Linear scan that compares only text keys, so the first matching item wins when a key repeats. A
// non-map gives nullptr rather than throwing, and the pointer refers into `map`'s storage, so it
// lives only as long as `map`.
const Value* entry(const Value& map, std::string_view key) {
    if (!map.isMap()) return nullptr;
    for (const support::MapItem& item : map.asMap().items)
        if (item.key.isText() && item.key.asText() == key) return &item.value;
    return nullptr;
}

// Same look-up as entry, but a missing key raises KeyError with the key in quotes, e.g. 'SPACING'.
const Value& required(const Value& map, std::string_view key) {
    const Value* v = entry(map, key);
    if (!v) throw KeyError("'" + std::string(key) + "'");
    return *v;
}

// Only the first two elements are read and any further ones are ignored: [1, 2.5, 9] gives (1.0,
// 2.5). A non-sequence raises TypeError and a shorter sequence raises IndexError.
std::pair<double, double> pairOf(const Value& v) {
    const Value plain = v.resolved();
    const std::vector<Value>* seq = plain.sequence();
    if (!seq) throw TypeError("'" + plain.typeName() + "' object is not subscriptable");
    if (seq->size() < 2) throw IndexError("list index out of range");
    return {numberOf((*seq)[0]), numberOf((*seq)[1])};
}

// A polarised device's look-ups give a map from plane name to the value: the plane's entry. A
// value that is no map holds for every plane.
Value planeEntry(const Value& value, std::string_view plane) {
    // Resolved first so that an object standing for a map is treated as a map.
    const Value plain = value.resolved();
    if (plane.empty() || !plain.isMap()) return plain;
    return required(plain, plane);
}

// The RFMode value of the IC mode's side, as the manager's board look-ups take it.
std::int64_t rfModeValue(ICMode mode) {
    // RX maps to RFMode::RX and every other IC mode maps to RFMode::TX.
    return static_cast<std::int64_t>(mode == ICMode::RX ? RFMode::RX : RFMode::TX);
}

// A member of a stored record. Records keep their members in the order the store writes them,
// so the member at `hint` is tried first.
const Value& field(const Value& map, std::string_view key, Value& holder, std::size_t hint = 0) {
    // A plain map whose member at the hint has the key: the common case, without the general
    // look-up's checks.
    if (const support::Map* plain = std::get_if<support::Map>(&map.storage());
        plain && hint < plain->items.size()) {
        // The fast path needs both plain Map storage and a key held directly as std::string;
        // anything else falls through to the general look-up below.
        const support::MapItem& item = plain->items[hint];
        if (const std::string* k = std::get_if<std::string>(&item.key.storage()); k && *k == key)
            return item.value;
    }
    // An object is resolved into the caller's `holder`, and the returned reference then points
    // into `holder`. The caller must keep `holder` alive and must not reuse it until it is done
    // with that reference.
    const Value* m = &map;
    if (map.isObject()) {
        holder = map.resolved();
        m = &holder;
    }
    if (!m->isMap()) throw TypeError("'" + m->typeName() + "' object is not subscriptable");
    const auto& items = m->asMap().items;
    // Text keys are compared as text; any other key is compared by Value equality against a text
    // Value of `key`.
    const auto matches = [&](const Value& k) {
        return k.isText() ? k.asText() == key : k == Value(std::string(key));
    };
    // The hint is tried again here because the fast path may have been skipped, for example for an
    // object or a non-plain key. After that comes a full scan, and a key missing from the whole
    // scan raises KeyError.
    if (hint < items.size() && matches(items[hint].key)) return items[hint].value;
    for (const auto& item : items)
        if (matches(item.key)) return item.value;
    throw KeyError("'" + std::string(key) + "'");
}

// Pulls before `f` and pushes after it, whether `f` returns or throws, so a script-held kit table
// sees every change; an exception is rethrown after the push. The return type is the one `f`
// returns.
template <class F>
auto kitSynced(qrndev::calibstore::AAKitTableManager& m, F&& f) {
    if (g_kitSync.pull) g_kitSync.pull(m);
    try {
        auto r = f();
        if (g_kitSync.push) g_kitSync.push(m);
        return r;
    } catch (...) {
        if (g_kitSync.push) g_kitSync.push(m);
        throw;
    }
}

}  // namespace

// Default for providers without a calibration table; ManagedCalibration overrides it.
Value CalibrationProvider::caliTable() {
    throw AttributeError("the calibration manager has no attribute '_CaliTable'");
}

// Default for kit providers that cannot define kits; ManagedKit overrides both this and kitRecord.
RetPtr KitProvider::defineKit(const KitDefinition&) {
    throw AttributeError("the kit manager has no attribute 'setAAKitInfo'");
}

RetPtr KitProvider::kitRecord() {
    throw AttributeError("the kit manager has no attribute 'getAAKitInfo'");
}

void setHostTableError(HostTableError hook) {
    g_hostTableError = hook;
}

void setKitTableSync(KitTableSync sync) {
    g_kitSync = sync;
}

// A table-database error carries its own result. Any other exception goes to the host hook when
// one is installed, else the result is nullptr.
RetPtr Strell::tableError(const std::exception& e) const {
    if (const auto* db = dynamic_cast<const qrndev::calibstore::TableDbError*>(&e))
        return db->ret();
    return g_hostTableError ? g_hostTableError(e) : nullptr;
}

// ---- calibration ----------------------------------------------------------------------------

std::string commonStepName(std::int64_t step) {
    // For example, step 7 gives "COM_7".
    return "COM_" + std::to_string(step);
}

std::int64_t commonStepOf(const Value& name) {
    const std::string s = name.isText() ? name.asText() : support::str(name);
    // The step is the integer of the name with "COM_" removed, read as int() reads it (white
    // space, a sign, underscores between digits); a step beyond 64 bits is no step of a device.
    std::string rest;
    // Every occurrence of "COM_" is dropped, not only a leading one, and text without it passes
    // through unchanged: "COM_12" and "12" both give 12.
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 4, "COM_") == 0) {
            i += 4;
        } else {
            rest += s[i++];
        }
    }
    // Anything pyIntOf returns that is not of Int kind is refused with ValueError naming the
    // original text.
    const Value step = support::pyIntOf(Value(std::move(rest)));
    if (step.kind() != support::Kind::Int) throw ValueError("not a common step name: " + s);
    return step.asInt();
}

ComDataArgs comDataArgs(int firstBoard, std::span<const int> channels,
                        const std::vector<std::vector<double>>& gains,
                        const std::vector<std::vector<double>>& phases,
                        const std::vector<std::vector<std::int64_t>>& comList) {
    // Checked before any conversion, so no lists are built for a refused call.
    if (firstBoard != 1)
        throw std::out_of_range("the calibration manager numbers boards from the first chain");
    ComDataArgs a;
    for (int c : channels) a.channels.emplace_back(static_cast<std::int64_t>(c));
    for (const auto& ic : gains) {
        List l;
        for (double v : ic) l.emplace_back(v);
        a.gains.emplace_back(std::move(l));
    }
    for (const auto& ic : phases) {
        List l;
        // Truncated toward zero, e.g. -12.7 gives -12 and 3.9 gives 3.
        for (double v : ic) l.emplace_back(support::pyTruncToInt(v));
        a.phases.emplace_back(std::move(l));
    }
    for (const auto& ic : comList) {
        List l;
        for (std::int64_t s : ic) l.emplace_back(commonStepName(s));
        a.comList.emplace_back(std::move(l));
    }
    return a;
}

RetPtr ManagedCalibration::parse(const Value& freq) {
    return mgr_->parse(freq, nullptr, false);
}

TcConfig ManagedCalibration::tcConfig() {
    TcConfig tc;
    // The table is a sequence of chains, each a sequence of ICs, each a sequence of values; a
    // level that is not a sequence raises TypeError.
    const Value all = mgr_->getTC().resolved();
    const std::vector<Value>* chains = all.sequence();
    if (!chains) throw TypeError("no TC table from the calibration manager");
    for (const Value& c : *chains) {
        auto& chain = tc.emplace_back();
        const Value ics = c.resolved();
        if (!ics.sequence()) throw TypeError("no TC list of a chain");
        for (const Value& ic : *ics.sequence()) {
            // Zero-initialised, so an IC with fewer values than TcValues holds keeps zeros in the
            // rest, and values beyond its size are dropped by the bound below.
            TcValues v{};
            const Value values = ic.resolved();
            if (!values.sequence()) throw TypeError("no TC values of an IC");
            std::size_t k = 0;
            for (const Value& x : *values.sequence())
                if (k < v.size()) v[k++] = x.resolved().asInt();
            chain.push_back(v);
        }
    }
    return tc;
}

Value ManagedCalibration::tcTable() {
    return mgr_->getTC().resolved();
}

std::optional<std::pair<double, double>> ManagedCalibration::dynamicRange(ICMode mode,
                                                                          std::string_view plane) {
    const Value data = mgr_->getDR()->RetData.resolved();
    // The manager's dynamic-range map is keyed "RX" or "TX". A missing side, a per-plane range
    // asked for with no plane, or a missing plane all give nullopt rather than an error.
    const Value* found = entry(data, mode == ICMode::RX ? "RX" : "TX");
    if (!found) return std::nullopt;
    Value range = found->resolved();
    if (range.isMap()) {
        if (plane.empty()) return std::nullopt;  // per plane
        const Value* p = entry(range, plane);
        if (!p) return std::nullopt;
        range = p->resolved();
    }
    return pairOf(range);
}

std::pair<double, double> ManagedCalibration::boardComDR(ICMode mode, int boardIdx,
                                                         std::string_view plane) {
    return pairOf(planeEntry(mgr_->getBoardCOMDR(rfModeValue(mode), boardIdx), plane));
}

std::vector<std::pair<double, double>> ManagedCalibration::boardComDRPlanes(
    ICMode mode, int boardIdx, std::span<const std::string_view> planes) {
    // One look-up serves every requested plane, and the output follows the order of `planes`.
    const Value ranges = mgr_->getBoardCOMDR(rfModeValue(mode), boardIdx);
    std::vector<std::pair<double, double>> out;
    for (std::string_view p : planes) out.push_back(pairOf(planeEntry(ranges, p)));
    return out;
}

double ManagedCalibration::boardEleDR(ICMode mode, int boardIdx, std::string_view plane) {
    // A polarised board gives its element range per plane; a plain number holds for every plane.
    return numberOf(planeEntry(mgr_->getBoardELEDR(rfModeValue(mode), boardIdx), plane));
}

RetPtr ManagedCalibration::frequencyList() {
    return mgr_->getFrequencyList(false);
}

Value ManagedCalibration::caliTable() {
    return mgr_->caliTable().toValue();
}

BeamRanges ManagedCalibration::beamRanges() {
    BeamRanges r;
    // The raw RetData of the three look-ups is handed on unresolved, in the shape
    // ManagedBeams::updateFreq passes back to the beam manager.
    r.dr = mgr_->getDR()->RetData;
    r.comDr = mgr_->getCOMDR()->RetData;
    r.eleDr = mgr_->getELEDR()->RetData;
    return r;
}

void ManagedCalibration::boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                                      std::vector<std::vector<double>>& out) {
    List b;
    for (int x : boards) b.emplace_back(static_cast<std::int64_t>(x));
    const Value table =
        mgr_->getBoardsOffset(b, std::string(mode), Value(static_cast<std::int64_t>(chip)));
    // A table-database failure comes back as its result instead of a table.
    if (!table.isList()) throw TypeError("no phase-offset table from the calibration manager");
    // `out` is cleared only once the table is known to be a list, so a failed look-up leaves it
    // untouched; a bad row further on leaves it partly filled.
    out.clear();
    for (const Value& row : table.asList()) {
        auto& r = out.emplace_back();
        const Value values = row.resolved();
        if (!values.sequence()) throw TypeError("no phase offsets of a board");
        for (const Value& v : *values.sequence()) r.push_back(numberOf(v));
    }
}

void ManagedCalibration::searchComStepDR(int board, std::string_view mode, double lo, double hi,
                                         std::vector<std::int64_t>& out) {
    // Cleared first; a name that commonStepOf refuses throws with the steps read so far already in
    // `out`.
    out.clear();
    for (const Value& name : mgr_->searchComStepDR(board, std::string(mode), lo, hi))
        out.push_back(commonStepOf(name));
}

void ManagedCalibration::comData(std::string_view mode, int firstBoard, int chip,
                                 std::span<const int> channels,
                                 const std::vector<std::vector<double>>& gains,
                                 const std::vector<std::vector<double>>& phases,
                                 const std::vector<std::vector<std::int64_t>>& comList,
                                 std::vector<std::vector<ComCandidate>>& out) {
    const ComDataArgs args = comDataArgs(firstBoard, channels, gains, phases, comList);
    // The count passed is the number of per-IC gain lists. comDataArgs has already refused a first
    // board other than 1, so the manager is never called in that case.
    const List data = mgr_->getComData(std::string(mode), static_cast<std::int64_t>(gains.size()),
                                       Value(static_cast<std::int64_t>(chip)), args.channels,
                                       args.gains, args.phases, args.comList);
    out.clear();
    // Each board is a map from step name to element records, and its candidates are kept in the
    // map's order.
    for (const Value& board : data) {
        auto& cands = out.emplace_back();
        const Value steps = board.resolved();
        if (!steps.isMap()) throw TypeError("no element data of a board");
        for (const support::MapItem& item : steps.asMap().items) {
            ComCandidate cand{commonStepOf(item.key), {}};
            const Value records = item.value.resolved();
            if (!records.sequence()) throw TypeError("no element records of a step");
            for (const Value& e : *records.sequence()) {
                const Value rec = e.resolved();
                // A None record becomes a default ElementEntry, so entries stay aligned with their
                // elements.
                if (rec.isNone()) {
                    cand.entries.emplace_back();
                    continue;
                }
                const std::vector<Value>* s = rec.sequence();
                // Of a record's values, the first two are read as integers, the next two as
                // numbers, and any beyond the fourth are ignored.
                if (!s || s->size() < 4) throw TypeError("an element record holds four values");
                cand.entries.push_back(ElementEntry{(*s)[0].resolved().asInt(),
                                                    (*s)[1].resolved().asInt(), numberOf((*s)[2]),
                                                    numberOf((*s)[3])});
            }
            cands.push_back(std::move(cand));
        }
    }
}

// ---- antenna kits ---------------------------------------------------------------------------

RetPtr ManagedKit::selectedKit(KitInfo& out) {
    return kitSynced(*mgr_, [&] {
        RetPtr r = mgr_->getAAKitInfo();
        // A failed result is returned as it is, with `out` left unchanged.
        if (!r->ok()) return r;
        const Value info = r->RetData.resolved();
        // SPACING gives dx then dy; STEERING_H gives the low then the high steering bound.
        const auto spacing = pairOf(required(info, "SPACING"));
        const auto steering = pairOf(required(info, "STEERING_H"));
        out.dx = spacing.first;
        out.dy = spacing.second;
        out.steeringLow = steering.first;
        out.steeringHigh = steering.second;
        out.offsetTx.clear();
        out.offsetRx.clear();
        for (auto [name, list] :
             {std::pair{"OFFSET_TX", &out.offsetTx}, std::pair{"OFFSET_RX", &out.offsetRx}}) {
            // Both lists are cleared above and then appended to, so a polarised kit yields one
            // flat list per side whose length is twice the per-plane count.
            const Value values = required(info, name).resolved();
            // A polarised kit keeps its offsets per plane: HORIZON's, then VERTICAL's.
            if (values.isMap()) {
                for (const char* plane : kPlaneNames) {
                    const Value p = required(values, plane).resolved();
                    if (!p.sequence()) throw TypeError(std::string(name) + " is no list");
                    for (const Value& v : *p.sequence()) list->push_back(numberOf(v));
                }
                continue;
            }
            if (!values.sequence()) throw TypeError(std::string(name) + " is no list");
            for (const Value& v : *values.sequence()) list->push_back(numberOf(v));
        }
        return r;
    });
}

RetPtr ManagedKit::defineKit(const KitDefinition& k) {
    return kitSynced(*mgr_, [&] {
        // Forwarded field for field; the manager's result, failure included, is returned
        // unchanged.
        return mgr_->setAAKitInfo(k.name, k.spacing, k.steeringH, k.steeringV, k.offsetTx,
                                  k.offsetRx, k.custom);
    });
}

RetPtr ManagedKit::kitRecord() {
    return kitSynced(*mgr_, [&] { return mgr_->getAAKitInfo(); });
}

RetPtr ManagedKit::parse() {
    return kitSynced(*mgr_, [&] { return mgr_->parse(); });
}

RetPtr ManagedKit::select(const std::string& name) {
    return kitSynced(*mgr_, [&] { return mgr_->selectAAKit(name); });
}

// ---- stored beams ---------------------------------------------------------------------------

void readStoredBeam(const Value& rec, int boards, int channels, StoredBeam& out) {
    // Holders for field's resolved objects. Each level of nesting uses its own holder, so a
    // reference in use is never overwritten.
    Value h1, h2, h3;
    // Compared as its integer part, which a type of a table file beyond every integer (or not
    // a number) has none of the types' values.
    out.steered = std::trunc(numberOf(field(rec, "beam_type", h1, 1))) ==
                  static_cast<double>(qrnpublic::BeamType::BEAM);
    // commonDb is cleared on both paths, so a steered beam leaves it empty.
    out.commonDb.clear();
    if (out.steered) {
        out.channels.clear();
        const Value& cfg = field(rec, "beam_config", h1, 2);
        out.db = numberOf(field(cfg, "db", h2, 0));
        out.theta = numberOf(field(cfg, "theta", h2, 1));
        out.phi = numberOf(field(cfg, "phi", h2, 2));
        return;
    }
    // A channel beam zeroes the steered fields so that no values from a previous read remain.
    out.db = out.theta = out.phi = 0;
    // A negative board count gives no boards.
    out.channels.resize(static_cast<std::size_t>(std::max(boards, 0)));
    const Value& cfg = field(rec, "channel_config", h1, 2);
    // "board_<n>" and "channel_<m>" written into small buffers: no text is built per field.
    char boardKey[32] = "board_";
    char channelKey[32] = "channel_";
    // Writes the number after the prefix, bounded at 31 characters, e.g. 12 into boardKey gives
    // "board_12". The view points into `buf`, so it is only valid until the next call with that
    // buffer.
    const auto numbered = [](char* buf, std::size_t prefix, int n) {
        char* end = std::to_chars(buf + prefix, buf + 31, n).ptr;
        return std::string_view(buf, static_cast<std::size_t>(end - buf));
    };
    for (int n = 1; n <= boards; ++n) {
        const Value& board =
            field(cfg, numbered(boardKey, 6, n), h2, static_cast<std::size_t>(n - 1));
        const Value& com = field(board, "common_db", h3, 0);
        // A None common_db becomes nullopt; any other value must be a number.
        out.commonDb.push_back(com.isNone() ? std::nullopt : std::optional<double>(numberOf(com)));
        auto& list = out.channels[static_cast<std::size_t>(n - 1)];
        list.clear();
        list.reserve(static_cast<std::size_t>(std::max(channels, 0)));
        Value h5;
        for (int m = 1; m <= channels; ++m) {
            const Value& c =
                field(board, numbered(channelKey, 8, m), h3, static_cast<std::size_t>(m));
            // Each channel gives sw, db and deg, at hints 0, 1 and 2.
            list.push_back({numberOf(field(c, "sw", h5, 0)), numberOf(field(c, "db", h5, 1)),
                            numberOf(field(c, "deg", h5, 2))});
        }
    }
}

RetPtr ManagedBeams::beam(RFMode mode, std::int64_t beamId, int boards, int channels,
                          StoredBeam& out) {
    RetPtr err;
    // nullptr means no record, and `err` then holds the result to return. A malformed record
    // throws from readStoredBeam instead.
    const Value* rec = mgr_->peekBeamPattern(mode, beamId, err);
    if (!rec) return err;
    readStoredBeam(*rec, boards, channels, out);
    return okRet();
}

void ManagedBeams::updateFreq(const Value& freq, const BeamRanges& ranges) {
    mgr_->updateFreq(freq, ranges.dr, ranges.comDr, ranges.eleDr);
}

void ManagedBeams::updateAAKit(const std::string& kitName) {
    mgr_->updateAAKit(kitName);
}

RetPtr ManagedBeams::load(const Value& freq, const std::string& kitName) {
    return mgr_->load(freq, kitName, nullptr);
}

RetPtr ManagedBeams::save() {
    return mgr_->saveToBeamTableFile(nullptr, nullptr);
}

}  // namespace quelvor::arraybase
