// Frames of the converter module behind the USB-to-SPI bridge.
#include "framing/spi_frame.h"

#include <fmt/format.h>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::framing::spi {

namespace {

// Reads the byte as unsigned char, so 0x80..0xFF give 128..255 rather than negative values that
// would spread sign bits through the callers' shifts and ORs.
unsigned byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

unsigned littleEndian16(std::string_view bytes, std::size_t offset) {
    unsigned v = 0;
    // Stops at the end of bytes, so a short input gives only what is there: {0x34} gives 0x34, and
    // {0x00, 0x2F} gives 0x2F00.
    for (std::size_t i = 0; i < 2 && offset + i < bytes.size(); ++i)
        v |= byteAt(bytes, offset + i) << (8 * i);
    return v;
}

std::string readHeaderBytes() {
    // Least significant byte first: 0x2F00 goes out as 0x00, 0x2F.
    return {static_cast<char>(kReadHeader & 0xFF), static_cast<char>(kReadHeader >> 8)};
}

std::string writeFrame(std::string_view cmd) {
    // A command starting 0x01 0x10 has id 0x1001, which has bit 0x1000 set, so only those two
    // bytes are written.
    return std::string(isQuery(commandId(cmd)) ? cmd.substr(0, 2) : cmd);
}

std::string readRequest(std::string_view cmd) {
    // A 5-byte command gives the 2 header bytes plus 7 zero bytes, 9 in all.
    return readHeaderBytes() + std::string(cmd.size() + 2, '\0');
}

std::string unsignedBytes(std::int64_t value, std::size_t size, ByteOrder order) {
    if (value < 0) throw OverflowError("can't convert negative int to unsigned");
    const auto v = static_cast<std::uint64_t>(value);
    // The check runs only below 8 bytes, because shifting a 64-bit value by 64 is undefined and
    // every uint64 fits in 8 or more bytes; 0x1234 in 1 byte leaves 0x12 after the shift and
    // raises.
    if (size < 8 && (v >> (8 * size)) != 0) throw OverflowError("int too big to convert");
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes past the eighth are zero padding; big-endian puts byte i at the far end, so 0x1234
        // in 2 bytes gives 0x12 0x34.
        const auto byte = static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0);
        out[order == ByteOrder::Little ? i : size - 1 - i] = byte;
    }
    return out;
}

std::uint64_t unsignedValue(std::string_view bytes, ByteOrder order) {
    if (bytes.size() > 8) throw OverflowError("more than 8 bytes for one integer");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Builds the value most significant byte first; for little-endian it walks from the last
        // byte back, so {0x34, 0x12} gives 0x1234.
        const std::size_t at = order == ByteOrder::Little ? bytes.size() - 1 - i : i;
        v = (v << 8) | byteAt(bytes, at);
    }
    return v;
}

std::string commandFrame(std::int64_t header, std::span<const std::int64_t> payload,
                         ByteOrder order) {
    std::string frame = unsignedBytes(header, 2, order);
    frame.reserve(2 + payload.size());
    for (std::int64_t item : payload) {
        if (item < 0 || item > 255) throw ValueError("bytes must be in range(0, 256)");
        frame.push_back(static_cast<char>(item));
    }
    return frame;
}

std::string queryFrame(std::int64_t header, std::size_t replyLength, ByteOrder order) {
    return unsignedBytes(header, 2, order) + std::string(replyLength, '\0');
}

Frame parseFrame(std::string_view bytes, bool readAck) {
    Frame f;
    f.header = littleEndian16(bytes, 0);
    std::size_t payloadStart = 2;
    if (readAck) {
        // Only a read acknowledge is length-checked; a write acknowledge of fewer than 2 bytes
        // still parses, with its missing header bytes read as zero.
        if (bytes.size() < kReadAckFixed) throw IndexError("index out of range");
        f.cmdId = littleEndian16(bytes, 2);
        f.retCode = byteAt(bytes, 4);
        f.reserved = byteAt(bytes, 5);
        payloadStart = kReadAckFixed;
    }
    if (bytes.size() > payloadStart) f.payload = std::string(bytes.substr(payloadStart));
    return f;
}

std::string rawText(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text += fmt::format("0x{:02X} ", byteAt(bytes, i));
    return text;
}

std::string frameText(const Frame& f) {
    std::string text = fmt::format("0x{:04X} ", f.header);
    if (f.cmdId)
        text += fmt::format("0x{:04X} 0x{:02X} 0x{:02X} ", *f.cmdId, f.retCode.value_or(0),
                            f.reserved.value_or(0));
    std::string hex;
    for (std::size_t i = 0; i < f.payload.size(); ++i)
        hex += fmt::format("{:02X} ", byteAt(f.payload, i));
    // The strip drops the trailing space after the last byte: payload {0xAB, 0xCD} shows as [AB
    // CD], and an empty payload as [].
    return text + "[" + support::pyStrip(hex) + "]";
}

}  // namespace quelvor::framing::spi
