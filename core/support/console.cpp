/*
 * Writes text to standard output byte for byte and takes console bytes as already UTF-8.
 */
#include "support/console.h"

#include <cstdio>

namespace quelvor::support {

void writeSystemStdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string consoleBytesToUtf8(std::string_view bytes) {
    return std::string(bytes);
}

}  // namespace quelvor::support
