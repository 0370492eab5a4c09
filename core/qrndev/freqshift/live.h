// Maps and lists that a converter keeps and hands out by reference: the frequency-limit maps,
// the reference-clock maps and the box's state map. Scripts read and edit them in place, and
// an edit made through one holder is seen through every other (the reference map holds the
// internal and external maps themselves; a result's data is the device's map itself). So each
// is a shared object, which Python sees as the same object every time; the core reads its
// items as plain values (resolved) and writes them in place.
//
// The changes to those that Python holds are counted (liveChanges), so that a Python object,
// which holds a copy of its items and of the items below them, can tell whether that copy is
// still theirs; and a map sets keys through a look-up index, so that a map of many keys (a
// calibration table of many slots) grows in linear time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/map_index.h"
#include "support/value.h"

namespace quelvor::freqshift {

using support::List;
using support::Map;
using support::Value;

// The count of changes to the items of the shared maps and lists that the host shows (a Python
// object stands for them), and of the changes to their copies that the host tells of
// (countLiveChange). A copy made at one count holds the items of the object and of the objects
// below it for as long as the count stays. A change to an object the host does not show is not
// counted: no copy of its items exists (the copy of a map above it holds the object below it as
// the host shows it). So a device's calls write the count only while a script holds what they
// change.
inline std::atomic<std::uint64_t> g_liveChanges{0};
inline std::uint64_t liveChanges() {
    return g_liveChanges.load(std::memory_order_relaxed);
}
inline void countLiveChange() {
    g_liveChanges.fetch_add(1, std::memory_order_relaxed);
}

// What the two kinds share: whether the host shows the object, so that its changes count.
class LiveObject : public support::Object {
public:
    void setShown(bool shown) { shown_.store(shown, std::memory_order_relaxed); }

protected:
    void changed() {
        if (shown_.load(std::memory_order_relaxed)) countLiveChange();
    }

private:
    std::atomic<bool> shown_{false};
};

// A map of text keys (insertion-ordered; Python: a mutable mapping).
class LiveMap final : public LiveObject {
public:
    LiveMap() = default;
    explicit LiveMap(Map items) : items_(std::move(items)) {}

    // The value of key, or nullptr.
    const Value* find(std::string_view key) const { return items_.find(Value(key)); }
    // The value of key; KeyError (the key's repr) when there is none.
    const Value& at(std::string_view key) const;
    // Sets key (a new key goes to the end), as Map::set does.
    void set(std::string_view key, Value value) {
        changed();
        if (index_.indexes(items_))
            index_.set(items_, Value(key), std::move(value));
        else
            items_.set(Value(key), std::move(value));
    }
    void setItem(Value key, Value value) {
        changed();
        if (index_.indexes(items_))
            index_.set(items_, std::move(key), std::move(value));
        else
            items_.set(std::move(key), std::move(value));
    }
    // The map held under key; KeyError when missing, TypeError when it is no map of this kind.
    std::shared_ptr<LiveMap> mapAt(std::string_view key) const;

    // The items to change in place: counted as a change.
    Map& items() {
        changed();
        index_.reset();
        return items_;
    }
    const Map& items() const { return items_; }

    std::string typeName() const override { return "dict"; }
    std::string repr() const override;
    // A plain copy, nested live objects included. (The object itself is no stand-in for plain
    // data: Python gets it, not a copy.)
    Value plain() const;
    std::optional<Value> contents() const override { return plain(); }

private:
    Map items_;
    support::MapIndex index_;
};

// A list (Python: a mutable sequence).
class LiveList final : public LiveObject {
public:
    LiveList() = default;
    explicit LiveList(List items) : items_(std::move(items)) {}

    // The items to change in place: counted as a change.
    List& items() {
        changed();
        return items_;
    }
    const List& items() const { return items_; }

    std::string typeName() const override { return "list"; }
    std::string repr() const override;
    Value plain() const;
    std::optional<Value> contents() const override { return plain(); }

private:
    List items_;
};

// The plain data of a value: a copy of a live map or list, a script's object resolved, any other
// value itself.
Value plainValue(const Value& v);

inline Value liveMapValue(Map items) {
    return Value(std::make_shared<LiveMap>(std::move(items)));
}
inline Value liveListValue(List items) {
    return Value(std::make_shared<LiveList>(std::move(items)));
}

}  // namespace quelvor::freqshift
