// A look-up index for an insertion-ordered Map that grows large. The Map itself is a vector of
// items, so each Map::set compares the key with every item: filling a map of n keys that way
// costs n * n / 2 comparisons. The index finds a text key (the keys of records, tables and slot
// maps are texts) in constant time and gives, for every key, what Map::find gives: the first
// item whose key equals it. Small maps are not indexed (a short scan is cheaper than hashing),
// and an index that indexes nothing costs nothing to make.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/value.h"

namespace quelvor::support {

class MapIndex {
public:
    // Maps of fewer items are scanned as Map::set scans them.
    static constexpr std::size_t kIndexFrom = 16;

    // Map::set(key, value) on `map`. The index keeps the positions of the items it has seen, so
    // between calls the map changes only through this index, or reset() is called.
    void set(Map& map, Value key, Value value);
    // Map::find(key) on `map`, under the same rule.
    const Value* find(const Map& map, const Value& key);
    // Whether set() looks keys up in the index (else it is Map::set, and a caller may call that
    // itself).
    bool indexes(const Map& map) const { return positions_ || map.size() >= kIndexFrom; }
    // Forgets the map: the next set indexes it again.
    void reset() { positions_.reset(); }

private:
    struct Positions {
        // The first position of each text key; a text key is equal to a text key of the same
        // text and to nothing else but an object that stands for that text.
        std::unordered_map<std::string, std::size_t> texts;
        // The positions of keys that are objects, in order.
        std::vector<std::size_t> objects;

        void add(const Map& map, std::size_t at);
        // The position of the first item whose key equals `key`, or map.size() for none.
        std::size_t find(const Map& map, const Value& key) const;
    };
    std::unique_ptr<Positions> positions_;  // made once the map is large enough
    // The positions of a map of at least kIndexFrom items, made on first use.
    Positions& positionsOf(const Map& map);
};

}  // namespace quelvor::support
