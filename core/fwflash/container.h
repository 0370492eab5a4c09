// The image container (".tbin") shared by the firmware updater and the FPGA tool: a prologue of
// three big-endian 32-bit fields, a reserved word and two HMAC-SHA256 digests, a 0x00-padded
// JSON header, and the payload found through its start offset. This file holds only the pure
// pieces (field reads, header decoding, the device-type text of the key); each tool keeps its
// own order of checks and its own messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fwflash/image_file.h"
#include "support/value.h"

namespace quelvor::fwflash {

using support::Value;

inline constexpr std::size_t kHashSize = 32;
inline constexpr std::size_t kHeaderAreaOffset = 80;

// The unsigned big-endian 32-bit integer at pos; a buffer too short for it throws the error
// that Python's struct module raises ("unpack requires a buffer of 4 bytes").
std::uint32_t readBe32(std::string_view data, std::size_t pos);
// data[pos:pos+len] with Python's slice rules (shorter or empty past the end).
std::string_view sliceAt(std::string_view data, std::size_t pos, std::size_t len);

// The prologue and the regions it points at, read in the order the format lays them out.
struct ContainerView {
    std::uint32_t headerLength = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t imageStartAddr = 0;
    std::string_view headerHash;
    std::string_view imageHash;
    std::string_view headerArea;  // as stored, padding included
    std::string_view payload;     // cut short where the file ends
};
ContainerView viewContainer(std::string_view file);

// The same fields read from a container file without its payload, which stays in the file at
// [imageStartAddr, imageStartAddr + imageLength) (cut short where the file ends).
struct ContainerHead {
    std::uint32_t headerLength = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t imageStartAddr = 0;
    std::string headerHash;
    std::string imageHash;
    std::string headerArea;
};
ContainerHead readContainerHead(ImageFile& file);

// The header map: the header area without its 0x00 padding at both ends, strict UTF-8, JSON.
Value decodeHeaderArea(std::string_view area);

// Python's list.sort() of plain values: numbers among numbers, texts among texts; anything
// else throws TypeError "'<' not supported between instances of 'A' and 'B'".
void pySortInPlace(support::List& items);

// How the digits of one device type are obtained for the key text.
enum class DevTypeDigits {
    FormatOnly,  // format(x, "03d"): integers and truth values only
    IntFirst,    // int(x) first: numbers truncated, texts of digits read in decimal
};
// The device-type text of the key: each type with at least three digits, zero-padded, joined;
// a list is sorted ascending in place first.
std::string devtypeText(Value& devTypes, DevTypeDigits digits);

// The run-time key: the image key setting followed by the device-type text.
std::string containerKey(std::string_view keyBase, std::string_view devtypeText);

}  // namespace quelvor::fwflash
