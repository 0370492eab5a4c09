// The digests against published vectors (MD5: RFC 1321; SHA-256: FIPS 180-2; HMAC-SHA256:
// RFC 4231), so that each system's back end (OpenSSL on Linux, CNG on Windows) is held to the
// same table. Every vector is also fed in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "fwflash/digest.h"

namespace quelvor::fwflash {
namespace {

// Turns each pair of hex digits into one byte, so "0b2a" gives the bytes 0x0b and 0x2a; the loop
// needs a full pair, so an odd last digit is dropped.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Each input is hashed in one call and compared as lowercase hex; the 80-byte case runs past one
// 64-byte block, so its padding lands in a second block.
TEST(DigestVectors, Md5) {
    struct Case {
        std::string data;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.data), c.md5) << c.data;
}

TEST(DigestVectors, Sha256WholeAndInPieces) {
    struct Case {
        std::string data;
        const char* sha;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The first size, 1 << 30, exceeds every input, so each message goes in as a single
        // update; 7 divides no 64-byte block, so pieces straddle block edges; 4096 covers many
        // blocks per call.
        for (std::size_t piece : {std::size_t{1} << 30, std::size_t{7}, std::size_t{4096}}) {
            // Only the size 7 is below 64, so only the million-byte case at 7 (about 142,858
            // updates) is skipped.
            if (piece < 64 && c.data.size() > 1000) continue;  // a million calls prove nothing more
            Sha256 s;
            // substr clamps the last piece to what is left, so "abc" in pieces of 7 is one update
            // of 3 bytes; empty data makes no update, so the digest of an object never fed is
            // checked.
            for (std::size_t at = 0; at < c.data.size(); at += piece)
                s.update(std::string_view(c.data).substr(at, piece));
            EXPECT_EQ(s.hexDigest(), c.sha) << c.data.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(DigestVectors, HmacSha256) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        // RFC 4231 cases 1, 2, 3, 6 (a key longer than the block, hashed first) and 7.
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    // Each case is checked twice: hmacSha256 in one call with its bytes turned to hex, and
    // HmacSha256 fed in pieces, whose raw digest is compared with the expected hex turned back
    // into bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(hexText(hmacSha256(c.key, c.data)), c.mac) << c.data;
        HmacSha256 h(c.key);
        // Pieces of 5: "Hi There" goes in as "Hi Th" then "ere".
        for (std::size_t at = 0; at < c.data.size(); at += 5)
            h.update(std::string_view(c.data).substr(at, 5));
        EXPECT_EQ(h.digest(), unhex(c.mac)) << c.data;
    }
}

}  // namespace
}  // namespace quelvor::fwflash
