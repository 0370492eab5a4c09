// The sample calibration table of polarised devices, used in place of a calibration file: one
// board, numbers rather than texts, one more level (the polarisation plane) below each mode.
#include "qrndev/calibstore/calibration.h"

namespace quelvor::qrndev::calibstore {

using support::makeList;
using support::Map;

namespace {

// Gives a two-item list; the same shape serves as a DR range under "DR" and as the COMDR limits
// inside a mode entry.
Value pair(double a, double b) {
    return Value(makeList(a, b));
}

// One plane's entry has three keys: OFFSET, a four-item list of zeros; COMDR, the pair (comLo,
// comHi); and ELEDR, a single number.
Value modeEntry(double comLo, double comHi, double eleLimit) {
    Map m;
    m.set(Value("OFFSET"), Value(makeList(0, 0, 0, 0)));
    m.set(Value("COMDR"), pair(comLo, comHi));
    m.set(Value("ELEDR"), Value(eleLimit));
    return Value(std::move(m));
}

Value planes(Value horizon, Value vertical) {
    Map m;
    m.set(Value("HORIZON"), std::move(horizon));
    m.set(Value("VERTICAL"), std::move(vertical));
    return Value(std::move(m));
}

Value build() {
    Map dr;
    dr.set(Value("TX"), planes(pair(-9.5, 5.0), pair(-8.0, 7.0)));
    dr.set(Value("RX"), planes(pair(-5.0, 10.0), pair(-6.0, 9.0)));

    Map tc;
    tc.set(Value("TEMPADC"), Value(37));
    tc.set(Value("HORIZON"), Value(makeList(8, 3, 2, 11)));
    tc.set(Value("VERTICAL"), Value(makeList(8, 3, 2, 11)));

    Map board;
    board.set(Value("TC"), Value(std::move(tc)));
    board.set(Value("TX"), planes(modeEntry(-9.5, -2.0, 7.0), modeEntry(-8.0, -0.5, 7.5)));
    board.set(Value("RX"), planes(modeEntry(-5.0, 2.5, 4.0), modeEntry(-6.0, 1.5, 5.5)));

    Map table;
    table.set(Value("VER"), Value("3.0.0"));
    table.set(Value("SN"), Value("Q2250A00001-28"));
    table.set(Value("FCENTER"), Value(28));
    table.set(Value("DR"), Value(std::move(dr)));
    table.set(Value("BOARD_1"), Value(std::move(board)));
    return Value(std::move(table));
}

}  // namespace

// The table is built on the first call only, since a function-local static is initialised once
// even when threads race. Every call returns a reference to that same table.
const Value& quinselCali() {
    static const Value table = build();
    return table;
}

List polarisedFrequencies() {
    List out;
    // Counting in whole tenths keeps rounding from building up over the loop. The values 265, 270,
    // … 295 give seven frequencies, 26.5 to 29.5, and 30.0 is left out because the bound is
    // exclusive.
    for (int tenths = 265; tenths < 300; tenths += 5) out.emplace_back(tenths / 10.0);
    return out;
}

}  // namespace quelvor::qrndev::calibstore
