// IPv4 address texts in the dotted form, written and read without the socket layer.
#include <cstring>

#include "io/inet.h"

namespace quelvor::io {

std::string ipv4Text(std::uint32_t address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char buf[16];
    char* p = buf;
    for (int i = 0; i < 4; ++i) {
        if (i) *p++ = '.';
        const unsigned v = bytes[i];
        // For v = 205 this writes '2', then 205/10%10 = '0', then '5'; smaller values get no
        // leading zeros.
        if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    }
    return std::string(buf, p);
}

std::optional<std::uint32_t> dottedIpv4(std::string_view text) {
    unsigned char bytes[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned v = 0;
        // At most three digits are read, so "1234.…" stops after 123 and then fails on the missing
        // dot.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
            v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        // This rejects an empty part, a value such as 256, and a part with a leading zero such as
        // "01".
        if (digits == 0 || v > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(v);
    }
    // Text after the fourth number, as in "1.2.3.4.5", is rejected.
    if (pos != text.size()) return std::nullopt;
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

}  // namespace quelvor::io
