// The POSIX UDP socket behind the TFTP client's datagram pipe. The receive waits in a
// blocking region, so the interpreter's other threads run meanwhile.
#include "fwflash/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "support/blocking.h"
#include "support/clock.h"
#include "support/errors.h"

namespace quelvor::fwflash {

namespace {

class UdpPipe : public DatagramPipe {
public:
    UdpPipe() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw osErrorFromErrno(errno);
    }
    ~UdpPipe() override { ::close(fd_); }

    void sendTo(const Endpoint& to, std::string_view data) override {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(to.port);
        if (::inet_pton(AF_INET, to.host.c_str(), &addr.sin_addr) != 1)
            throw OSError(EINVAL, "not an IPv4 address: " + to.host);
        ssize_t n = ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                             sizeof addr);
        if (n < 0) throw osErrorFromErrno(errno);
    }

    std::optional<Datagram> receive(double deadline) override {
        support::BlockingRegion region;
        char buf[65536];
        while (true) {
            double left = deadline - support::Clock::monotonic();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000.0)));
            if (r < 0) {
                if (errno == EINTR) continue;
                throw osErrorFromErrno(errno);
            }
            if (r == 0) continue;  // the loop head decides whether the deadline has passed
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                // An ICMP "port unreachable" of an earlier datagram shows up here; keep waiting
                // for the real peer until the deadline.
                if (errno == EINTR || errno == ECONNREFUSED) continue;
                throw osErrorFromErrno(errno);
            }
            char host[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            return Datagram{Endpoint{host, ntohs(from.sin_port)},
                            std::string(buf, static_cast<std::size_t>(n))};
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<DatagramPipe> openUdpPipe() {
    return std::make_unique<UdpPipe>();
}

}  // namespace quelvor::fwflash
