/*
 * Implements the table's nodes and levels. A level keeps its items in a vector in insertion order
 * and, once it holds kIndexFrom items, also an open-addressing index of 64-bit slots over them,
 * rebuilt larger whenever it would pass three quarters full. While there is no index, find and
 * assign scan the items in order; once there is one, they probe it, and assign keeps it in step
 * with items_ on every insertion. Conversion to and from plain Values walks the tree recursively,
 * and dictUpdate applies Python's dict.update rules to a level.
 */
#include "qrndev/calibstore/cali_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using support::List;
using support::Map;

namespace {
constexpr std::size_t kIndexFrom = 8;  // smaller levels are searched in order

// The table's keys are short texts ("3_45_90", "COM_5"): eight bytes at a time through a
// 64-bit mixer, in line, so that both the slot (low bits) and the tag (high half) vary.
std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::size_t hashKey(std::string_view key) {
    const std::size_t n = key.size();
    // Seeding with the length keeps keys that differ only by trailing zero bytes apart, since the
    // tail below is padded with zeros.
    std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key.data() + i, 8);
        h = mix64(h ^ w);
    }
    std::uint64_t tail = 0;
    // The last one to seven bytes go into a zeroed word; "COM_5" (five bytes) is hashed from this
    // word alone.
    if (i < n) std::memcpy(&tail, key.data() + i, n - i);
    return static_cast<std::size_t>(mix64(h ^ tail));
}

std::uint64_t slotValue(std::size_t hash, std::size_t pos) {
    // The low half is pos + 1, so a used slot is never 0 even when the hash's high half is 0; item
    // 0 stores 1.
    return (static_cast<std::uint64_t>(hash >> 32) << 32) | static_cast<std::uint64_t>(pos + 1);
}
}  // namespace

Value DataRecord::toValue() const {
    return Value(support::makeList(gainStep, phaseStep, gainDiff, phaseDiff));
}

TableNode TableNode::emptyDict() {
    return TableNode(std::make_unique<TableDict>());
}

const Value& TableNode::leaf() const {
    // Default-constructed and moved-from nodes hold a null pointer and read as this none value.
    static const Value none;
    const auto& p = std::get<std::unique_ptr<Value>>(v_);
    return p ? *p : none;
}

TableDict& TableNode::dict() {
    if (!isDict()) {
        // A record is reported as "list" because that is what it converts to.
        std::string type = isRecord() ? "list" : leaf().typeName();
        throw TypeError("'" + type + "' object is not a table level");
    }
    return *std::get<std::unique_ptr<TableDict>>(v_);
}

const TableDict& TableNode::dict() const {
    return const_cast<TableNode*>(this)->dict();
}

Value TableNode::toValue() const {
    if (isDict()) return std::get<std::unique_ptr<TableDict>>(v_)->toValue();
    if (isRecord()) return record().toValue();
    return leaf();
}

TableNode TableNode::fromValue(const Value& v) {
    // Maps become levels recursively, so nested maps become nested levels.
    if (v.isMap()) return TableNode(TableDict::fromMap(v.asMap()));
    return TableNode(v);
}

// A slot holds the item's position + 1 in its low half (0 = free) and the upper half of the
// key's hash in its high half, so that a probe compares keys only when the hashes agree.
std::size_t TableDict::slotOf(std::string_view key, std::size_t hash) const {
    // The slot count is a power of two, so the mask takes the hash modulo the size. The probe
    // always ends because the load stays at most three quarters, leaving free slots.
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = static_cast<std::uint64_t>(hash >> 32) << 32;
    std::size_t i = hash & mask;
    for (;;) {
        const std::uint64_t s = slots_[i];
        // A free slot means the key is absent, and this is where it would be stored.
        if (s == 0) return i;
        if ((s & 0xFFFFFFFF00000000ULL) == tag && items_[(s & 0xFFFFFFFFULL) - 1].first == key)
            return i;
        i = (i + 1) & mask;
    }
}

void TableDict::reserve(std::size_t n) {
    items_.reserve(n);
    // The index is rebuilt only if n items would pass three quarters of the current slots.
    if (n >= kIndexFrom && slots_.size() * 3 < n * 4) rebuildIndex(n);
}

void TableDict::rebuildIndex(std::size_t room) {
    // For example, room 100 doubles 16 to 256, the first size where size * 3 >= 400.
    std::size_t cap = 16;
    while (cap * 3 < std::max(items_.size(), room) * 4) cap <<= 1;
    slots_.assign(cap, 0);
    // Keys are already unique, so each item goes into the first free slot without any key
    // comparison.
    for (std::size_t pos = 0; pos < items_.size(); ++pos) {
        const std::size_t h = hashKey(items_[pos].first);
        std::size_t i = h & (cap - 1);
        while (slots_[i] != 0) i = (i + 1) & (cap - 1);
        slots_[i] = slotValue(h, pos);
    }
}

TableNode* TableDict::find(std::string_view key) {
    // Small levels have no index and are searched in order.
    if (slots_.empty()) {
        for (auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    const std::uint64_t s = slots_[slotOf(key, hashKey(key))];
    // slotOf gives a free slot (0) when the key is absent.
    return s ? &items_[(s & 0xFFFFFFFFULL) - 1].second : nullptr;
}

const TableNode* TableDict::find(std::string_view key) const {
    return const_cast<TableDict*>(this)->find(key);
}

TableNode& TableDict::at(std::string_view key) {
    if (TableNode* n = find(key)) return *n;
    throw KeyError(std::string(key));
}

const TableNode& TableDict::at(std::string_view key) const {
    return const_cast<TableDict*>(this)->at(key);
}

TableNode& TableDict::set(std::string_view key, TableNode node) {
    return assign(std::string(key), std::move(node));
}

TableNode& TableDict::assign(std::string&& key, TableNode node) {
    if (slots_.empty()) {
        for (auto& item : items_) {
            if (item.first == key) {
                item.second = std::move(node);
                return item.second;
            }
        }
        items_.emplace_back(std::move(key), std::move(node));
        // The index is built over all items when the eighth key arrives.
        if (items_.size() >= kIndexFrom) rebuildIndex();
        return items_.back().second;
    }
    const std::size_t hash = hashKey(key);
    const std::size_t slot = slotOf(key, hash);
    // A used slot is the key's own: the node is replaced and keeps its place.
    if (slots_[slot] != 0) {
        TableNode& n = items_[(slots_[slot] & 0xFFFFFFFFULL) - 1].second;
        n = std::move(node);
        return n;
    }
    items_.emplace_back(std::move(key), std::move(node));
    // The count is checked after the push. With 16 slots, the 13th item gives 48 < 52 and forces a
    // rebuild to 32. The rebuild moves slots, so the slot found before the push is used only when
    // there is no rebuild.
    if (slots_.size() * 3 < items_.size() * 4)
        rebuildIndex();
    else
        slots_[slot] = slotValue(hash, items_.size() - 1);
    return items_.back().second;
}

void TableDict::clear() {
    items_.clear();
    slots_.clear();
}

Value TableDict::toValue() const {
    Map m;
    m.items.reserve(items_.size());
    for (const auto& [k, node] : items_) m.items.push_back({Value(k), node.toValue()});
    return Value(std::move(m));
}

std::unique_ptr<TableDict> TableDict::fromMap(const Map& m) {
    auto d = std::make_unique<TableDict>();
    for (const auto& item : m.items) {
        // Keys that are not texts are stored under their str() text.
        const std::string key = item.key.isText() ? item.key.asText() : support::str(item.key);
        d->set(key, TableNode::fromValue(item.value));
    }
    return d;
}

void dictUpdate(TableDict& target, const Value& value) {
    if (value.isMap()) {
        for (const auto& item : value.asMap().items) {
            const std::string key = item.key.isText() ? item.key.asText() : support::str(item.key);
            target.set(key, TableNode::fromValue(item.value));
        }
        return;
    }
    if (value.isText()) {
        // Iterating a text gives one-character texts: a non-empty one always fails.
        if (!value.asText().empty())
            throw ValueError("dictionary update sequence element #0 has length 1; 2 is required");
        return;
    }
    const std::vector<Value>* seq = value.sequence();
    // A value that is neither a map, a text nor a sequence is rejected, as Python's update rejects
    // a non-iterable.
    if (!seq) throw TypeError("'" + value.typeName() + "' object is not iterable");
    for (std::size_t i = 0; i < seq->size(); ++i) {
        const Value& entry = (*seq)[i];
        const std::string index = std::to_string(i);
        if (entry.isText()) {
            const std::string& t = entry.asText();
            // The length is counted in code points, not bytes, so a two-character non-ASCII text
            // is accepted.
            std::size_t len = support::utf8Length(t);
            if (len != 2)
                throw ValueError("dictionary update sequence element #" + index + " has length " +
                                 std::to_string(len) + "; 2 is required");
            // The first code point becomes the key and the second a one-character text value.
            std::u32string cps = support::decodeUtf8(t);
            target.set(support::encodeUtf8(cps.substr(0, 1)),
                       TableNode(Value(support::encodeUtf8(cps.substr(1, 1)))));
            continue;
        }
        const std::vector<Value>* pair = entry.sequence();
        if (!pair)
            throw TypeError("cannot convert dictionary update sequence element #" + index +
                            " to a sequence");
        if (pair->size() != 2)
            throw ValueError("dictionary update sequence element #" + index + " has length " +
                             std::to_string(pair->size()) + "; 2 is required");
        const Value& k = (*pair)[0];
        // A non-text key is turned into its str() text, as for map items.
        target.set(k.isText() ? k.asText() : support::str(k), TableNode::fromValue((*pair)[1]));
    }
}

}  // namespace quelvor::qrndev::calibstore
