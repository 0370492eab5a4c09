// Shared pieces of the tests of the Windows implementations: paths of the build tree as the
// test program sees them, a temporary folder, and a small loopback listener on Winsock.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <filesystem>
#include <string>

#include "support/paths.h"

namespace quelvor::wintest {

// A file of the build tree. A cross-build names it by the build host's path, which the
// emulator shows as drive Z:.
inline std::filesystem::path buildFile(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p.front() == '/') p = "Z:" + p;
    return support::pathFromUtf8(p).make_preferred();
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
