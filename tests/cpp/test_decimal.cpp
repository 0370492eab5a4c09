// The exact decimal sum of polling waits. Each expected text and number is what CPython 3.12's
// decimal module gives (str(), float(), comparisons) for the same operations in a context of the
// given precision; tests/support/test_decimal.py compares with the interpreter on random input.
#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/decimal.h"
#include "support/errors.h"

namespace quelvor::support {

// Failures show the Decimal as Python would.
void PrintTo(const Decimal& d, std::ostream* os) {
    *os << d.str();
}

namespace decimal_test {

namespace {

// The smallest positive subnormal double, 2^-1074; its exact decimal expansion is the longest of
// any double, which the extreme-value tests rely on.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Maps a weak_ordering to -1, 0 or 1 so that results can be checked with EXPECT_EQ against the
// plain integers in the case tables.
int sign(std::weak_ordering order) {
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Decimal(0) after k additions of Decimal(0.3) in the default context.
Decimal pauses(int k) {
    // Each += rounds to 28 digits, so pauses(k) rounds k times; it is not Decimal(0.3) times k
    // rounded once.
    Decimal elapsed(0);
    for (int i = 0; i < k; ++i) elapsed += Decimal(0.3);
    return elapsed;
}

// Both operands are exact copies of their doubles, so the only rounding is the single one to the
// given precision.
Decimal sum(double a, double b, int precision) {
    return Decimal(a).add(Decimal(b), precision);
}

// ---- the elapsed time of a wait: k pauses of 0.3 s -------------------------------------------

struct PauseCase {
    int k;
    const char* text;  // str(elapsed)
    double value;      // float(elapsed)
    // elapsed compared with 3.0, 0.9, 1.8, 0.0 and -1.0 (-1 less, 0 equal, 1 greater)
    int order[5];
};

// Rows must start at k = 0 and rise by one, because the test keeps a single running sum across all
// rows and never resets it.
const PauseCase kPauses[] = {
    {0, "0", 0.0, {-1, -1, -1, 0, 1}},
    {1, "0.2999999999999999888977697537", 0.3, {-1, -1, -1, 1, 1}},
    {2, "0.5999999999999999777955395074", 0.6, {-1, -1, -1, 1, 1}},
    {3, "0.8999999999999999666933092611", 0.8999999999999999, {-1, -1, -1, 1, 1}},
    {4, "1.199999999999999955591079015", 1.2, {-1, 1, -1, 1, 1}},
    {5, "1.499999999999999944488848769", 1.5, {-1, 1, -1, 1, 1}},
    {6, "1.799999999999999933386618523", 1.8, {-1, 1, -1, 1, 1}},
    {7, "2.099999999999999922284388277", 2.1, {-1, 1, 1, 1, 1}},
    {8, "2.399999999999999911182158031", 2.4, {-1, 1, 1, 1, 1}},
    {9, "2.699999999999999900079927785", 2.6999999999999997, {-1, 1, 1, 1, 1}},
    {10, "2.999999999999999888977697539", 3.0, {-1, 1, 1, 1, 1}},
    {11, "3.299999999999999877875467293", 3.3, {1, 1, 1, 1, 1}},
    {12, "3.599999999999999866773237047", 3.6, {1, 1, 1, 1, 1}},
    {13, "3.899999999999999855671006801", 3.9, {1, 1, 1, 1, 1}},
    {14, "4.199999999999999844568776555", 4.2, {1, 1, 1, 1, 1}},
    {15, "4.499999999999999833466546309", 4.5, {1, 1, 1, 1, 1}},
    {16, "4.799999999999999822364316063", 4.8, {1, 1, 1, 1, 1}},
    {17, "5.099999999999999811262085817", 5.1, {1, 1, 1, 1, 1}},
    {18, "5.399999999999999800159855571", 5.3999999999999995, {1, 1, 1, 1, 1}},
    {19, "5.699999999999999789057625325", 5.7, {1, 1, 1, 1, 1}},
    {20, "5.999999999999999777955395079", 6.0, {1, 1, 1, 1, 1}},
    {21, "6.299999999999999766853164833", 6.3, {1, 1, 1, 1, 1}},
    {22, "6.599999999999999755750934587", 6.6, {1, 1, 1, 1, 1}},
    {23, "6.899999999999999744648704341", 6.8999999999999995, {1, 1, 1, 1, 1}},
    {24, "7.199999999999999733546474095", 7.2, {1, 1, 1, 1, 1}},
    {25, "7.499999999999999722444243849", 7.5, {1, 1, 1, 1, 1}},
    {26, "7.799999999999999711342013603", 7.8, {1, 1, 1, 1, 1}},
    {27, "8.099999999999999700239783357", 8.1, {1, 1, 1, 1, 1}},
    {28, "8.399999999999999689137553111", 8.4, {1, 1, 1, 1, 1}},
    {29, "8.699999999999999678035322865", 8.7, {1, 1, 1, 1, 1}},
    {30, "8.999999999999999666933092619", 9.0, {1, 1, 1, 1, 1}},
    {31, "9.299999999999999655830862373", 9.299999999999999, {1, 1, 1, 1, 1}},
    {32, "9.599999999999999644728632127", 9.6, {1, 1, 1, 1, 1}},
    {33, "9.899999999999999633626401881", 9.9, {1, 1, 1, 1, 1}},
    {34, "10.19999999999999962252417163", 10.2, {1, 1, 1, 1, 1}},
    {35, "10.49999999999999961142194138", 10.5, {1, 1, 1, 1, 1}},
    {36, "10.79999999999999960031971113", 10.799999999999999, {1, 1, 1, 1, 1}},
    {37, "11.09999999999999958921748088", 11.1, {1, 1, 1, 1, 1}},
    {38, "11.39999999999999957811525063", 11.4, {1, 1, 1, 1, 1}},
    {39, "11.69999999999999956701302038", 11.7, {1, 1, 1, 1, 1}},
    {40, "11.99999999999999955591079013", 12.0, {1, 1, 1, 1, 1}},
};

// The elapsed value is shared by every row: each row checks the sum, then adds one pause for the
// next row, so row 0 sees the untouched zero.
TEST(DecimalPauses, EachCountOfPausesAsPythonSumsIt) {
    const double thresholds[5] = {3.0, 0.9, 1.8, 0.0, -1.0};
    Decimal elapsed(0);
    for (const PauseCase& c : kPauses) {
        SCOPED_TRACE("k = " + std::to_string(c.k));
        EXPECT_EQ(elapsed.str(), c.text);
        EXPECT_EQ(elapsed.toDouble(), c.value);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE("against " + std::to_string(thresholds[i]));
            // Both operand orders are checked, since a Decimal compared with a double on either
            // side must give opposite signs.
            EXPECT_EQ(sign(elapsed <=> thresholds[i]), c.order[i]);
            EXPECT_EQ(sign(thresholds[i] <=> elapsed), -c.order[i]);
            EXPECT_EQ(elapsed == thresholds[i], c.order[i] == 0);
            EXPECT_EQ(elapsed >= thresholds[i], c.order[i] >= 0);
        }
        elapsed += Decimal(0.3);
    }
}

// The counts that decide a wait's number of polls: the exact sum stays below 3 after ten pauses,
// while its nearest double reaches 3.0 there (a running sum of doubles would not).
TEST(DecimalPauses, ExactSumAgainstItsDoubleAndARunningDoubleSum) {
    // Ten additions of the double 0.3 give 2.9999999999999996, which is below 3.0, so a double
    // loop would wait one pause longer.
    double running = 0.0;
    for (int i = 0; i < 10; ++i) running += 0.3;
    EXPECT_EQ(running, 2.9999999999999996);
    // The exact sum 2.999999999999999888977697539 converts to 3.0, yet the comparison on the next
    // line uses the exact value and finds it below 3.0.
    EXPECT_EQ(pauses(10).toDouble(), 3.0);
    EXPECT_LT(pauses(10), 3.0);
    // Three pauses read back as 0.8999999999999999, below 0.9; four pauses (1.1999…) are the first
    // count above it.
    EXPECT_LT(pauses(3).toDouble(), 0.9);
    EXPECT_GT(pauses(4), 0.9);
    EXPECT_LT(pauses(10), pauses(11));
    // Each addition rounds: two steps from zero differ from the sum of two exact steps.
    EXPECT_EQ((Decimal(0.3) + Decimal(0.3)).str(), "0.5999999999999999777955395075");
    EXPECT_LT(pauses(2), Decimal(0.3) + Decimal(0.3));
}

// ---- construction ---------------------------------------------------------------------------

TEST(DecimalConstruction, DoublesAreExact) {
    struct Case {
        double value;
        const char* text;
    };
    // Decimal(double) keeps the exact binary value, so 0.3 shows all 54 digits. The text switches
    // to an exponent only for small values such as 1e-7 or 2^-20.
    const Case cases[] = {
        {0.3, "0.299999999999999988897769753748434595763683319091796875"},
        {0.5, "0.5"},
        {-2.75, "-2.75"},
        {1.0, "1"},
        {100.0, "100"},
        {1e22, "10000000000000000000000"},
        {1e23, "99999999999999991611392"},
        {std::ldexp(1.0, 70), "1180591620717411303424"},
        {123.456, "123.4560000000000030695446184836328029632568359375"},
        {1e-7, "9.99999999999999954748111825886258685613938723690807819366455078125E-8"},
        {std::ldexp(1.0, -20), "9.5367431640625E-7"},
        {0.0, "0"},
        {-0.0, "-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case checks four things: the text, a lossless return to the same double, the sign
        // bit (so -0.0 stays negative) and equality with the source double.
        const Decimal d(c.value);
        EXPECT_EQ(d.str(), c.text);
        EXPECT_EQ(d.toDouble(), c.value);
        EXPECT_EQ(std::signbit(d.toDouble()), std::signbit(c.value));
        EXPECT_EQ(d, c.value);
    }
}

// The extremes of the double range: all 751 significant digits of the smallest subnormal and
// the 309 digits of the largest double are kept.
TEST(DecimalConstruction, ExtremeDoublesKeepEveryDigit) {
    const std::string tiny = Decimal(kTiny).str();
    EXPECT_EQ(tiny.substr(0, 20), "4.940656458412465441");
    EXPECT_EQ(tiny.substr(tiny.size() - 14), "447265625E-324");
    // 757 characters is 751 digits, one decimal point and the five characters of "E-324".
    EXPECT_EQ(tiny.size(), 757u);
    EXPECT_EQ(Decimal(kTiny).toDouble(), kTiny);
    const std::string max = Decimal(kMax).str();
    // The largest double is an integer, so its text is its 309 digits with no point and no
    // exponent.
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(max.substr(0, 17), "17976931348623157");
    EXPECT_EQ(Decimal(-kMax).toDouble(), -kMax);
}

TEST(DecimalConstruction, IntegersAreExact) {
    EXPECT_EQ(Decimal().str(), "0");
    EXPECT_EQ(Decimal(0).str(), "0");
    EXPECT_EQ(Decimal(-5).str(), "-5");
    // Both ends of the 64-bit ranges are checked, the signed minimum and the unsigned maximum.
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()).str(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<std::uint64_t>::max()).str(), "18446744073709551615");
    EXPECT_EQ(Decimal(std::uint8_t{200}).str(), "200");
    // 2^63 + 1 has no double: the integer keeps its last digit.
    EXPECT_EQ(Decimal(std::uint64_t{9223372036854775809u}).str(), "9223372036854775809");
    // Equality is by value, so an integer and a double of the same value compare equal.
    EXPECT_EQ(Decimal(3), Decimal(3.0));
}

TEST(DecimalConstruction, NonFiniteDoublesAreRefused) {
    for (double x : {kInf, -kInf, kNaN}) {
        // Braces make this a temporary; with parentheses, Decimal(x) would declare a new variable
        // x and nothing would throw.
        EXPECT_THROW(Decimal{x}, ValueError) << x;
    }
}

// ---- addition ---------------------------------------------------------------------------------

struct AddCase {
    double a;
    double b;
    int precision;
    const char* text;  // str(Context(prec=precision).add(Decimal(a), Decimal(b)))
    double value;      // float() of it
};

// Each sum is checked for its text, its double, the sign of a zero result, and the same text with
// the operands swapped.
void checkSums(const std::vector<AddCase>& cases) {
    for (const AddCase& c : cases) {
        // std::to_string prints six decimals, so traces for tiny operands such as kTiny read as
        // 0.000000.
        SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b) + " at " +
                     std::to_string(c.precision));
        const Decimal s = sum(c.a, c.b, c.precision);
        EXPECT_EQ(s.str(), c.text);
        EXPECT_EQ(s.toDouble(), c.value);
        EXPECT_EQ(std::signbit(s.toDouble()), std::signbit(c.value));
        // Addition is commutative, with the same exponent and sign.
        EXPECT_EQ(sum(c.b, c.a, c.precision).str(), c.text);
    }
}

TEST(DecimalAdd, TiesRoundToEvenOnTheExactSum) {
    // At precision 1, 2.5 goes to 2 and 3.5 to 4. In the 1e27 rows the 28 integer digits end in
    // …072: adding 0.5 ties back to even …072, while adding 1.5 gives …073.5, which ties up to
    // …074.
    checkSums({
        {2.5, 0.0, 1, "2", 2.0},
        {3.5, 0.0, 1, "4", 4.0},
        {-2.5, 0.0, 1, "-2", -2.0},
        {-3.5, 0.0, 1, "-4", -4.0},
        // Just above the tie: any nonzero dropped digit rounds up.
        {2.5, std::ldexp(1.0, -30), 1, "3", 3.0},
        {0.125, 0.0, 2, "0.12", 0.12},
        {0.375, 0.0, 2, "0.38", 0.38},
        // 1e27 is 1000000000000000013287555072, 28 digits: a half at the 28th digit.
        {1e27, 0.5, 28, "1000000000000000013287555072", 1e27},
        {1e27, 1.5, 28, "1000000000000000013287555074", 1e27},
        {1e27, -0.5, 28, "1000000000000000013287555072", 1e27},
        // The step's 54 digits are rounded together with the sum, once.
        {0.0, 0.3, 28, "0.2999999999999999888977697537", 0.3},
        {0.0, 1e-7, 28, "9.999999999999999547481118259E-8", 1e-7},
        {1e300, kTiny, 28, "1.000000000000000052504760255E+300", 1e300},
    });
}

TEST(DecimalAdd, RoundingCarriesIntoANewDigit) {
    // A tie or round-up at the top digit adds a digit. At precision 1, 9.5 goes to 10, which has
    // one digit as coefficient 1 and exponent 1, hence "1E+1". 9.75 + 0.25 keeps the exponent -2
    // ("10.00") when 28 digits allow it.
    checkSums({
        {9.5, 0.0, 1, "1E+1", 10.0},
        {-9.5, 0.0, 1, "-1E+1", -10.0},
        {99.5, 0.0, 2, "1.0E+2", 100.0},
        {999.5, 0.0, 3, "1.00E+3", 1000.0},
        {0.96875, 0.0, 1, "1", 1.0},
        {9.75, 0.25, 28, "10.00", 10.0},
        {9.75, 0.25, 2, "10", 10.0},
        {9.75, 0.25, 1, "1E+1", 10.0},
        {120.0, 0.0, 2, "1.2E+2", 120.0},
        {123.456, 0.0, 2, "1.2E+2", 120.0},
    });
}

TEST(DecimalAdd, SignsAndZeros) {
    // The zero's exponent is -54 because Decimal(0.3) has 54 fractional digits. Adding -0 to +0
    // gives +0; only two negative zeros give -0.
    checkSums({
        {0.3, -0.3, 28, "0E-54", 0.0},  // an exact zero keeps the smaller exponent
        {-0.0, -0.0, 28, "-0", -0.0},
        {-0.0, 0.0, 28, "0", 0.0},
        {0.0, 0.5, 28, "0.5", 0.5},
        {1.0, -0.3, 28, "0.7000000000000000111022302463", 0.7000000000000001},
        {-1.0, 0.3, 28, "-0.7000000000000000111022302463", -0.7000000000000001},
        {0.1, -0.3, 28, "-0.1999999999999999833466546306", -0.19999999999999998},
    });
}

TEST(DecimalAdd, PrecisionDecidesTheDigitsKept) {
    // 60 or 1000 digits keep the 54-digit sums whole. With one digit, 1e-6 is still written as
    // "0.000001", but 1e-7 switches to "1E-7".
    checkSums({
        {0.3, 0.3, 60, "0.599999999999999977795539507496869191527366638183593750", 0.6},
        {0.0, 0.3, 1000, "0.299999999999999988897769753748434595763683319091796875", 0.3},
        {kTiny, kTiny, 28, "9.881312916824930883531375857E-324", 1e-323},
        {0.0, 1e-6, 1, "0.000001", 1e-6},
        {0.0, 1e-7, 1, "1E-7", 1e-7},
        {0.0, 1.5e-7, 2, "1.5E-7", 1.5e-7},
        {1e30, 0.0, 1, "1E+30", 1e30},
    });
    // The + operator rounds exactly as add does at 28 digits.
    EXPECT_EQ((Decimal(0.3) + Decimal(0.3)).str(), sum(0.3, 0.3, 28).str());
    // Precisions of zero or below are refused with ValueError rather than rounding to nothing.
    for (int precision : {0, -1}) {
        EXPECT_THROW(Decimal(1).add(Decimal(1), precision), ValueError) << precision;
    }
}

// ---- conversion to the nearest double -----------------------------------------------------------

TEST(DecimalToDouble, CorrectlyRoundedWithTiesToEven) {
    // 1 + 2^-53 lies exactly halfway between 1 and the next double: even gives 1.0.
    EXPECT_EQ(sum(1.0, std::ldexp(1.0, -53), 60).toDouble(), 1.0);
    // At 60 digits the sum is exact and sits on the halfway point; rounding to 28 digits gives
    // 1.000000000000000111022302463, which is above it.
    EXPECT_EQ(sum(1.0, std::ldexp(1.0, -53), 60).str(),
              "1.00000000000000011102230246251565404236316680908203125");
    // Rounded to 28 digits first, the sum lies above the halfway point.
    EXPECT_EQ(sum(1.0, std::ldexp(1.0, -53), 28).toDouble(), 1.0000000000000002);
    // 1 + 3 * 2^-53 lies halfway between two odd-and-even neighbours: even is upward.
    EXPECT_EQ(sum(1.0, 3 * std::ldexp(1.0, -53), 60).toDouble(), 1.0 + std::ldexp(1.0, -51));
}

TEST(DecimalToDouble, BeyondTheDoubleRange) {
    // Twice the largest double still has a finite decimal value; only its conversion to double
    // overflows to infinity.
    const Decimal twiceMax = sum(kMax, kMax, 28);
    EXPECT_EQ(twiceMax.str(), "3.595386269724631416290548475E+308");
    EXPECT_EQ(twiceMax.toDouble(), kInf);
    EXPECT_EQ(sum(-kMax, -kMax, 28).toDouble(), -kInf);
    // The smallest subnormal rounded to one digit reads back as itself; a difference of a
    // hundredth of it is below the range: zero, with the Decimal's sign.
    const Decimal oneDigit = Decimal(0).add(Decimal(kTiny), 1);
    EXPECT_EQ(oneDigit.str(), "5E-324");
    EXPECT_EQ(oneDigit.toDouble(), kTiny);
    const Decimal belowTiny = oneDigit.add(Decimal(-kTiny), 1);
    EXPECT_EQ(belowTiny.str(), "6E-326");
    EXPECT_EQ(belowTiny.toDouble(), 0.0);
    EXPECT_FALSE(std::signbit(belowTiny.toDouble()));
    // Here kTiny - 5E-324 is -5.93…E-326, so the same magnitude reads back as -0.0.
    const Decimal negativeBelowTiny = Decimal(kTiny).add(Decimal(0).add(Decimal(-kTiny), 1), 1);
    EXPECT_EQ(negativeBelowTiny.str(), "-6E-326");
    EXPECT_EQ(negativeBelowTiny.toDouble(), 0.0);
    EXPECT_TRUE(std::signbit(negativeBelowTiny.toDouble()));
}

// ---- comparisons ----------------------------------------------------------------------------

TEST(DecimalCompare, WithDoublesExactly) {
    struct Case {
        const char* what;
        Decimal value;
        double other;
        int order;
    };
    // Comparisons use exact values: twice kMax is above kMax although its double is infinity, and
    // still below infinity itself.
    const Case cases[] = {
        {"zero and negative zero", Decimal(0), -0.0, 0},
        {"negative zero and zero", Decimal(-0.0), 0.0, 0},
        {"exact step", Decimal(0.3), 0.3, 0},
        {"step rounded to 28 digits", pauses(1), 0.3, -1},
        {"step rounded to 28 digits, the next double below", pauses(1), std::nextafter(0.3, 0.0),
         1},
        {"trailing zeros", sum(9.75, 0.25, 28), 10.0, 0},
        {"smallest subnormal", Decimal(kTiny), 0.0, 1},
        {"negative smallest subnormal", Decimal(-kTiny), -0.0, -1},
        {"beyond the largest double", sum(kMax, kMax, 28), kMax, 1},
        {"below the lowest double", sum(-kMax, -kMax, 28), -kMax, -1},
        {"largest double", Decimal(kMax), kMax, 0},
        {"below infinity", sum(kMax, kMax, 28), kInf, -1},
        {"above minus infinity", sum(-kMax, -kMax, 28), -kInf, 1},
        {"zero below infinity", Decimal(0), kInf, -1},
        {"negative ordering", Decimal(-2), -1.0, -1},
        {"differs in the last digit", sum(1e27, 1.5, 28), 1e27, 1},
    };
    // Every operator is checked in both operand orders, so each of <=>, ==, !=, < and >= must
    // agree with the one expected sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sign(c.value <=> c.other), c.order);
        EXPECT_EQ(sign(c.other <=> c.value), -c.order);
        EXPECT_EQ(c.value == c.other, c.order == 0);
        EXPECT_EQ(c.other != c.value, c.order != 0);
        EXPECT_EQ(c.value < c.other, c.order < 0);
        EXPECT_EQ(c.value >= c.other, c.order >= 0);
    }
}

TEST(DecimalCompare, WithDecimalsByValue) {
    struct Case {
        const char* what;
        Decimal a;
        Decimal b;
        int order;
    };
    // Equality ignores the exponent and the sign of zero: 10.00 equals 10, and 0E-54 equals -0.
    const Case cases[] = {
        {"exponents differ", sum(9.75, 0.25, 28), Decimal(10), 0},
        {"signed zeros", Decimal(-0.0), Decimal(0), 0},
        {"zero with an exponent", sum(0.3, -0.3, 28), Decimal(-0.0), 0},
        {"zero and a tiny value", Decimal(0), Decimal(kTiny), -1},
        {"leading digit's place", Decimal(10), Decimal(9.75), 1},
        {"same place, later digit", pauses(1), Decimal(0.3), -1},
        {"shorter coefficient is a prefix", Decimal(0.5), Decimal(0.5000000000000001), -1},
        {"negatives", Decimal(-10), Decimal(-9.75), -1},
        {"across zero", Decimal(-kTiny), Decimal(kTiny), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Swapping the operands must flip the sign, which checks that the ordering is
        // antisymmetric for each pair.
        EXPECT_EQ(sign(c.a <=> c.b), c.order);
        EXPECT_EQ(sign(c.b <=> c.a), -c.order);
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a != c.b, c.order != 0);
    }
}

// Python: == with NaN is False and != True; an ordering comparison raises.
TEST(DecimalCompare, NaNIsUnequalAndHasNoOrder) {
    const Decimal d = pauses(3);
    // Equality with NaN is simply false and never throws, unlike the ordering comparisons below.
    EXPECT_FALSE(d == kNaN);
    EXPECT_TRUE(d != kNaN);
    EXPECT_FALSE(kNaN == d);
    EXPECT_THROW((void)(d <=> kNaN), ValueError);
    EXPECT_THROW((void)(d < kNaN), ValueError);
    EXPECT_THROW((void)(kNaN >= d), ValueError);
    // Infinity is an ordinary double here: it compares unequal without raising.
    EXPECT_FALSE(Decimal(0) == kInf);
}

}  // namespace

}  // namespace decimal_test

}  // namespace quelvor::support
