// Address texts of the socket layer, shared by the interface list and the sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace quelvor::io {

// The numeric text of an IPv4 or IPv6 socket address; empty for another family or none.
std::string addressText(const sockaddr* sa);

// The dotted text of an IPv4 address held as in a socket address (network byte order), as
// addressText writes it.
std::string ipv4Text(std::uint32_t address);
// The address (network byte order) of a text in exactly the form ipv4Text writes: four decimal
// numbers of 0-255 without leading zeros. Nothing for any other text, a host name included.
std::optional<std::uint32_t> dottedIpv4(std::string_view text);

}  // namespace quelvor::io
