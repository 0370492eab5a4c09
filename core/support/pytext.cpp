/*
 * Python's text behaviour for the support layer: strict UTF-8 decoding and encoding with Python's
 * error positions, Unicode class lookups, white-space stripping, repr(), str() and ascii() of
 * values, float repr and rounding, floor division and modulo, float() parsing and %-formatting.
 * decodeAt is the one UTF-8 step that the decoders, the strippers and the number parser share.
 * decodeText keeps undecodable bytes as surrogate code points, so repr and the formatter can work
 * on any byte string. Character classes come from built-in range tables unless setCharacterClasses
 * installs a host set, which then answers every non-ASCII lookup process-wide. float() first maps
 * Unicode spaces and digits to ASCII with pyNumberText and then reads that form; percentFormat
 * decodes its format to code points, converts each argument and pads it in CPython's layout.
 */
#include "support/pytext.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

#include "support/errors.h"

namespace quelvor::support {

namespace {

// An inclusive range of code points, first to last; findRange's binary search needs a table of
// them sorted by first, without overlap.
struct CodeRange {
    char32_t first, last;
};
// A run of consecutive code points that are decimal digits with consecutive values: first has
// firstValue and each following code point one more, so the value of cp is firstValue + (cp -
// first).
struct DigitRun {
    char32_t first, last;
    int firstValue;
};

#include "unicode_tables.inc"

// upper_bound finds the first range starting above cp, so the range before it is the only one that
// can hold cp. Gives null for a cp below the first range or in a gap between ranges.
template <class Range, std::size_t N>
const Range* findRange(const Range (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const Range& r) { return c < r.first; });
    if (it == std::begin(table)) return nullptr;
    --it;
    return cp <= it->last ? &*it : nullptr;
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// One step of strict UTF-8 decoding at s[i]. On success gives the code point and its length;
// on failure the reason and the end of the offending range, as Python's codec reports them.
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;  // 0 on failure
    // A static message in Python's codec wording; null on success.
    const char* reason = nullptr;
    // Byte offset one past the bad range: the start byte alone for a bad start byte, up to but not
    // including a rejected continuation byte, or the end of the text when it stops mid-sequence.
    std::size_t errorEnd = 0;
};

// Needs i < s.size(). C0 and C1 could only start overlong forms, and F5 and above start no code
// point up to U+10FFFF; 80 to BF are stray continuation bytes. Only the second byte has a narrowed
// range: after E0 it must be A0..BF (E0 80 80 would be an overlong U+0000), after ED 80..9F (ED A0
// 80 would be U+D800), after F0 90..BF and after F4 80..8F.
Decoded decodeAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return Decoded{0, 0, "invalid start byte", i + 1};
    }
    // Each continuation byte adds six bits; E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82,
    // then (0x82 << 6) | 0x2C = 0x20AC.
    for (std::size_t k = 1; k <= need; ++k) {
        // Running out of bytes is reported before any later byte is checked, with the error range
        // reaching the end of the text.
        if (i + k >= s.size()) return Decoded{0, 0, "unexpected end of data", s.size()};
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return Decoded{0, 0, "invalid continuation byte", i + k};
        cp = (cp << 6) | (b & 0x3F);
    }
    return Decoded{cp, need + 1};
}

// Start of the code point that ends at s[end - 1] (text assumed to be UTF-8).
std::size_t previousStart(std::string_view s, std::size_t end) {
    // Needs end > 0. Steps back over at most three continuation bytes and never before the start
    // of s. On malformed text the result may not start a valid sequence, which callers detect by
    // decoding from it.
    std::size_t j = end - 1;
    while (j > 0 && end - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return j;
}

// The C library's isspace in the "C" locale, which Python's number parsers use after mapping
// every Unicode space to ' '.
bool isAsciiSpace(char c) {
    // Tab, line feed, vertical tab, form feed, carriage return and space: the codes 0x09..0x0D
    // plus ' '.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// std::to_chars into a string, growing the buffer for long fixed-point forms.
std::string toChars(double x, std::chars_format fmt, int precision) {
    // Fixed notation of a large double can need over 300 digits before the point, hence the
    // starting room; the loop doubles the buffer until to_chars fits.
    std::string buf(static_cast<std::size_t>(precision) + 400, '\0');
    for (;;) {
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, fmt, precision);
        if (r.ec == std::errc()) {
            buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Decimal text [-]digits[.digits][e[+-]digits] known to be well formed, read with correct
// rounding; results beyond the double range become infinity or zero, as Python's reader gives.
double readDecimal(std::string_view text) {
    // from_chars does not accept a leading '+', so callers pass the text without one, as pyFloat
    // does.
    const bool negative = !text.empty() && text[0] == '-';
    double value = 0;
    auto r =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars leaves value untouched on result_out_of_range, so that case is worked out below
    // from the text itself.
    if (r.ec != std::errc::result_out_of_range) return value;
    // Out of range: the decimal exponent of the first non-zero digit tells overflow from
    // underflow, as both limits are far from 10^0.
    std::size_t i = negative ? 1 : 0;
    // digitCount counts mantissa digits, pointAt is the number of digits before the point, and
    // firstNonZero is the index of the first non-zero digit.
    long long digitCount = 0, pointAt = -1, firstNonZero = -1;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            pointAt = digitCount;
            continue;
        }
        if (firstNonZero < 0 && text[i] != '0') firstNonZero = digitCount;
        ++digitCount;
    }
    if (pointAt < 0) pointAt = digitCount;
    long long exponent = 0;
    if (i < text.size()) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        for (; i < text.size(); ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), 1LL << 40);
        if (expNegative) exponent = -exponent;
    }
    // pointAt - firstNonZero - 1 + exponent is the power of ten of the first non-zero digit:
    // "12.5e400" gives 2 - 0 - 1 + 400 = 401, infinity; "0.003e-400" gives 1 - 3 - 1 - 400 = -403,
    // zero.
    const bool overflow = firstNonZero >= 0 && pointAt - firstNonZero - 1 + exponent >= 0;
    const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- UTF-8 --------------------------------------------------------------------------------

std::size_t utf8Length(std::string_view utf8) {
    // Counts the bytes that are not continuation bytes (10xxxxxx), which is the code point count
    // for valid UTF-8.
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// True for empty input.
bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decodeAt(bytes, i);
        if (!d.length) return false;
        i += d.length;
    }
    return true;
}

// Error offsets are byte offsets into the whole input; the reserve is the upper bound of one code
// point per byte.
std::u32string decodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decodeAt(bytes, i);
        if (!d.length) throw UnicodeDecodeError(i, d.errorEnd, d.reason, std::string(bytes));
        out.push_back(d.cp);
        i += d.length;
    }
    return out;
}

// Never fails. An encoded surrogate (ED A0..BF 80..BF) becomes its code point U+D800..U+DFFF, and
// any other byte that starts no valid sequence becomes U+DC00 plus the byte, U+DC80..U+DCFF since
// ASCII bytes always decode; Python's surrogatepass and surrogateescape behave the same way.
// Decoding resumes at the next byte, so a truncated sequence such as E2 82 at the end yields
// U+DCE2 and U+DC82.
std::u32string decodeText(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        if (d.length) {
            out.push_back(d.cp);
            i += d.length;
            continue;
        }
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        if (byte(i) == 0xED && i + 2 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
            byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF) {
            // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800, and ED BF BF gives 0xDFFF.
            out.push_back(0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
            i += 3;
            continue;
        }
        out.push_back(0xDC00 | byte(i));
        ++i;
    }
    return out;
}

// Throws requireUtf8's UnicodeDecodeError, else copies the bytes unchanged.
std::string checkedUtf8(std::string_view bytes) {
    requireUtf8(bytes);
    return std::string(bytes);
}

void requireUtf8(std::string_view bytes) {
    // ASCII, the usual device text, is valid as it is: only the rest is decoded. Eight bytes
    // at a time while none has its top bit set.
    std::size_t i = 0;
    // The word is tested as one unit, so the byte order of the copy does not matter; a word with
    // any high bit ends the fast scan and the byte loop below finds the exact position.
    for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    // From the first non-ASCII byte on, every code point is decoded, ASCII included, and error
    // offsets stay absolute.
    while (i < bytes.size()) {
        const Decoded d = decodeAt(bytes, i);
        if (!d.length) throw UnicodeDecodeError(i, d.errorEnd, d.reason, std::string(bytes));
        i += d.length;
    }
}

// The same ASCII fast scan as requireUtf8, then a full check of the rest; valid UTF-8 holds no
// encoded surrogates because decodeAt rejects them.
void requireEncodable(std::string_view text) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    if (isValidUtf8(text.substr(i))) return;
    // The interpreter names the first run of characters the codec cannot take, in code points.
    const std::u32string cps = decodeText(text);
    const auto unencodable = [](char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; };
    std::size_t start = 0;
    while (start < cps.size() && !unencodable(cps[start])) ++start;
    std::size_t end = start;
    while (end < cps.size() && unencodable(cps[end])) ++end;
    throw UnicodeEncodeError(std::string(text), start, end, cps[start], "surrogates not allowed");
}

// No range check is made; U+D800..U+DFFF take the three-byte form like any other value below
// U+10000.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The reserve assumes mostly ASCII; longer output simply grows the string.
std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) appendUtf8(out, cp);
    return out;
}

// ---- character classes --------------------------------------------------------------------

namespace {

// isPySpace of an ASCII character, also where the stripping loops test byte by byte.
bool isAsciiPySpace(char32_t c) {
    // Python's str.isspace counts the separators 0x1C..0x1F as white space, unlike the C locale's
    // isspace.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// Host-supplied classes for non-ASCII code points, or null for the built-in tables. The pointer is
// stored and loaded with relaxed ordering and is not owned, so the classes object must stay alive
// while it is installed.
std::atomic<const CharacterClasses*> g_hostClasses{nullptr};

const CharacterClasses* hostClasses() {
    return g_hostClasses.load(std::memory_order_relaxed);
}

}  // namespace

// Takes effect for every later non-ASCII lookup in the process; null restores the built-in tables.
void setCharacterClasses(const CharacterClasses* classes) {
    g_hostClasses.store(classes, std::memory_order_relaxed);
}

// ASCII never reaches the host or the tables, so a host cannot change how ASCII is classified.
bool isPySpace(char32_t cp) {
    if (cp < 0x80) return isAsciiPySpace(cp);
    if (const CharacterClasses* host = hostClasses()) return host->isSpace(cp);
    return findRange(SPACE_RANGES, cp) != nullptr;
}

bool isPyPrintable(char32_t cp) {
    // Printable ASCII is space (0x20) through 0x7E; DEL and the controls are not printable.
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    if (const CharacterClasses* host = hostClasses()) return host->isPrintable(cp);
    return findRange(PRINTABLE_RANGES, cp) != nullptr;
}

// -1 for a code point that is not a decimal digit. For a run with first U+0660 and firstValue 0,
// U+0663 gives 3.
int pyDecimalValue(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    if (const CharacterClasses* host = hostClasses()) return host->decimalValue(cp);
    const DigitRun* run = findRange(DIGIT_RUNS, cp);
    return run ? run->firstValue + static_cast<int>(cp - run->first) : -1;
}

// ---- stripping ----------------------------------------------------------------------------

namespace {

// Byte index just past the leading white space. It stops at the first non-space character or at a
// byte that does not decode, so malformed text is never skipped.
std::size_t spaceEndFromFront(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // An ASCII byte is its own character: no decoding.
        if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
            if (!isAsciiPySpace(c)) break;
            ++i;
            continue;
        }
        const Decoded d = decodeAt(s, i);
        if (!d.length || !isPySpace(d.cp)) break;
        i += d.length;
    }
    return i;
}

// Index where the trailing white space starts, never below stop, so the two scans of pyStrip
// cannot cross on an all-space string.
std::size_t spaceStartFromBack(std::string_view s, std::size_t stop) {
    std::size_t end = s.size();
    while (end > stop) {
        if (const auto c = static_cast<unsigned char>(s[end - 1]); c < 0x80) {
            if (!isAsciiPySpace(c)) break;
            --end;
            continue;
        }
        const std::size_t start = previousStart(s, end);
        const Decoded d = decodeAt(s, start);
        // The decoded length must reach exactly end; otherwise the bytes before end are not one
        // whole valid character and stripping stops there.
        if (d.length != end - start || !isPySpace(d.cp)) break;
        end = start;
    }
    return end;
}

}  // namespace

// Both ends are found on the original view; an all-space input gives begin == size and an empty
// result.
std::string pyStrip(std::string_view utf8) {
    const std::size_t begin = spaceEndFromFront(utf8);
    return std::string(utf8.substr(begin, spaceStartFromBack(utf8, begin) - begin));
}

void pyStripInPlace(std::string& utf8) {
    const std::size_t begin = spaceEndFromFront(utf8);
    // The tail is erased first so that begin still indexes the same bytes.
    utf8.erase(spaceStartFromBack(utf8, begin));
    utf8.erase(0, begin);
}

std::string pyLStrip(std::string_view utf8) {
    return std::string(utf8.substr(spaceEndFromFront(utf8)));
}

std::string pyRStrip(std::string_view utf8) {
    return std::string(utf8.substr(0, spaceStartFromBack(utf8, 0)));
}

// No decoding: bytes are compared one by one, so each character in asciiChars removes only
// trailing bytes of its own value.
std::string pyRStripChars(std::string_view utf8, std::string_view asciiChars) {
    std::size_t end = utf8.size();
    while (end > 0 && asciiChars.find(utf8[end - 1]) != std::string_view::npos) --end;
    return std::string(utf8.substr(0, end));
}

// bytes.strip(): only the six C-locale space bytes, never Unicode spaces or 0x1C..0x1F.
std::string bytesStrip(std::string_view bytes) {
    std::size_t begin = 0, end = bytes.size();
    while (begin < end && isAsciiSpace(bytes[begin])) ++begin;
    while (end > begin && isAsciiSpace(bytes[end - 1])) --end;
    return std::string(bytes.substr(begin, end - begin));
}

std::string bytesRStrip(std::string_view bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && isAsciiSpace(bytes[end - 1])) --end;
    return std::string(bytes.substr(0, end));
}

// Like Python's str.split(sep) with an explicit separator: "a,,b" gives "a", "", "b", a trailing
// separator gives an empty last field, and empty text gives one empty field.
std::vector<std::string> pySplit(std::string_view text, char sep) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t cut = text.find(sep, start);
        if (cut == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, cut - start));
        start = cut + 1;
    }
}

// ---- repr and str -------------------------------------------------------------------------

namespace {

// The body of a bytes display form. bytearray's form escapes a single quote even when double
// quotes delimit it, unlike bytes'.
std::string bytesDisplay(std::string_view bytes, bool escapeSingleAlways) {
    const bool hasSingle = bytes.find('\'') != std::string_view::npos;
    // Double quotes only when the bytes hold a single quote and no double quote, so b"it's" but
    // b'say "hi"', and with both kinds the single quote is escaped.
    const char quote = hasSingle && bytes.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out = "b";
    out.reserve(bytes.size() + 3);
    out.push_back(quote);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == static_cast<unsigned char>(quote) || c == '\\' ||
            (escapeSingleAlways && c == '\'')) {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out.push_back(HEX_DIGITS[c >> 4]);
            out.push_back(HEX_DIGITS[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace

std::string bytesRepr(std::string_view bytes) {
    return bytesDisplay(bytes, false);
}

// The bytes body wrapped as bytearray(b'...').
std::string bytearrayRepr(std::string_view bytes) {
    return "bytearray(" + bytesDisplay(bytes, true) + ")";
}

// Quotes are chosen as in bytesDisplay. Characters are taken as code points, with undecodable
// bytes as surrogates.
std::string strRepr(std::string_view utf8) {
    const bool hasSingle = utf8.find('\'') != std::string_view::npos;
    const char quote = hasSingle && utf8.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back(quote);
    for (const char32_t cp : decodeText(utf8)) {  // surrogates are not printable: escaped
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (isPyPrintable(cp)) {
            appendUtf8(out, cp);
        } else {
            int width;
            if (cp <= 0xFF) {
                out += "\\x";
                width = 2;
            } else if (cp <= 0xFFFF) {
                out += "\\u";
                width = 4;
            } else {
                out += "\\U";
                width = 8;
            }
            for (int shift = 4 * (width - 1); shift >= 0; shift -= 4)
                out.push_back(HEX_DIGITS[(cp >> shift) & 0xF]);
        }
    }
    out.push_back(quote);
    return out;
}

// Writes Python's repr of x and returns the end; floatRepr gives it a buffer of kFloatReprMax
// bytes. No terminating NUL is written.
char* floatReprTo(double x, char* out) {
    const auto copy = [&out](std::string_view word) {
        std::memcpy(out, word.data(), word.size());
        return out + word.size();
    };
    if (std::isnan(x)) return copy("nan");
    if (std::isinf(x)) return copy(x > 0 ? "inf" : "-inf");
    // The shortest round-trip digits come as d.ddde[+-]xx; they are laid out again by
    // Python's rules.
    char sci[32];
    // The shortest round-trip form has at most 17 significant digits and a three-digit exponent,
    // well within 32 bytes.
    const char* const sciEnd =
        std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') *out++ = *p++;
    char digits[24];
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;
    const bool negativeExponent = *p++ == '-';
    int exponent = 0;
    for (; p < sciEnd; ++p) exponent = exponent * 10 + (*p - '0');
    if (negativeExponent) exponent = -exponent;
    // 1234.5 comes as 1.2345e+03: digits 12345, exponent 3, decpt 4.
    const int decpt = exponent + 1;  // digits before the decimal point
    // Exponent form when decpt <= -4 or decpt > 16: 0.0001 (decpt -3) stays 0.0001, 0.00001 (decpt
    // -4) is 1e-05, 1e16 (decpt 17) is 1e+16, and 1e15 is 1000000000000000.0.
    if (decpt <= -4 || decpt > 16) {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            out = std::copy(digits + 1, digits + n, out);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int a = std::abs(exponent);
        // At least two exponent digits, three from 100 on, as in 1e-05 and 1e+100.
        if (a >= 100) *out++ = static_cast<char>('0' + a / 100);
        *out++ = static_cast<char>('0' + a / 10 % 10);
        *out++ = static_cast<char>('0' + a % 10);
    } else if (decpt <= 0) {
        *out++ = '0';
        *out++ = '.';
        // Zeros after the point first: 0.0012 has digits 12 and decpt -2, giving 0.0012.
        out = std::fill_n(out, -decpt, '0');
        out = std::copy(digits, digits + n, out);
    } else if (decpt >= n) {
        // An integral value gets zeros up to the point and then ".0": 1e3 (digits 1, decpt 4)
        // gives 1000.0, and -0.0 keeps its sign as -0.0.
        out = std::copy(digits, digits + n, out);
        out = std::fill_n(out, decpt - n, '0');
        *out++ = '.';
        *out++ = '0';
    } else {
        // The point falls inside the digits: 1234.5 gives 1234, '.', 5.
        out = std::copy(digits, digits + decpt, out);
        *out++ = '.';
        out = std::copy(digits + decpt, digits + n, out);
    }
    return out;
}

std::string floatRepr(double x) {
    char buf[kFloatReprMax];
    return std::string(buf, floatReprTo(x, buf));
}

namespace {

// Each element's repr (a map item as key: value) joined by ", " between the brackets; an empty
// container gives just the brackets.
template <class Element>
std::string joinRepr(const std::vector<Element>& items, const char* open, const char* close) {
    std::string out = open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        if constexpr (std::is_same_v<Element, MapItem>)
            out += repr(item.key) + ": " + repr(item.value);
        else
            out += repr(item);
    }
    return out + close;
}

}  // namespace

// Python's repr() by kind. An Enum defers to its info's reprOf, and an Object to its own repr(),
// with a null object shown as None.
std::string repr(const Value& v) {
    switch (v.kind()) {
        case Kind::None:
            return "None";
        case Kind::Bool:
            return v.asBool() ? "True" : "False";
        case Kind::Int:
            return std::to_string(std::get<std::int64_t>(v.storage()));
        case Kind::BigInt:
            return v.asBigInt().toDecimal();
        case Kind::Float:
            return floatRepr(std::get<double>(v.storage()));
        case Kind::Text:
            return strRepr(v.asText());
        case Kind::Bytes: {
            const Bytes& b = v.asBytes();
            return b.mutableArray ? bytearrayRepr(b.data) : bytesRepr(b.data);
        }
        case Kind::List:
            return joinRepr(v.asList(), "[", "]");
        case Kind::Tuple: {
            const auto& items = v.asTuple().items;
            // A one-element tuple needs the trailing comma, (1,), to read as a tuple.
            if (items.size() == 1) return "(" + repr(items[0]) + ",)";
            return joinRepr(items, "(", ")");
        }
        case Kind::Map:
            return joinRepr(v.asMap().items, "{", "}");
        case Kind::Enum: {
            const EnumMember& e = v.asEnum();
            return e.info->reprOf(e.value);
        }
        case Kind::Object: {
            const ObjectPtr& o = v.asObject();
            return o ? o->repr() : "None";
        }
    }
    return {};
}

// Equal to repr() except for text, which is returned unquoted, and for enum members and objects,
// which have their own str form.
std::string str(const Value& v) {
    switch (v.kind()) {
        case Kind::Text:
            return v.asText();
        case Kind::Enum: {
            const EnumMember& e = v.asEnum();
            return e.info->strOf(e.value);
        }
        case Kind::Object: {
            const ObjectPtr& o = v.asObject();
            return o ? o->str() : "None";
        }
        default:
            return repr(v);
    }
}

// ---- arithmetic ---------------------------------------------------------------------------

std::string formatFixed(double x, int precision) {
    // Python's spelling of the non-finite values; a negative precision is taken as 0.
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return toChars(x, std::chars_format::fixed, std::max(precision, 0));
}

// Python's round(x, ndigits) of a float, giving a float; infinity and NaN come back unchanged.
double pyRound(double x, int ndigits) {
    // Beyond these bounds every double rounds to itself, or to a zero of its sign.
    constexpr int NDIGITS_MAX = 323;
    constexpr int NDIGITS_MIN = -308;
    if (!std::isfinite(x) || ndigits > NDIGITS_MAX) return x;
    if (ndigits < NDIGITS_MIN) return std::copysign(0.0, x);
    const double ax = std::fabs(x);
    // Unless x * 10^ndigits lands on a half in doubles, it lies on the same side of the half
    // as the exact product (rounding is monotonic and the halves below 2^40 are doubles), so
    // it rounds to the same integer; that integer over 10^ndigits, divided in doubles, is the
    // double nearest the rounded decimal, as reading its digits gives it. A half goes the
    // exact way below.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (ndigits >= 0 && ndigits <= 15) {
        const double scale = kPow10[ndigits];
        const double y = ax * scale;
        if (y < 0x1p40) {
            const double whole = std::floor(y);
            const double frac = y - whole;
            // round(1.234, 2): y = 123.4.., floor 123, fraction below a half, 123 / 100 = 1.23.
            // round(0.125, 2): y is exactly 12.5, so the exact path below decides, giving 0.12.
            if (frac != 0.5) return std::copysign((frac > 0.5 ? whole + 1 : whole) / scale, x);
        }
    }
    // Decimal text of the rounded value, read back into a double at the end.
    std::string digits;
    if (ndigits >= 0) {
        // Fixed notation with ndigits places is exact and ties to even.
        digits = toChars(ax, std::chars_format::fixed, ndigits);
    } else {
        // Round the exact integer part at 10^-ndigits by hand; a non-zero fraction only
        // matters as a tie breaker.
        const double ip = std::trunc(ax);
        // fraction only breaks a tie: 1250.1 rounded at -2 lies past the half and goes up to 1300.
        const bool fraction = ip != ax;
        std::string whole = toChars(ip, std::chars_format::fixed, 0);
        const std::size_t k = static_cast<std::size_t>(-ndigits);
        // Leading zeros keep at least one digit in head: round(7.0, -2) works on 007, head 0, tail
        // 07, giving 0.
        if (whole.size() < k + 1) whole.insert(0, k + 1 - whole.size(), '0');
        std::string head = whole.substr(0, whole.size() - k);
        const std::string tail = whole.substr(whole.size() - k);
        const std::string half = "5" + std::string(k - 1, '0');
        const int cmp = tail.compare(half);
        // A tie goes to the even head: 1250 at -2 has head 12 and tail 50 and stays 1200, while
        // 1350 goes up to 1400.
        const bool up = cmp > 0 || (cmp == 0 && (fraction || (head.back() - '0') % 2 == 1));
        if (up) {
            std::size_t j = head.size();
            while (j > 0 && head[j - 1] == '9') head[--j] = '0';
            if (j == 0)
                head.insert(0, 1, '1');
            else
                ++head[j - 1];
        }
        // head followed by k zeros, written as an exponent, e.g. 14e2.
        digits = head + "e" + std::to_string(k);
    }
    double rounded = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), rounded);
    // A value rounded up past the double range, such as the largest double at ndigits -308 giving
    // 2e308, cannot be read back.
    if (r.ec == std::errc::result_out_of_range)
        throw OverflowError("rounded value too large to represent");
    return std::copysign(rounded, x);
}

namespace {

// An integral double as a Python int.
Value integralToValue(double r) {
    // Below 2^63 in magnitude the cast is exact; larger integral doubles go through their exact
    // fixed-point digits into a BigInt.
    if (std::fabs(r) < 9223372036854775808.0) return Value(static_cast<std::int64_t>(r));
    return Value(BigInt::fromDecimal(formatFixed(std::fabs(r), 0), r < 0));
}

// Python's errors for converting a non-finite float to int; callers run it before any conversion.
void checkConvertible(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
}

}  // namespace

Value pyRoundToInt(double x) {
    checkConvertible(x);
    double r = std::round(x);
    // std::round breaks ties away from zero; on a tie the even neighbour is 2 * round(x / 2): 2.5
    // gives 2, 3.5 gives 4, -2.5 gives -2.
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return integralToValue(r);
}

Value pyTruncToInt(double x) {
    checkConvertible(x);
    return integralToValue(std::trunc(x));
}

// int(x) of a finite float; infinity and NaN are kept as the float instead of raising.
Value truncOrKept(double x) {
    return std::isfinite(x) ? integralToValue(std::trunc(x)) : Value(x);
}

// Clamps to the 64-bit bounds instead of giving a BigInt, while NaN and infinity still raise; 2^63
// is already out of range, hence >=.
std::int64_t truncHeld(double x) {
    checkConvertible(x);
    if (x >= 0x1p63) return INT64_MAX;
    if (x <= -0x1p63) return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

std::int64_t floorMod(const Value& n, std::int64_t m) {
    if (m <= 0) throw ValueError("floorMod: the modulus must be positive");
    // Kinds other than BigInt go through asInt to the 64-bit floorMod.
    if (n.kind() != Kind::BigInt) return floorMod(n.asInt(), m);
    const BigInt& b = n.asBigInt();
    // Bit by bit: r < m < 2**63, so 2r + 1 never leaves 64 bits.
    const auto um = static_cast<std::uint64_t>(m);
    std::uint64_t r = 0;
    // Horner's rule modulo m over the magnitude bits, taking the first byte as the most
    // significant.
    for (unsigned char byte : b.magnitude)
        for (int bit = 7; bit >= 0; --bit) r = (2 * r + ((byte >> bit) & 1u)) % um;
    const auto rem = static_cast<std::int64_t>(r);
    // A floor remainder takes the sign of the positive modulus: -7 mod 3 has magnitude remainder 1
    // and gives 3 - 1 = 2.
    return b.negative && rem != 0 ? m - rem : rem;
}

// Python's a // b. C++ division truncates, so an inexact quotient of operands with opposite signs
// is one too high: -7 / 2 is -3 in C++ and -4 here. INT64_MIN // -1 does not fit in 64 bits.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    if (a == INT64_MIN && b == -1) throw OverflowError("integer division result too large");
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer modulo by zero");
    // Every a is a multiple of -1; returning here also avoids evaluating INT64_MIN % -1, which
    // overflows in C++.
    if (b == -1) return 0;
    std::int64_t r = a % b;
    // The result takes the sign of b: -7 % 3 is -1 in C++ and becomes 2.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

namespace {
// The message for float modulo by zero, replaceable with setFloatModuloByZeroText. Only the
// pointer is stored, so the text must stay alive as long as it is installed.
std::atomic<const char*> g_floatModuloByZero{"float modulo"};
}  // namespace

void setFloatModuloByZeroText(const char* text) {
    g_floatModuloByZero.store(text, std::memory_order_relaxed);
}

double floorMod(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError(g_floatModuloByZero.load(std::memory_order_relaxed));
    // fmod's result has the sign of a and Python's the sign of b, so 5.0 % -3.0 goes from 2.0 to
    // -1.0; a zero result takes the sign of b, 0.0 or -0.0.
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}

// ---- parsing ------------------------------------------------------------------------------

bool isCSpace(char c) {
    // The same six bytes as isAsciiSpace.
    return isAsciiSpace(c);
}

// The ASCII form the number readers parse. It is nothing if the text is not valid UTF-8, holds a
// NUL, or holds a non-ASCII character that is neither white space nor a decimal digit. A Unicode
// space becomes ' ' and a decimal digit of any script becomes the ASCII digit of the same value.
std::optional<std::string> pyNumberText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Decoded d = decodeAt(utf8, i);
        if (!d.length || d.cp == 0) return std::nullopt;
        // DEL (127) falls through to the checks below, and both of them reject it.
        if (d.cp < 127) {
            out.push_back(static_cast<char>(d.cp));
        } else if (isPySpace(d.cp)) {
            out.push_back(' ');
        } else {
            const int value = pyDecimalValue(d.cp);
            if (value < 0) return std::nullopt;
            out.push_back(static_cast<char>('0' + value));
        }
        i += d.length;
    }
    return out;
}

namespace {

// word must be lower case; needs at <= s.size().
bool matchesNoCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = s[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

// The length of the decimal number at the start of s (sign, digits, point, exponent), as
// Python's reader takes it; 0 if there is none.
std::size_t decimalLength(std::string_view s) {
    // "1.5e3x" gives 5 and "1e" gives 1; "." and "e5" give 0, having no mantissa digit.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissaDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++mantissaDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t expStart = j;
        while (j < s.size() && isDigit(s[j])) ++j;
        if (j > expStart) i = j;  // an exponent without digits is not part of the number
    }
    return i;
}

}  // namespace

// Python's float(text): underscores are checked and removed and surrounding white space is
// dropped. Then a decimal number, or inf, infinity or nan in any case with an optional sign, must
// make up all of the rest.
std::optional<double> pyFloat(std::string_view utf8) {
    auto text = pyNumberText(utf8);
    if (!text) return std::nullopt;
    std::string s = std::move(*text);
    if (s.find('_') != std::string::npos) {
        // Underscores only between two digits.
        std::string clean;
        char prev = '\0';
        // A '_' must follow a digit and precede one: "1_000.5" reads as 1000.5, while "_1", "1_",
        // "1__0" and "1_.5" give nothing.
        for (std::size_t k = 0; k < s.size(); ++k) {
            const char c = s[k];
            if (c == '_') {
                if (!isDigit(prev)) return std::nullopt;
            } else {
                if (prev == '_' && !isDigit(c)) return std::nullopt;
                clean.push_back(c);
            }
            prev = c;
        }
        if (prev == '_') return std::nullopt;
        s = std::move(clean);
    }
    std::size_t begin = 0, end = s.size();
    while (begin < end && isAsciiSpace(s[begin])) ++begin;
    while (end > begin + 1 && isAsciiSpace(s[end - 1])) --end;
    const std::string_view body(s.data() + begin, end - begin);

    const std::size_t len = decimalLength(body);
    if (len > 0) {
        // A number followed by anything else, as in "1.5x", is not a float.
        if (len != body.size()) return std::nullopt;
        // readDecimal takes no leading '+'.
        return readDecimal(body[0] == '+' ? body.substr(1) : body);
    }
    std::size_t i = 0;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) negative = body[i++] == '-';
    double value;
    if (matchesNoCase(body, i, "inf")) {
        i += 3;
        if (matchesNoCase(body, i, "inity")) i += 5;
        value = std::numeric_limits<double>::infinity();
    } else if (matchesNoCase(body, i, "nan")) {
        i += 3;
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // copysign gives NaN the sign as written, so "-nan" is a NaN with the sign bit set.
    return negative ? std::copysign(value, -1.0) : std::copysign(value, 1.0);
}

// ---- %-formatting -------------------------------------------------------------------------

namespace {

// Bits for the %-conversion flags '-', '+', ' ', '#' and '0'.
enum FormatFlag : unsigned { F_LJUST = 1, F_SIGN = 2, F_BLANK = 4, F_ALT = 8, F_ZERO = 16 };

// Magnitude digits of an integer in base 8 or 16 (lower case).
std::string bigToPowerOfTwoBase(const BigInt& b, int bitsPerDigit) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (auto it = b.magnitude.rbegin(); it != b.magnitude.rend(); ++it) {
        acc |= static_cast<unsigned>(static_cast<unsigned char>(*it)) << bits;
        bits += 8;
        while (bits >= bitsPerDigit) {
            out.push_back(HEX_DIGITS[acc & ((1u << bitsPerDigit) - 1)]);
            acc >>= bitsPerDigit;
            bits -= bitsPerDigit;
        }
    }
    if (bits > 0) out.push_back(HEX_DIGITS[acc]);
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    if (out.empty()) out = "0";
    std::reverse(out.begin(), out.end());
    return out;
}

// The integer a value stands for when Python takes it as an int (int, bool, int-valued enum).
std::optional<Value> integerOf(const Value& v) {
    switch (v.kind()) {
        case Kind::Int:
        case Kind::BigInt:
            return v;
        case Kind::Bool:
            return Value(static_cast<std::int64_t>(v.asBool()));
        case Kind::Enum:
            if (v.asEnum().info->isInt()) return Value(v.asEnum().value);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Sign and magnitude digits of an integer value in base 10, 8 or 16.
std::pair<bool, std::string> integerDigits(const Value& integer, int base) {
    if (integer.kind() == Kind::Int) {
        const std::int64_t i = std::get<std::int64_t>(integer.storage());
        // Negating in unsigned arithmetic keeps the magnitude of INT64_MIN, 2^63, exact.
        const std::uint64_t mag =
            i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
        // Ample room: base 8, the smallest base used here, needs at most 22 digits for 64 bits.
        char buf[72];
        auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
        return {i < 0, std::string(buf, r.ptr)};
    }
    const BigInt& b = integer.asBigInt();
    if (base == 10) {
        std::string dec = b.toDecimal();
        // toDecimal of a negative BigInt starts with '-', which is dropped because the sign goes
        // separately.
        return {b.negative, b.negative ? dec.substr(1) : dec};
    }
    return {b.negative, bigToPowerOfTwoBase(b, base == 16 ? 4 : 3)};
}

// Text of %d %i %u %o %x %X before padding: sign, optional 0x/0o prefix, digits.
std::string formatInteger(const Value& arg, char type, unsigned flags, int prec) {
    const Value v = arg.resolved();
    std::optional<Value> integer = integerOf(v);
    // %o, %x and %X need a true integer. %d, %i and %u also take a float, cut toward zero: %d of
    // -3.7 gives -3, and of NaN raises ValueError.
    const bool wantsIndex = type == 'o' || type == 'x' || type == 'X';
    if (!integer && v.isFloat() && !wantsIndex) {
        const double x = std::trunc(std::get<double>(v.storage()));
        checkConvertible(x);
        integer = integralToValue(x);
    }
    if (!integer) {
        throw TypeError(
            std::string("%") + type + " format: " +
            (wantsIndex ? "an integer is required, not " : "a real number is required, not ") +
            v.typeName());
    }
    const int base = type == 'o' ? 8 : wantsIndex ? 16 : 10;
    auto [negative, digits] = integerDigits(*integer, base);
    // Precision is a minimum digit count: %.5d of -42 gives -00042.
    if (prec > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
    std::string out = negative ? "-" : "";
    // The prefix follows the sign, and %X upper-cases it too: %#x of -255 is -0xff, and %#X of 255
    // is 0XFF.
    if ((flags & F_ALT) && wantsIndex) out += type == 'o' ? "0o" : "0x";
    out += digits;
    if (type == 'X')
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

double floatArgument(const Value& arg) {
    const Value v = arg.resolved();
    if (v.isFloat()) return std::get<double>(v.storage());
    if (auto integer = integerOf(v)) {
        // An infinite result from asFloat is reported with Python's OverflowError.
        const double d = integer->asFloat();
        if (std::isinf(d)) throw OverflowError("int too large to convert to float");
        return d;
    }
    throw TypeError("must be real number, not " + v.typeName());
}

// Python's %e %f %g of a float with the given precision (before sign flags and padding).
std::string formatFloat(double x, char type, int prec, bool alt) {
    // Setting bit 0x20 turns an ASCII upper-case letter into its lower-case form, 'E' into 'e'.
    const char lower = static_cast<char>(type | 0x20);
    std::string out;
    if (std::isnan(x)) {
        out = "nan";
    } else if (std::isinf(x)) {
        out = x > 0 ? "inf" : "-inf";
    } else if (lower == 'f') {
        out = toChars(x, std::chars_format::fixed, prec);
        // '#' with precision 0 keeps the point: %#.0f of 3.0 gives "3." and %#.0e gives "3.e+00".
        if (alt && prec == 0) out += '.';
    } else if (lower == 'e') {
        out = toChars(x, std::chars_format::scientific, prec);
        if (alt && prec == 0) out.insert(out.find('e'), 1, '.');
    } else {
        // %g counts significant digits, and precision 0 means 1.
        const int p = prec == 0 ? 1 : prec;
        if (!alt) {
            out = toChars(x, std::chars_format::general, p);
        } else {
            // The alternate form keeps trailing zeros and always shows the point.
            std::string sci = toChars(x, std::chars_format::scientific, p - 1);
            const std::size_t e = sci.find('e');
            const int exponent = std::stoi(sci.substr(e + 1));
            // Exponent form when the exponent is below -4 or at least the precision: %#.3g of 1.0
            // has exponent 0 and gives 1.00, while %#g of 123456789 has exponent 8 >= 6 and gives
            // 1.23457e+08.
            if (exponent < -4 || exponent >= p) {
                // One significant digit leaves no point in the scientific form: 1e+10 becomes
                // 1.e+10.
                if (p == 1) sci.insert(e, 1, '.');
                out = sci;
            } else {
                // p - 1 - exponent decimals keep p significant digits: 0.000123 at p 6 has
                // exponent -4 and gets 9 decimals, 0.000123000.
                out = toChars(x, std::chars_format::fixed, p - 1 - exponent);
                if (out.find('.') == std::string::npos) out += '.';
            }
        }
    }
    // Upper-case conversions also upper-case the non-finite words, giving INF and NAN.
    if (type != lower)
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

char32_t charArgument(const Value& arg) {
    const Value v = arg.resolved();
    // Text must be exactly one code point; each undecodable byte counts as one.
    if (v.isText()) {
        const std::u32string t = decodeText(v.asText());
        if (t.size() == 1) return t[0];
        throw TypeError("%c requires int or char");
    }
    const std::optional<Value> integer = integerOf(v);
    if (!integer) throw TypeError("%c requires int or char");
    // A BigInt is beyond the range, so it gets the range error.
    if (!integer->isInteger() || integer->kind() == Kind::BigInt)
        throw OverflowError("%c arg not in range(0x110000)");
    const std::int64_t i = integer->asInt();
    if (i < 0 || i > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    // The output is UTF-8, which cannot carry a surrogate.
    if (i >= 0xD800 && i <= 0xDFFF)
        throw ValueError("%c arg is a surrogate, not valid in UTF-8 text");
    return static_cast<char32_t>(i);
}

// Python's ascii(): repr with every non-ASCII character escaped.
std::string asciiRepr(const Value& v) {
    const std::string r = repr(v);
    std::string out;
    out.reserve(r.size());
    for (char32_t cp : decodeText(r)) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        const int width = cp <= 0xFF ? 2 : cp <= 0xFFFF ? 4 : 8;
        out += width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
        for (int shift = 4 * (width - 1); shift >= 0; shift -= 4)
            out.push_back(HEX_DIGITS[(cp >> shift) & 0xF]);
    }
    return out;
}

// The integer taken by '*'. A width may be any 64-bit value (negative means left-justified, which
// the caller handles), while a precision must fit a C int; each case has Python's message.
std::int64_t starArgument(const Value& arg, bool precision) {
    const Value v = arg.resolved();
    const std::optional<Value> integer = integerOf(v);
    if (!integer) throw TypeError("* wants int");
    if (integer->kind() == Kind::BigInt) {
        throw OverflowError(precision ? "Python int too large to convert to C int"
                                      : "Python int too large to convert to C ssize_t");
    }
    const std::int64_t i = integer->asInt();
    if (precision && (i > INT_MAX || i < INT_MIN))
        throw OverflowError("Python int too large to convert to C int");
    return i;
}

// One pass over the format in code points, with a cursor into args. Each converted piece is padded
// into out_, which run() encodes to UTF-8 at the end. It holds a reference to args, so it must not
// outlive them; percentFormat builds and runs it in one expression.
class PercentFormatter {
public:
    PercentFormatter(std::string_view fmt, const std::vector<Value>& args,
                     void (*finishText)(std::string&))
        : fmt_(decodeText(fmt)), args_(args), finishText_(finishText) {}

    std::string run() {
        while (pos_ < fmt_.size()) {
            const char32_t c = fmt_[pos_++];
            if (c != '%')
                out_.push_back(c);
            else
                conversion();
        }
        // Unused arguments are refused, just as missing ones are.
        if (argIndex_ < args_.size())
            throw TypeError("not all arguments converted during string formatting");
        return encodeUtf8(out_);
    }

private:
    const Value& nextArg() {
        if (argIndex_ >= args_.size()) throw TypeError("not enough arguments for format string");
        return args_[argIndex_++];
    }
    // The next format character, or nothing at the end of the format.
    std::optional<char32_t> next() {
        if (pos_ >= fmt_.size()) return std::nullopt;
        return fmt_[pos_++];
    }
    [[noreturn]] static void incomplete() { throw ValueError("incomplete format"); }

    void conversion() {
        // %% takes no argument and allows nothing between its two signs.
        if (pos_ < fmt_.size() && fmt_[pos_] == '%') {
            ++pos_;
            out_.push_back('%');
            return;
        }
        // Only a sequence of arguments is supported, so %(name)s is refused as if no mapping had
        // been given.
        if (pos_ < fmt_.size() && fmt_[pos_] == '(') throw TypeError("format requires a mapping");
        unsigned flags = 0;
        std::int64_t width = -1, prec = -1;
        std::optional<char32_t> ch;
        // Flags come in any order and may repeat, as in %-0+5d; the first non-flag character ends
        // the loop and stays in ch.
        for (;;) {
            ch = next();
            if (!ch) incomplete();
            if (*ch == '-')
                flags |= F_LJUST;
            else if (*ch == '+')
                flags |= F_SIGN;
            else if (*ch == ' ')
                flags |= F_BLANK;
            else if (*ch == '#')
                flags |= F_ALT;
            else if (*ch == '0')
                flags |= F_ZERO;
            else
                break;
        }
        // Width from the next argument; a negative width sets left justification, so %*d with -5
        // pads on the right.
        if (*ch == '*') {
            width = starArgument(nextArg(), false);
            if (width < 0) {
                flags |= F_LJUST;
                width = -width;
            }
            ch = next();
        } else if (*ch >= '0' && *ch <= '9') {
            width = *ch - '0';
            while ((ch = next()) && *ch >= '0' && *ch <= '9') {
                // Checked before multiplying, so the width cannot overflow int64.
                if (width > (INT64_MAX - (*ch - '0')) / 10) throw ValueError("width too big");
                width = width * 10 + (*ch - '0');
            }
        }
        if (ch && *ch == '.') {
            // A point without digits means precision 0: %.f of 2.5 gives 2.
            prec = 0;
            ch = next();
            if (ch && *ch == '*') {
                // A negative '*' precision counts as 0.
                prec = std::max<std::int64_t>(starArgument(nextArg(), true), 0);
                ch = next();
            } else if (ch && *ch >= '0' && *ch <= '9') {
                prec = *ch - '0';
                while ((ch = next()) && *ch >= '0' && *ch <= '9') {
                    if (prec > (INT_MAX - (*ch - '0')) / 10) throw ValueError("precision too big");
                    prec = prec * 10 + (*ch - '0');
                }
            }
        }
        // A length modifier is accepted and ignored.
        if (ch && (*ch == 'h' || *ch == 'l' || *ch == 'L')) ch = next();
        if (!ch) incomplete();
        // prec fits an int: the checks above keep it within INT_MAX, and -1 means none was given.
        format(*ch, flags, width, static_cast<int>(prec));
    }

    void format(char32_t type, unsigned flags, std::int64_t width, int prec) {
        // Each conversion other than %% takes exactly one argument.
        const Value& arg = nextArg();
        std::string piece;
        bool numeric = false;
        switch (type) {
            case 's':
                piece = str(arg);
                break;
            case 'r':
                piece = repr(arg);
                break;
            case 'a':
                piece = asciiRepr(arg);
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                piece = formatInteger(arg, static_cast<char>(type), flags, prec);
                numeric = true;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                piece = formatFloat(floatArgument(arg), static_cast<char>(type),
                                    prec < 0 ? 6 : prec, flags & F_ALT);
                numeric = true;
                break;
            case 'c':
                appendUtf8(piece, charArgument(arg));
                break;
            default: {
                // The unknown character is shown as itself for codes 31 to 126, else as '?', with
                // its code in hex and its index in code points: %y at the start reports 'y' (0x79)
                // at index 1.
                const char shown = type >= 31 && type <= 126 ? static_cast<char>(type) : '?';
                char code[16];
                auto r =
                    std::to_chars(code, code + sizeof code, static_cast<std::uint32_t>(type), 16);
                throw ValueError(std::string("unsupported format character '") + shown + "' (0x" +
                                 std::string(code, r.ptr) + ") at index " +
                                 std::to_string(pos_ - 1));
            }
        }
        // The hook rewrites only the %s, %r and %a pieces, before precision and padding apply.
        if (finishText_ && (type == 's' || type == 'r' || type == 'a')) finishText_(piece);
        pad(decodeText(piece), type, flags, width, prec, numeric);
    }

    // Sign, prefix and padding of one converted piece, as CPython lays them out.
    void pad(std::u32string text, char32_t type, unsigned flags, std::int64_t width, int prec,
             bool numeric) {
        // Zero fill applies only to numbers; the '0' flag with %s still pads with spaces.
        const char32_t fill = numeric && (flags & F_ZERO) ? U'0' : U' ';
        std::int64_t len = static_cast<std::int64_t>(text.size());
        // Precision cuts %s, %r and %a to that many code points.
        if ((type == 's' || type == 'r' || type == 'a') && prec >= 0 && len > prec) len = prec;
        std::size_t index = 0;
        char32_t sign = 0;
        if (numeric) {
            // A converted number is never empty, so text[0] exists. Its own '-' becomes the sign,
            // and '+' or ' ' from the flags is added only when there is no sign.
            if (text[0] == '-' || text[0] == '+') {
                sign = text[0];
                --len;
                ++index;
            } else if (flags & F_SIGN) {
                sign = '+';
            } else if (flags & F_BLANK) {
                sign = ' ';
            }
        }
        if (width < len) width = len;
        if (sign) {
            // With zero fill the sign and prefix go before the padding; with space fill they go
            // after it.
            if (fill != ' ') out_.push_back(sign);
            if (width > len) --width;
        }
        // %#8x of 255: text 0xff, width 8 becomes 6 and len 2, so four spaces are written, then
        // 0x, then ff. %+08.2f of 3.14159: text 3.14, '+' first, width 7, then three zeros, giving
        // +0003.14.
        const bool prefix = (flags & F_ALT) && (type == 'x' || type == 'X' || type == 'o');
        if (prefix) {
            if (fill != ' ') {
                out_.append(text, index, 2);
                index += 2;
            }
            width = std::max<std::int64_t>(width - 2, 0);
            len -= 2;
        }
        if (width > len && !(flags & F_LJUST)) {
            out_.append(static_cast<std::size_t>(width - len), fill);
            width = len;
        }
        if (fill == ' ') {
            if (sign) out_.push_back(sign);
            if (prefix) {
                out_.append(text, index, 2);
                index += 2;
            }
        }
        out_.append(text, index, static_cast<std::size_t>(len));
        // Left justification pads on the right, always with spaces.
        if (width > len) out_.append(static_cast<std::size_t>(width - len), U' ');
    }

    std::u32string fmt_;
    const std::vector<Value>& args_;
    // Optional hook; when null, text pieces stay as converted.
    void (*finishText_)(std::string&);
    // Index of the next format code point; error messages count positions from it.
    std::size_t pos_ = 0;
    // Index of the next argument to consume.
    std::size_t argIndex_ = 0;
    std::u32string out_;
};

}  // namespace

// finishText may be null; otherwise it is applied to each %s, %r and %a piece.
std::string percentFormat(std::string_view fmt, const std::vector<Value>& args,
                          void (*finishText)(std::string& piece)) {
    return PercentFormatter(fmt, args, finishText).run();
}

// Python's float(str) with its ValueError text, naming the input by its repr.
double pyFloatOf(std::string_view utf8) {
    if (std::optional<double> f = pyFloat(utf8)) return *f;
    throw ValueError("could not convert string to float: " + strRepr(utf8));
}

}  // namespace quelvor::support
