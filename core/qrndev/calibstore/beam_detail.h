// Small accessors shared by the beam-table sources: typed look-ups in the table's Value tree
// that fail as Python's subscript would (KeyError, IndexError, TypeError), so a malformed table
// or batch ends in the operation's own failure handling instead of undefined behaviour.
#pragma once

#include <cstdint>
#include <string>

#include "qrndev/calibstore/beam_table.h"

namespace quelvor::calibstore::detail {

// The member of a map value; KeyError when absent, TypeError when v is no map.
const Value& member(const Value& v, const char* key);
Value& member(Value& v, const char* key);
const Value& member(const Map& m, const std::string& key);
Value& member(Map& m, const std::string& key);
inline const Value& member(const Map& m, const char* key) {
    return member(m, std::string(key));
}
inline Value& member(Map& m, const char* key) {
    return member(m, std::string(key));
}
// Element i of a list or tuple; IndexError / TypeError.
const Value& element(const Value& v, std::size_t i);
// The map of a value; TypeError naming what it should be.
const Map& asMap(const Value& v, const char* what);
Map& asMap(Value& v, const char* what);

const char* modeName(RFMode mode);
// A member or its integer value; ValueError for a number of no member, TypeError otherwise.
RFMode toMode(const Value& v);
BeamType toBeamType(const Value& v);

// "board_<n>" and "channel_<m>".
std::string boardKey(std::int64_t n);
std::string channelKey(std::int64_t m);

// Compares two version texts ("v1.1.0", "V1.1", "1.0.5") by their numbers, missing parts
// counting as 0: negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace quelvor::calibstore::detail
