// Digests of firmware images through Windows' own crypto API (CNG, bcrypt): MD5, SHA-256 and
// HMAC-SHA256. The algorithm providers are opened once per process and shared (CNG allows that
// across threads); each digest has a hash object of its own.
#include <fmt/format.h>
#include <windows.h>
// (after windows.h, whose types it uses)
#include <bcrypt.h>

#include <algorithm>
#include <mutex>

#include "fwflash/digest.h"
#include "support/errors.h"

namespace quelvor::fwflash {

namespace {

// NT status codes that mean success or information are non-negative and warnings and errors are
// negative, so only a negative status counts as failure here.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// Every CNG failure becomes a RuntimeError naming the step, with the status as eight upper-case
// hex digits. For example, a status of -1 prints as 0xFFFFFFFF.
[[noreturn]] void fail(const char* what, NTSTATUS status) {
    throw RuntimeError(
        fmt::format("{} failed (status 0x{:08X})", what, static_cast<unsigned long>(status)));
}

// The enumerator values index the three once_flag, handle and status slots in provider(), so the
// enumerators must stay in this order and number three.
enum class Algorithm { Md5, Sha256, HmacSha256 };

// Each provider is opened at most once per process, on first use. Its status is kept, so a failed
// open throws on this call and on every later call for that algorithm, with no retry. HMAC-SHA256
// uses the SHA-256 algorithm name and differs only by the HMAC flag.
BCRYPT_ALG_HANDLE provider(Algorithm which) {
    static std::once_flag once[3];
    static BCRYPT_ALG_HANDLE handles[3] = {};
    static NTSTATUS statuses[3] = {};
    const int i = static_cast<int>(which);
    std::call_once(once[i], [i, which] {
        const wchar_t* name =
            which == Algorithm::Md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
        const ULONG flags = which == Algorithm::HmacSha256 ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0;
        statuses[i] = ::BCryptOpenAlgorithmProvider(&handles[i], name, nullptr, flags);
    });
    if (!succeeded(statuses[i])) fail("opening the digest algorithm", statuses[i]);
    return handles[i];
}

// One running digest: a CNG hash object, keyed for HMAC.
class Hash {
public:
    // Passing nullptr and 0 for the hash-object buffer lets CNG allocate it. An empty key gives a
    // zero-length secret, as plain MD5 and SHA-256 hashes expect. The const_cast is there only
    // because the API takes a non-const PUCHAR.
    Hash(Algorithm which, std::string_view key = {}) {
        NTSTATUS status =
            ::BCryptCreateHash(provider(which), &handle_, nullptr, 0,
                               reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                               static_cast<ULONG>(key.size()), 0);
        if (!succeeded(status)) fail("creating a digest", status);
    }
    ~Hash() {
        if (handle_) ::BCryptDestroyHash(handle_);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void update(std::string_view data) {
        // CNG takes at most 4 GiB - 1 per call.
        while (!data.empty()) {
            // Each call takes at most 1u << 30 bytes (1 GiB), well under the ULONG limit. For
            // example, 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB. Empty data makes no call.
            const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
            NTSTATUS status = ::BCryptHashData(
                handle_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
            if (!succeeded(status)) fail("digest update", status);
            data.remove_prefix(n);
        }
    }

    // The output size comes from the provider rather than being fixed: 16 bytes for MD5 and 32 for
    // SHA-256 and HMAC-SHA256. After BCryptFinishHash the handle takes no further data.
    std::string finish() {
        DWORD length = 0;
        ULONG got = 0;
        NTSTATUS status = ::BCryptGetProperty(
            handle_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
        if (!succeeded(status)) fail("digest length", status);
        std::string out(length, '\0');
        status = ::BCryptFinishHash(handle_, reinterpret_cast<PUCHAR>(out.data()), length, 0);
        if (!succeeded(status)) fail("digest", status);
        return out;
    }

private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

std::string digestOf(Algorithm which, std::string_view data, std::string_view key = {}) {
    Hash h(which, key);
    h.update(data);
    return h.finish();
}

}  // namespace

// 16 MD5 bytes become 32 hex characters.
std::string md5Hex(std::string_view data) {
    return hexText(digestOf(Algorithm::Md5, data));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    return digestOf(Algorithm::HmacSha256, data, key);
}

// Only a length mismatch returns early. Otherwise the OR collects every differing bit, and
// volatile keeps the loop from being cut short on the first nonzero byte.
bool digestsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at, whatever differs first.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Keeping the CNG handle inside Impl means the header never needs windows.h.
struct Sha256::Impl {
    Hash hash{Algorithm::Sha256};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    impl_->hash.update(data);
}

std::string Sha256::hexDigest() {
    return hexText(impl_->hash.finish());
}

struct HmacSha256::Impl {
    // Hash has no default for the key, so Impl forwards the key at construction.
    explicit Impl(std::string_view key) : hash(Algorithm::HmacSha256, key) {}
    Hash hash;
};

HmacSha256::HmacSha256(std::string_view key) : impl_(std::make_unique<Impl>(key)) {}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(std::string_view data) {
    impl_->hash.update(data);
}

std::string HmacSha256::digest() {
    return impl_->hash.finish();
}

}  // namespace quelvor::fwflash
