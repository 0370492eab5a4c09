// The numbers of the converter family, without I/O: frequencies as the scripts give them (an
// integer or a real number, compared and combined as Python does), the frequency equation and
// the harmonic windows of the local oscillator, the reference configuration index and its pair,
// the decoding of firmware state values, and the reply code of a frequency setting.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic.h"
#include "QRNPublic_converter.h"
#include "support/value.h"

namespace quelvor::freqshift {

using support::Value;

// A frequency, a bandwidth or a time-out as a script gave it: an integer (kept exact, of any
// size) or a real number. Arithmetic and comparisons follow Python: int with int stays exact, a
// real number makes the other operand real; comparisons between the two kinds are exact. An
// integer beyond 64 bits keeps its exact value in `big` (with `i` held at the nearest 64-bit
// bound) and takes the slower exact path; where it must become a float beyond the float range,
// it raises Python's OverflowError.
struct Number {
    bool isInt = true;
    std::int64_t i = 0;
    double f = 0.0;
    std::shared_ptr<const Value> big;  // an int beyond 64 bits, exactly

    static Number ofInt(std::int64_t v) { return Number{true, v, 0.0, nullptr}; }
    static Number ofFloat(double v) { return Number{false, 0, v, nullptr}; }
    // An int of any size (Int, Bool or BigInt).
    static Number ofExact(const Value& n);
    // An int (of any size), a bool (0 or 1), a float, or a member of an integer enumeration;
    // TypeError for anything else.
    static Number of(const Value& v);
    // The int exactly (isInt only).
    Value exact() const { return big ? *big : Value(i); }
    Value toValue() const;
    // float(x).
    double toDouble() const;
};

Number operator+(const Number& a, const Number& b);
Number operator-(const Number& a, const Number& b);
// Python's ==, exact across the two kinds (a real 10000.0 equals the integer 10000).
bool operator==(const Number& a, const Number& b);
// Python's ordering, exact across the two kinds; unordered with NaN.
std::partial_ordering operator<=>(const Number& a, const Number& b);

// int(x): truncated toward zero. ValueError for NaN, OverflowError for an infinity or a value
// beyond 64 bits.
std::int64_t truncated(const Number& x);
// int(x) in decimal, of any size (ValueError for NaN, OverflowError for an infinity).
std::string truncatedText(const Number& x);
inline std::int64_t truncatedInt64(const Number& x) {
    return truncated(x);
}

// ---- frequency plan -------------------------------------------------------------------------

// The frequency equation: rf = ud - if, or else rf = ud + if (exact).
bool equationHolds(const Number& ud, const Number& rf, const Number& ifFreq);

// The IF window of one divisor of the local oscillator: ud / divisor -/+ (bandwidth + 20000).
struct HarmonicWindow {
    int divisor = 1;
    double lower = 0.0;
    double upper = 0.0;
};
inline constexpr std::array<int, 4> kHarmonicDivisors{8, 4, 2, 1};
inline constexpr std::int64_t kHarmonicMarginKHz = 20000;
std::array<HarmonicWindow, 4> harmonicWindows(const Number& ud, const Number& bandwidth);
// The first window (in divisor order 8, 4, 2, 1) holding the IF, both bounds included.
std::optional<HarmonicWindow> harmonicHit(const Number& ud, const Number& ifFreq,
                                          const Number& bandwidth);
// "Harmonic warning <LO:ud,IF:if> by IF range: (lower, upper)".
std::string harmonicMessage(const Number& ud, const Number& ifFreq, const HarmonicWindow& w);

// The local-oscillator frequencies of low-side (rf - if) and high-side (rf + if) injection.
struct InjectionLO {
    double lsi = 0.0;
    double hsi = 0.0;
};
InjectionLO injectionLO(const Number& rf, const Number& ifFreq);

// A frequency in kHz as the text converters carry it: int(kHz * 1000) Hz in decimal.
std::string hertzText(const Number& kHz);

// What a frequency setting reports for the device's reply code.
enum class ReplyCodeOutcome {
    Success,  // OK's value, WARNING's value, or 255
    PloCrc,   // 254: CRC error in the PLO's response
    Code,     // the value of another RetCode member
    Unknown,  // no RetCode value
};
inline constexpr std::int64_t kReplyPloCrc = 254;
inline constexpr std::int64_t kReplyDone = 255;
ReplyCodeOutcome replyCodeOutcome(std::int64_t code);
// The reply code of a text converter's reply: the integer after its last "," (the whole text
// without one), white space around it allowed. ValueError when that is no integer; nothing for an
// integer beyond 64 bits (no RetCode value).
std::optional<std::int64_t> replyCode(std::string_view reply);

// ---- reference clock ------------------------------------------------------------------------

// The configuration index of the text commands (the values of _Ref_Type).
enum class RefIndex : int {
    Internal = 0,
    InternalOut10M = 1,
    InternalOut100M = 2,
    ExternalIn10M = 3,
    ExternalIn100M = 4,
};
inline constexpr std::int64_t kRef10M = 10000;
inline constexpr std::int64_t kRef100M = 100000;
// The index for a source and a reference frequency (kHz): 0 for no frequency; else 1 (internal)
// or 3 (external), plus 1 at 100000 kHz; any other nonzero frequency counts as 10000.
RefIndex refIndexFor(bool external, const Number& refFreq);
// The configuration pair [source, index] of an index: 0 -> [0, 0], 1 and 2 -> [0, 1 or 2],
// 3 and 4 -> [the external value, 0 or 1].
struct RefPair {
    std::int64_t source = 0;
    std::int64_t index = 0;
};
RefPair refPairOf(RefIndex index);
// The frequency a pair names within a source's supported list: internal index k >= 1 is item
// k - 1, external index k is item k; nothing for internal index 0 or an index beyond the list.
std::optional<Value> refFrequency(bool external, std::int64_t index,
                                  const std::vector<Value>& list);

// seq[k] as Python indexes a list or a tuple: TypeError for another value, IndexError beyond
// its end.
const Value& sequenceItem(const Value& seq, std::size_t k);

// ---- converter state ------------------------------------------------------------------------

// A firmware state value decoded: v with bit 16 set (v & 16 as Python takes it of a negative
// int too) is 16 - v, any other v stays; exact for an int of any size (Int or BigInt).
Value decodeFWState(const Value& v);
// Reads a text state reply: one field gives one integer, several give a list (blanks around
// each allowed), each int exactly, of any size. ValueError for a field that is no integer.
std::vector<Value> stateFields(std::string_view reply);

}  // namespace quelvor::freqshift
