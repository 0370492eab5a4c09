// The one check of a caller's text before it goes into a device command or a protocol request.
// Every family that puts text a script gave (an entry's argument, a field of an argument list,
// an address, an index written as the caller wrote it) on a command line asks it first, and
// refuses the call with its own parameter error, sending nothing, when it answers a fault; the
// firmware update's TFTP client asks it of its write request's file name and options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::support {

// The separator of the fields of an argument list ("SETBEAM 3,20,150,3").
inline constexpr std::string_view kFieldSeparator = ",";

// True for a control character: the C0 range (NUL, TAB, CR, LF, ESC, ...) and DEL. A line break
// ends a command early and makes the rest another command; the others end, cut or change it on
// the way or in the device.
constexpr bool isControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Why text, named `what` in the message, cannot go into a command, or nothing when it can. A
// text that stands for one field (separators given, usually kFieldSeparator) may also hold none
// of them: a separator would add a field and shift the fields after it.
std::optional<std::string> commandTextFault(std::string_view what, std::string_view text,
                                            std::string_view separators = {});
// The same question without a message: true when commandTextFault would answer one. For a
// caller whose `what` costs a text to make, on a path that sends many commands.
bool holdsCommandTextFault(std::string_view text, std::string_view separators = {});

}  // namespace quelvor::support
