// The UDP socket's system-independent part: the argument checks of a send and the sender's
// text (the system's socket: udp_socket.cpp, udp_socket_win.cpp).
#include "io/inet.h"
#include "io/udp_socket.h"
#include "support/errors.h"

namespace quelvor::io {

std::string Datagram::senderIp() const {
    return ipv4Text(senderAddress);
}

void UdpSocket::checkPort(int port, const char* op) {
    if (port < 0 || port > 65535) throw ValueError(std::string(op) + "(): port must be 0-65535.");
}

void UdpSocket::sendTo(std::string_view data, const std::string& host, int port) {
    checkPort(port, "sendto");
    sendDatagram(data, resolve(host), port);
}

void UdpSocket::sendTo(std::string_view data, std::uint32_t address, int port) {
    checkPort(port, "sendto");
    sendDatagram(data, address, port);
}

}  // namespace quelvor::io
