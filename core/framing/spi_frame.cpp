// Frames of the converter module behind the USB-to-SPI bridge.
#include "framing/spi_frame.h"

#include <fmt/format.h>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::framing::spi {

namespace {

unsigned byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

unsigned littleEndian16(std::string_view bytes, std::size_t offset) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 2 && offset + i < bytes.size(); ++i)
        v |= byteAt(bytes, offset + i) << (8 * i);
    return v;
}

std::string readHeaderBytes() {
    return {static_cast<char>(kReadHeader & 0xFF), static_cast<char>(kReadHeader >> 8)};
}

std::string writeFrame(std::string_view cmd) {
    return std::string(isQuery(commandId(cmd)) ? cmd.substr(0, 2) : cmd);
}

std::string readRequest(std::string_view cmd) {
    return readHeaderBytes() + std::string(cmd.size() + 2, '\0');
}

Frame parseFrame(std::string_view bytes, bool readAck) {
    Frame f;
    f.header = littleEndian16(bytes, 0);
    std::size_t payloadStart = 2;
    if (readAck) {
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
    return text + "[" + support::pyStrip(hex) + "]";
}

}  // namespace quelvor::framing::spi
