// Address texts of the socket layer, shared by the interface list and the sockets.
#pragma once

#include <string>

struct sockaddr;

namespace quelvor::io {

// The numeric text of an IPv4 or IPv6 socket address; empty for another family or none.
std::string addressText(const sockaddr* sa);

}  // namespace quelvor::io
