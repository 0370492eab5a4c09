// The TFTP client's datagram pipe on the library's UDP socket (core/io).
#include "fwflash/datagram.h"

#include <cerrno>

#include "io/deadline.h"
#include "io/inet.h"
#include "io/udp_socket.h"
#include "support/clock.h"
#include "support/errors.h"

namespace quelvor::fwflash {

namespace {

class UdpPipe : public DatagramPipe {
public:
    UdpPipe() {
        socket_.bind("", 0);
        // One recvfrom per wait (with the send, two system calls per block of an upload).
        socket_.useSlicedReceives();
    }

    void sendTo(const Endpoint& to, std::string_view data) override {
        if (to.address)
            socket_.sendTo(data, *to.address, to.port);
        else
            socket_.sendTo(data, to.host, to.port);
    }

    std::optional<Datagram> receive(double deadline) override {
        // Both clocks are the steady clock, so the caller's instant maps onto one io deadline.
        const io::Deadline until = io::Deadline::after(deadline - support::Clock::monotonic());
        // At least one look, so that a datagram already waiting is taken past the deadline.
        do {
            std::optional<io::Datagram> d;
            try {
                d = socket_.receive(kMaxDatagram, until);
            } catch (const OSError& e) {
                // An ICMP "port unreachable" of an earlier datagram: keep waiting for the peer.
                if (e.errnum() == ECONNREFUSED) continue;
                throw;
            }
            if (!d) continue;  // the loop's end decides whether the deadline has passed
            return Datagram{
                Endpoint{{}, static_cast<std::uint16_t>(d->senderPort), d->senderAddress},
                std::move(d->data)};
        } while (!until.expired());
        return std::nullopt;
    }

    // A receive whose deadline is now: one look, no wait.
    std::optional<Datagram> receiveWaiting() override {
        return receive(support::Clock::monotonic());
    }

private:
    // What a server sends to a writing client (acknowledgements, option acknowledgements,
    // error packets) is small; a longer datagram is cut, which no valid reply is.
    static constexpr std::size_t kMaxDatagram = 2048;
    io::UdpSocket socket_;
};

}  // namespace

std::string Endpoint::hostText() const {
    return host.empty() && address ? io::ipv4Text(*address) : host;
}

std::unique_ptr<DatagramPipe> openUdpPipe() {
    return std::make_unique<UdpPipe>();
}

}  // namespace quelvor::fwflash
