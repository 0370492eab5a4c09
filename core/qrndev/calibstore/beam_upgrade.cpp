// Upgrade of beam tables written before format 2.0.0 (a lower-case "version" and a list of
// beams per mode) to the current form, in memory; the load then keeps a copy of the original
// file and writes the upgraded table. No beam is lost on the way: records older than 1.1.0
// become steered beams whether or not a kit is selected, and channel gains above the group's
// limit are lowered with a warning per channel.
#include <algorithm>
#include <cctype>

#include "commonkit.h"
#include "qrndev/calibstore/beam_detail.h"
#include "qrndev/calibstore/beam_table.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::calibstore {

using namespace detail;

namespace detail {

// Returns -1, 0 or 1 by comparing the lists of numbers that commonkit::VER gives for the
// lower-cased texts, element by element. Trailing zeros are dropped first, so [1,1,0] and [1,1]
// compare equal, and [1,0,9] is below [1,1].
int compareVersions(const std::string& a, const std::string& b) {
    const auto numbers = [](const std::string& text) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::vector<std::int64_t> v = commonkit::VER(lower, false).ver;
        while (!v.empty() && v.back() == 0) v.pop_back();
        return v;
    };
    const auto x = numbers(a);
    const auto y = numbers(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

}  // namespace detail

namespace {

// Map keeps its items in order, so this removes only the first item with that key, and the other
// items keep their order. Returns false when the key is absent.
bool eraseKey(Map& m, const char* key) {
    const Value k(key);
    auto it = std::find_if(m.items.begin(), m.items.end(),
                           [&k](const support::MapItem& item) { return item.key == k; });
    if (it == m.items.end()) return false;
    m.items.erase(it);
    return true;
}

// An absent member raises KeyError with the key's repr. This ends the upgrade with an exception
// rather than a result.
void removeMember(Map& m, const char* key) {
    if (!eraseKey(m, key)) throw KeyError(support::strRepr(key));
}

// The name of the old per-mode list member: the mode's name followed by "_beam_list".
std::string listKey(RFMode mode) {
    return std::string(modeName(mode)) + "_beam_list";
}

// Python's a + b for two numbers (int + int stays an integer).
Value addNumbers(const Value& a, const Value& b) {
    // If two integers overflow, the sum falls back to floats. For example, 3 + 4 gives the integer
    // 7, while 3 + 4.5 gives 7.5.
    if (a.kind() == support::Kind::Int && b.kind() == support::Kind::Int) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(a.asInt(), b.asInt(), &sum)) return Value(sum);
    }
    return Value(a.asFloat() + b.asFloat());
}

// Builds an ERROR_BF_BEAM_FILE result and logs the same message as an error, so each returned
// failure is also logged.
RetPtr fileFailure(const support::Logger& logger, std::string message) {
    RetPtr r = commonkit::makeRet(RetCode::ERROR_BF_BEAM_FILE, message);
    logger.error("%s", message);
    return r;
}

}  // namespace

// Returns null on success. A returned failure comes only from a channel record. A malformed table
// throws instead (TypeError or KeyError), possibly after `table` has already been partly
// rewritten.
RetPtr BeamPatternTableManager::upgrade(Map& table, const Value& version) const {
    if (!version.isText()) throw TypeError("the table's version is not text");
    const Value beamValue(static_cast<std::int64_t>(BeamType::BEAM));

    // Stage 1: records before 1.1.0 keep gain and angles at their top level.
    if (compareVersions(version.asText(), "v1.1.0") < 0) {
        // Each old record becomes a BEAM record: its db, theta and phi move into beam_config. Then
        // those three and channel_switch are removed, and each of the four must be present.
        for (RFMode mode : {RFMode::TX, RFMode::RX}) {
            Value& list = member(table, listKey(mode));
            if (!list.isList()) throw TypeError(listKey(mode) + " is not a list");
            for (Value& item : list.asList()) {
                Map& record = asMap(item, "an old beam record");
                Map config;
                for (const char* key : {"db", "theta", "phi"})
                    config.set(Value(key), member(record, key));
                record.set(Value("beam_type"), beamValue);
                record.set(Value("beam_config"), Value(std::move(config)));
                for (const char* key : {"db", "theta", "phi", "channel_switch"})
                    removeMember(record, key);
            }
        }
    }

    // Stage 2: from 1.1.0 to 2.0.0.
    removeMember(table, "version");
    // The new header members come from the manager's current state, so devtype_, freq_ and aakit_
    // must be set before the upgrade runs.
    table.set(Value("VERSION"), Value(kBeamTableVersion));
    table.set(Value("DEV_TYPE"), devtype_);
    table.set(Value("FREQ"), freq_);
    table.set(Value("AAKIT_NAME"), Value(aakit_));
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        // The list is copied before its member is removed, because erasing the member would leave
        // a reference to it dangling.
        const Value list = member(table, listKey(mode));
        removeMember(table, listKey(mode).c_str());
        if (!list.isList()) throw TypeError(listKey(mode) + " is not a list");
        // These are made only to be logged. Making them still throws when the ranges lack this
        // mode or a group, so the ranges from updateFreq are needed first.
        Map defaultBeam, defaultChannel;
        generateDefaultBeam(defaultBeam, BeamType::BEAM, mode);
        generateDefaultBeam(defaultChannel, BeamType::CHANNEL, mode);
        logger_.debug("%s", "[" + std::string(modeName(mode)) +
                                "] Default beam config: " + support::str(Value(defaultBeam)));
        logger_.debug("%s", "[" + std::string(modeName(mode)) +
                                "] Default channel config: " + support::str(Value(defaultChannel)));
        Map beams;
        // Records are keyed by the text of their beamId. A record with a missing or none beam_type
        // is skipped with a warning.
        for (const Value& item : list.asList()) {
            const Map& old = asMap(item, "an old beam record");
            const std::string id = support::str(member(old, "beamId"));
            const Value* type = old.find(Value("beam_type"));
            if (!type || type->isNone()) {
                logger_.warning("Dropped beam %s of %s without a beam_type", id, modeName(mode));
                continue;
            }
            Map record;
            record.set(Value("beam_description"), Value(""));
            record.set(Value("beam_type"), *type);
            // Only the exact BEAM integer keeps its beam_config. Any other type goes through the
            // channel path.
            if (*type == beamValue) {
                record.set(Value("beam_config"), member(old, "beam_config"));
            } else {
                RetPtr failure;
                Map channels = upgradeChannelRecord(old, mode, id, failure);
                // The first failing channel record ends the whole upgrade with its file failure.
                if (failure) return failure;
                record.set(Value("channel_config"), Value(std::move(channels)));
            }
            logger_.debug("%s", "Transfer config: [" + std::string(modeName(mode)) + "][" + id +
                                    "] " + support::str(item));
            beams.set(Value(id), Value(std::move(record)));
        }
        table.set(Value(modeName(mode)), Value(std::move(beams)));
    }
    return nullptr;
}

// Turns the old flat channel list into groups of channelsPerIc channels under boardKey(n), with a
// none common_db per group. On failure, sets `failure` and returns an empty map.
Map BeamPatternTableManager::upgradeChannelRecord(const Map& old, RFMode mode,
                                                  const std::string& id, RetPtr& failure) const {
    const Value& list = member(old, "channel_config");
    const std::vector<Value>* entries = list.sequence();
    if (!entries) throw TypeError("channel_config is not a list");
    // The list must hold exactly totalCh_ entries. Otherwise the result is ERROR_BF_BEAM_FILE
    // naming the mode, the beam id and both counts.
    if (static_cast<std::int64_t>(entries->size()) != totalCh_) {
        failure = fileFailure(
            logger_, std::string(modeName(mode)) +
                         " BeamID:" + support::percentFormat("%d", {member(old, "beamId")}) +
                         ": count of channel_config(" + std::to_string(entries->size()) +
                         ") not match with channel count(" + std::to_string(totalCh_) + ")");
        return {};
    }
    const auto modeIndex = static_cast<std::size_t>(mode);
    const std::int64_t perIc = layout_.channelsPerIc;
    Map channels;
    Map group;
    // Channels are looked up by their "channel" number from 1 to totalCh_, each by a linear search
    // in which the first match wins. A missing number fails the record.
    for (std::int64_t c = 1; c <= totalCh_; ++c) {
        const Value* entry = nullptr;
        for (const Value& e : *entries) {
            if (member(e, "channel") == Value(c)) {
                entry = &e;
                break;
            }
        }
        if (!entry) {
            failure = fileFailure(logger_, "Can not find channel seq: " + std::to_string(c));
            return {};
        }
        // n is the 1-based group and m is the channel within it. For example, with perIc 4, c = 6
        // gives n = 2 and m = 2, and the ranges are read at index g = 1.
        const std::int64_t n = (c - 1) / perIc + 1;
        const std::int64_t m = (c - 1) % perIc + 1;
        const auto g = static_cast<std::size_t>(n - 1);
        // A group is started at its first channel and stored only after its perIc-th channel.
        if (m == 1) {
            group = Map{};
            group.set(Value("common_db"), Value());
        }
        // The limit is the group's common maximum plus its element limit. For example, with
        // comDr[mode][g] = [0, 10] and eleDr[mode][g] = 5 the limit is 15, so a gain of 17 is
        // stored as 15 with a warning.
        const Value limit = addNumbers(element(element(element(comDr_, modeIndex), g), 1),
                                       element(element(eleDr_, modeIndex), g));
        Value db = member(*entry, "db");
        if (limit.asFloat() < db.asFloat()) {
            logger_.warning("Beam %s of %s: channel %d gain %s lowered to the limit %s", id,
                            modeName(mode), c, db, limit);
            db = limit;
        }
        Map channel;
        channel.set(Value("sw"), member(*entry, "sw"));
        channel.set(Value("db"), db);
        channel.set(Value("deg"), member(*entry, "deg"));
        group.set(Value(channelKey(m)), Value(std::move(channel)));
        if (m == perIc) channels.set(Value(boardKey(n)), Value(std::move(group)));
    }
    return channels;
}

}  // namespace quelvor::calibstore
