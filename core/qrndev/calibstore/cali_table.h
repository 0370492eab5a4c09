// The parsed calibration table: a tree of insertion-ordered levels keyed by text, whose leaves
// are element-data records or plain values. A large table holds hundreds of thousands of
// element-data records, looked up on every gain change of a beamformer, so levels are indexed
// by hash once they grow and records are stored as four packed numbers rather than as generic
// lists; the tree turns into a plain Value map (and so into a Python dict) only when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/value.h"

namespace quelvor::qrndev::calibstore {

using support::Value;

// One element-data entry: [gain step, phase step, gain difference, phase difference].
struct DataRecord {
    std::int64_t gainStep = 0;
    std::int64_t phaseStep = 0;
    double gainDiff = 0;
    double phaseDiff = 0;

    Value toValue() const;
    friend bool operator==(const DataRecord&, const DataRecord&) = default;
};

class TableDict;

// A value of the table: a nested level, an element-data record, or any other leaf.
class TableNode {
public:
    TableNode() = default;
    TableNode(Value v) : v_(std::make_unique<Value>(std::move(v))) {}
    TableNode(DataRecord r) : v_(r) {}
    TableNode(std::unique_ptr<TableDict> d) : v_(std::move(d)) {}
    static TableNode emptyDict();

    bool isDict() const { return v_.index() == 2; }
    bool isRecord() const { return v_.index() == 1; }
    bool isLeaf() const { return v_.index() == 0; }
    // The nested level; TypeError when the node is not one (indexing a leaf, as Python does).
    TableDict& dict();
    const TableDict& dict() const;
    const DataRecord& record() const { return std::get<DataRecord>(v_); }
    // The leaf value (none for a node made empty).
    const Value& leaf() const;
    // Python's `is None` of the node.
    bool isNone() const { return isLeaf() && leaf().isNone(); }

    // The node as a plain value (a level becomes an ordered map, a record a list).
    Value toValue() const;
    // A node from a plain value: maps become levels, everything else a leaf.
    static TableNode fromValue(const Value& v);

private:
    // Leaves other than records are few (ranges, texts): they live apart, keeping a node small.
    std::variant<std::unique_ptr<Value>, DataRecord, std::unique_ptr<TableDict>> v_;
};

// One level of the table: keys in the order of first insertion, as a Python dict keeps them.
class TableDict {
public:
    TableDict() = default;
    TableDict(const TableDict&) = delete;
    TableDict& operator=(const TableDict&) = delete;
    TableDict(TableDict&&) = default;
    TableDict& operator=(TableDict&&) = default;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::vector<std::pair<std::string, TableNode>>& items() const { return items_; }
    std::vector<std::pair<std::string, TableNode>>& items() { return items_; }

    TableNode* find(std::string_view key);
    const TableNode* find(std::string_view key) const;
    // The node under key; KeyError(key) when there is none (Python's d[key]).
    TableNode& at(std::string_view key);
    const TableNode& at(std::string_view key) const;
    // d[key] = node: a new key goes to the end, an existing one keeps its place.
    TableNode& set(std::string_view key, TableNode node);
    // The same, taking the key's text (one hash and one probe: the parser's hot path).
    TableNode& assign(std::string&& key, TableNode node);
    void clear();
    // Room for n keys without moving items or rebuilding the index.
    void reserve(std::size_t n);

    Value toValue() const;
    // A level from a map value (keys must be texts: the table's keys are).
    static std::unique_ptr<TableDict> fromMap(const support::Map& m);

private:
    void rebuildIndex(std::size_t room = 0);
    std::size_t slotOf(std::string_view key, std::size_t hash) const;

    std::vector<std::pair<std::string, TableNode>> items_;
    // Open-addressing index (position + 1 and hash tag, 0 = free), built once the level grows
    // and kept at most three quarters full.
    std::vector<std::uint64_t> slots_;
};

// Python's dict.update(value) applied to a level: a map's items, or the two-element entries of
// a sequence (a two-character text counts as one), are set in turn; TypeError or ValueError
// with Python's messages for anything else, after the entries before the bad one were set.
void dictUpdate(TableDict& target, const Value& value);

}  // namespace quelvor::qrndev::calibstore
