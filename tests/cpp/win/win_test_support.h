// Shared pieces of the tests of the Windows implementations: paths of the build tree as the
// test program sees them, a temporary folder, a small loopback listener on Winsock, and an
// interruption raised while a wait runs.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/blocking.h"
#include "support/paths.h"

namespace quelvor::wintest {

// A file of the build tree. A cross-build names it by the build host's path, which the
// emulator shows as drive Z:.
inline std::filesystem::path buildFile(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.front() == '/') p = "Z:" + p;
    return support::pathFromUtf8(p).make_preferred();
}

// Runs `wait`, which must end with support::Interrupted when the host's interruption comes,
// 300 ms after it starts; gives the seconds it took. The interruption check is removed after.
template <class Wait>
double secondsToInterrupt(Wait&& wait) {
    static std::atomic<bool> pending{false};
    pending = false;
    support::setInterruptCheck([] { return pending.load(); });
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pending = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(wait(), support::Interrupted);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    later.join();
    support::setInterruptCheck(nullptr);
    pending = false;
    return took.count();
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                support::pathFromUtf8(name + "-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A TCP listener on 127.0.0.1 with a port the system chose.
class Listener {
public:
    Listener() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(s_, 8), 0);
        int len = sizeof a;
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::closesocket(s_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    SOCKET accept() { return ::accept(s_, nullptr, nullptr); }

private:
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
};

}  // namespace quelvor::wintest
