// The frames that the converter module behind the USB-to-SPI bridge speaks. All fields are
// little-endian. A command's first two bytes are its id; a query (id bit 0x1000) is written as
// its id alone, every other command whole. The answer is clocked in by a read request: the read
// header 0x2F00 followed by zero bytes, two more than the command is long. A read acknowledge
// carries header, echoed command id, return code, a reserved byte and the payload. Pure code:
// building and parsing frames and their text for log lines.
//
// The converter module's own commands are built here too: a 16-bit header in the device's byte
// order followed by one byte per payload item, without length, checksum or terminator. A query's
// payload is a row of zero place-holders that only fixes the length of its answer; the answer's
// multi-byte integers are unsigned, in the same byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvor::framing::spi {

inline constexpr std::uint16_t kQueryBit = 0x1000;
inline constexpr std::uint16_t kRebootCmdId = 0x0050;
inline constexpr std::uint16_t kAckHeader = 0xF0F0;
inline constexpr std::uint16_t kReadHeader = 0x2F00;
// Bytes before the payload of a read acknowledge.
inline constexpr std::size_t kReadAckFixed = 6;

// Up to two bytes from offset on, least significant first (missing bytes count as zero).
unsigned littleEndian16(std::string_view bytes, std::size_t offset);
// The command id: the command's first two bytes.
inline unsigned commandId(std::string_view cmd) {
    return littleEndian16(cmd, 0);
}
inline bool isQuery(unsigned cmdId) {
    return (cmdId & kQueryBit) != 0;
}
// The read header alone, as a frame (also the probe of a new connection).
std::string readHeaderBytes();
// The frame that writes cmd: the id alone for a query, else the whole command.
std::string writeFrame(std::string_view cmd);
// The read request that clocks in the answer to cmd.
std::string readRequest(std::string_view cmd);

// ---- the converter module's commands ----------------------------------------------------

enum class ByteOrder { Little, Big };

// An unsigned integer of `size` bytes in the given order. Throws OverflowError, as Python's
// int.to_bytes does, for a negative value or one that does not fit.
std::string unsignedBytes(std::int64_t value, std::size_t size, ByteOrder order);
// The unsigned integer that all of `bytes` (at most 8) hold in the given order; 0 for none.
// Throws OverflowError for more than 8 bytes.
std::uint64_t unsignedValue(std::string_view bytes, ByteOrder order);
// A command: the header as 2 bytes in the given order, then each payload item as one byte.
// Throws OverflowError for a header outside 0..0xFFFF and ValueError for an item outside 0..255.
std::string commandFrame(std::int64_t header, std::span<const std::int64_t> payload,
                         ByteOrder order);
// A query's command: the header and `replyLength` zero place-holders.
std::string queryFrame(std::int64_t header, std::size_t replyLength, ByteOrder order);

// A parsed acknowledge.
struct Frame {
    unsigned header = 0;
    // Read acknowledges only.
    std::optional<unsigned> cmdId;
    std::optional<unsigned> retCode;
    std::optional<unsigned> reserved;
    std::string payload;
};
// Parses a write acknowledge (readAck false: header and payload) or a read acknowledge. Throws
// IndexError when a read acknowledge is shorter than its fixed fields.
Frame parseFrame(std::string_view bytes, bool readAck);
// The log text of a frame: every byte as "0x%02X " for a raw frame; header (and the fixed
// fields of a read acknowledge) then the payload as "[AA BB]" for a parsed one.
std::string rawText(std::string_view bytes);
std::string frameText(const Frame& frame);

}  // namespace quelvor::framing::spi
