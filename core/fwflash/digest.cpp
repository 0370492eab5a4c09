// Digests of firmware images through OpenSSL's libcrypto (Windows: digest_win.cpp).
#include "fwflash/digest.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include "support/errors.h"

namespace quelvor::fwflash {

namespace {

// One-shot digest into a buffer of the largest digest size; len reports how many bytes were
// written.
std::string evpDigest(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
        throw RuntimeError("digest failed");
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

// The MD5 of data, returned through hexText rather than as raw bytes.
std::string md5Hex(std::string_view data) {
    return hexText(evpDigest(EVP_md5(), data));
}

// One-shot HMAC-SHA256 returning the raw 32 bytes; the key length is narrowed to int for HMAC.
std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw RuntimeError("HMAC failed");
    return std::string(reinterpret_cast<const char*>(out), len);
}

// Unequal lengths return false at once. For equal lengths, CRYPTO_memcmp takes the same time
// wherever the bytes differ.
bool digestsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct Sha256::Impl {
    // May be null if allocation fails; the constructor checks it before use.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

// Empty input is skipped without calling OpenSSL.
void Sha256::update(std::string_view data) {
    if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

// Finalises the context and returns the digest through hexText, unlike HmacSha256::digest, which
// returns raw bytes.
std::string Sha256::hexDigest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out, &len);
    return hexText(std::string_view(reinterpret_cast<const char*>(out), len));
}

struct HmacSha256::Impl {
    // Fetched from the default library context. When the fetch fails, ctx stays null and the
    // constructor throws.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    ~Impl() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::string_view key) : impl_(std::make_unique<Impl>()) {
    // The digest name is a writable array because the parameter builder takes a non-const pointer;
    // the size 0 lets OpenSSL take its length from the terminator.
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    if (!impl_->ctx || EVP_MAC_init(impl_->ctx, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size(), params) != 1)
        throw RuntimeError("HMAC-SHA256 unavailable");
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(std::string_view data) {
    if (!data.empty() &&
        EVP_MAC_update(impl_->ctx, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        throw RuntimeError("HMAC failed");
}

// Returns the raw MAC bytes; the buffer is EVP_MAX_MD_SIZE, and len gives the bytes written.
std::string HmacSha256::digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (EVP_MAC_final(impl_->ctx, out, &len, sizeof out) != 1) throw RuntimeError("HMAC failed");
    return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace quelvor::fwflash
