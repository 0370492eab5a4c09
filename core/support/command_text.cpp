// The check of a caller's text before it goes into a device command (see command_text.h).
#include "support/command_text.h"

#include "support/pytext.h"

namespace quelvor::support {

// Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and above pass; with no separators given
// only control bytes count.
bool holdsCommandTextFault(std::string_view text, std::string_view separators) {
    for (const char c : text)
        if (isControlByte(static_cast<unsigned char>(c)) ||
            separators.find(c) != std::string_view::npos)
            return true;
    return false;
}

std::optional<std::string> commandTextFault(std::string_view what, std::string_view text,
                                            std::string_view separators) {
    // The first faulty byte decides the message: in "a\tb,c" with "," as separators the tab comes
    // first, so the control-character text is given.
    for (const char c : text) {
        if (isControlByte(static_cast<unsigned char>(c)))
            return std::string(what) +
                   " must not hold a control character: " + support::strRepr(text);
        if (separators.find(c) != std::string_view::npos)
            return std::string(what) + " must not hold the field separator '" + c +
                   "': " + support::strRepr(text);
    }
    return std::nullopt;
}

}  // namespace quelvor::support
