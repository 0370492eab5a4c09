// The parts of the digests that are the same on every system: the hexadecimal text and the image
// key setting.
#include "fwflash/digest.h"
#include "support/errors.h"
#include "support/platform.h"

namespace quelvor::fwflash {

namespace {

// The default of the image key setting, the value the image tools of the house use.
constexpr const char* kDefaultImageKeyBase = "52719034";

}  // namespace

std::string hexText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

std::string imageKeyBaseSetting() {
    const std::optional<std::string> env = support::environmentVariable(kImageKeyEnv);
    return env && !env->empty() ? *env : std::string(kDefaultImageKeyBase);
}

void checkImageKeyBase(std::string_view key) {
    bool ok = key.size() == 8;
    for (char c : key) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw ValueError("the image key setting must be a text of 8 decimal digits");
}

}  // namespace quelvor::fwflash
