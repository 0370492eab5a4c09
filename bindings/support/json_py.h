// JSON read straight into Python objects: the core's reader hands each value to a builder that
// makes the object json.loads makes, so that a large document never stands as a Value as well.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// What json.loads reads from its argument: a str's text, or that of bytes or a bytearray decoded
// as json.loads decodes them (the codec support::jsonEncodingOf names, lone surrogates passed),
// with where it came from. Raises the codec's UnicodeDecodeError, and json.loads's TypeError for
// an object of any other type.
struct JsonInput {
    std::string text;  // UTF-8, lone surrogates in their three-byte form
    support::JsonOrigin origin;
};
JsonInput jsonInputOf(nb::handle obj);

// The objects of json.loads: int of any size, float, str, None, True, False, list, dict (a key
// read again keeps its first place and takes its last value). As in json.loads, the keys of a
// document's objects are made once and shared, and so are NaN, Infinity and -Infinity. Call it
// with the GIL held.
class PyJsonBuilder final : public support::JsonBuilder {
public:
    void null() override;
    void boolean(bool b) override;
    void integer(std::int64_t n) override;
    void bigInteger(std::string_view decimal) override;
    void real(double x) override;
    void text(std::string_view s) override;
    void startList() override;
    void endList() override;
    void startMap() override;
    void key(std::string_view s) override;
    void endMap() override;

    // The document read (empty before one was read whole).
    nb::object take() { return std::move(root_); }

private:
    struct Frame {
        nb::object container;  // a list or a dict
        nb::object key;        // of a dict: the key of the next value
        bool isMap;
    };

    void place(nb::handle value);
    void open(nb::object container, bool isMap);

    nb::object root_;
    std::vector<Frame> open_;  // the containers being filled, the innermost last
    nb::object memo_;          // key text -> the one str made for it
    nb::object constants_[3];  // NaN, Infinity, -Infinity
};

}  // namespace quelvor::bindings
