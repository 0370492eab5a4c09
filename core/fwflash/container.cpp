// Pure reading of the image container shared by the two image tools.
#include "fwflash/container.h"

#include <algorithm>

#include "support/errors.h"
#include "support/json.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::fwflash {

using support::Kind;
using support::List;

// The check is written without pos + 4, so a huge pos cannot wrap around. For example, bytes 00 00
// 01 02 give 258.
std::uint32_t readBe32(std::string_view data, std::size_t pos) {
    if (pos > data.size() || data.size() - pos < 4)
        throw StructError("unpack requires a buffer of 4 bytes");
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[pos + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// A start at or past the end gives an empty view. A length running past the end is clamped; for
// example, size 100, pos 80, len 64 gives 20 bytes.
std::string_view sliceAt(std::string_view data, std::size_t pos, std::size_t len) {
    if (pos >= data.size()) return {};
    return data.substr(pos, std::min(len, data.size() - pos));
}

// Every view points into file, which must outlive the result. Only the first 12 bytes are
// required; readBe32 throws without them, while the other regions just come out short or empty.
ContainerView viewContainer(std::string_view file) {
    ContainerView v;
    v.headerLength = readBe32(file, 0);
    v.imageLength = readBe32(file, 4);
    v.imageStartAddr = readBe32(file, 8);
    // Bytes 12..15 are the reserved word; the two 32-byte digests fill 16..47 and 48..79, ending
    // at kHeaderAreaOffset (80).
    v.headerHash = sliceAt(file, 16, kHashSize);
    v.imageHash = sliceAt(file, 48, kHashSize);
    v.headerArea = sliceAt(file, kHeaderAreaOffset, v.headerLength);
    // The payload is found through imageStartAddr alone, not from where the header area ends.
    v.payload = sliceAt(file, v.imageStartAddr, v.imageLength);
    return v;
}

// Two reads are made: the 80-byte prologue, then headerLength bytes from offset 80. The payload is
// never read.
ContainerHead readContainerHead(ImageFile& file) {
    const std::string prologue = file.read(0, kHeaderAreaOffset);
    ContainerHead h;
    h.headerLength = readBe32(prologue, 0);
    h.imageLength = readBe32(prologue, 4);
    h.imageStartAddr = readBe32(prologue, 8);
    h.headerHash = std::string(sliceAt(prologue, 16, kHashSize));
    h.imageHash = std::string(sliceAt(prologue, 48, kHashSize));
    h.headerArea = file.read(kHeaderAreaOffset, h.headerLength);
    return h;
}

Value decodeHeaderArea(std::string_view area) {
    std::size_t first = area.find_first_not_of('\0');
    std::string_view trimmed;
    if (first != std::string_view::npos) {
        std::size_t last = area.find_last_not_of('\0');
        // Keeps the bytes from the first through the last non-zero byte; an empty or all-zero area
        // leaves the text empty.
        trimmed = area.substr(first, last - first + 1);
    }
    return support::jsonLoads(support::checkedUtf8(trimmed));
}

namespace {

bool isNumber(const Value& v) {
    return v.isInteger() || v.isFloat() || v.isBool();
}

std::string pyTypeName(const Value& v) {
    return v.typeName();
}

// Two Int values are compared exactly. Any other pair of numbers, bools and BigInt included, is
// compared through asFloat.
bool pyLess(const Value& a, const Value& b) {
    if (isNumber(a) && isNumber(b)) {
        if (a.kind() == Kind::Int && b.kind() == Kind::Int) return a.asInt() < b.asInt();
        return a.asFloat() < b.asFloat();
    }
    if (a.isText() && b.isText())
        return a.asText() < b.asText();  // UTF-8 order is code-point order
    throw TypeError("'<' not supported between instances of '" + pyTypeName(a) + "' and '" +
                    pyTypeName(b) + "'");
}

// format(x, "03d") of one value.
std::string format03d(const Value& v) {
    if (v.isBool()) return v.asBool() ? "001" : "000";
    if (v.isInteger()) {
        std::string digits =
            v.kind() == Kind::BigInt ? v.asBigInt().toDecimal() : std::to_string(v.asInt());
        bool negative = !digits.empty() && digits[0] == '-';
        std::string body = negative ? digits.substr(1) : digits;
        // The minus sign counts toward the width of three: -5 gives "-05", 7 gives "007" and 1234
        // stays "1234".
        std::size_t width = negative ? 2 : 3;
        if (body.size() < width) body.insert(0, width - body.size(), '0');
        return negative ? "-" + body : body;
    }
    throw ValueError("Unknown format code 'd' for object of type '" + pyTypeName(v) + "'");
}

// IntFirst passes the value through pyIntOf before formatting. FormatOnly formats it directly, so
// a float or text throws the ValueError.
std::string digitsOf(const Value& v, DevTypeDigits digits) {
    return format03d(digits == DevTypeDigits::IntFirst ? support::pyIntOf(v) : v);
}

}  // namespace

void pySortInPlace(List& items) {
    // A stable sort keeps equal values in their first order. A throwing comparison can leave the
    // list partly reordered.
    std::stable_sort(items.begin(), items.end(), pyLess);
}

std::string devtypeText(Value& devTypes, DevTypeDigits digits) {
    if (!devTypes.isList()) return digitsOf(devTypes, digits);
    List& list = devTypes.asList();
    // The caller's list is sorted in place; for example, [12, 3] becomes [3, 12] and gives
    // "003012".
    pySortInPlace(list);
    std::string out;
    for (const Value& v : list) out += digitsOf(v, digits);
    return out;
}

std::string containerKey(std::string_view keyBase, std::string_view devtypeText) {
    return std::string(keyBase) + std::string(devtypeText);
}

}  // namespace quelvor::fwflash
