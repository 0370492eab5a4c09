// Digests of firmware images through OpenSSL's libcrypto: MD5 announced to the boot loader,
// HMAC-SHA256 of the image containers, and an incremental SHA-256 for the FPGA read-back. The
// image key is a setting (never a literal in the callers, never logged): its default lives here
// and the environment can replace it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace quelvor::fwflash {

// Lower-case hexadecimal text of bytes.
std::string hexText(std::string_view bytes);

std::string md5Hex(std::string_view data);
// The 32 raw bytes of HMAC-SHA256(key, data).
std::string hmacSha256(std::string_view key, std::string_view data);
// Equality of two digests in constant time (no early exit on the first differing byte).
bool digestsEqual(std::string_view a, std::string_view b);

// SHA-256 fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    // Lower-case hexadecimal text of the digest; the object is finished afterwards.
    std::string hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// HMAC-SHA256 fed in pieces (a container's payload, read chunk by chunk from its file).
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    void update(std::string_view data);
    // The 32 raw bytes of the digest; the object is finished afterwards.
    std::string digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Name of the environment variable that replaces the default image key.
inline constexpr const char* kImageKeyEnv = "QUELVOR_IMAGE_KEY_BASE";
// The image key setting: the environment's value when set, else the built-in default.
std::string imageKeyBaseSetting();
// Throws ValueError unless the key is exactly 8 decimal digits (the text is not shown).
void checkImageKeyBase(std::string_view key);

}  // namespace quelvor::fwflash
