// Blocks, network texts and reply readers of the surface controller (see wire.h).
#include "qrndev/surfacectl/wire.h"

#include "framing/definite_block.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

std::string directBlock(std::string_view header, std::span<const std::uint32_t> words,
                        std::string_view ending) {
    // Each word becomes four bytes, least significant first, so n words give 4n data bytes inside
    // the block.
    const std::string data = framing::littleEndianWords(words);
    std::string out;
    out.reserve(header.size() + 12 + data.size() + ending.size());
    out.append(header).append(" ").append(framing::definiteBlock(data)).append(ending);
    return out;
}

std::string memoryBlock(std::string_view pattern, std::string_view ending) {
    std::string out = framing::definiteBlock(pattern);
    out.append(ending);
    return out;
}

// The scan keeps track of where it is in the text. Outside any quotes, characters pass through
// unchanged. A double-quoted text is copied as it is up to its closing quote, so single quotes
// inside it survive. A single-quoted text is rewritten with double quotes. A text with no closing
// quote runs to the end of the input with no quote added, and the JSON reader then rejects it.
std::string jsonQuoted(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            // A JSON text: kept as it is, escapes included.
            out += c;
            ++i;
            while (i < s.size()) {
                const char ch = s[i++];
                out += ch;
                // The backslash and the character after it are copied together, so an escaped
                // quote does not end the text.
                if (ch == '\\' && i < s.size()) {
                    out += s[i++];
                } else if (ch == '"') {
                    break;
                }
            }
        } else if (c == '\'') {
            out += '"';
            ++i;
            while (i < s.size()) {
                const char ch = s[i];
                if (ch == '\\' && i + 1 < s.size()) {
                    // \' is a quote of the text; other escapes mean in JSON what they meant.
                    if (s[i + 1] == '\'') {
                        out += '\'';
                    } else {
                        out += ch;
                        out += s[i + 1];
                    }
                    i += 2;
                    continue;
                }
                ++i;
                if (ch == '\'') {
                    out += '"';
                    break;
                }
                // A bare double quote would end the JSON text, so it gets a backslash: 'a"b'
                // becomes "a\"b".
                if (ch == '"') out += '\\';
                out += ch;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::variant<support::Map, std::string> parseModuleInfo(std::string_view reply) {
    support::Value v;
    try {
        // The reply is rewritten before parsing. Only Error is caught here, and it becomes the
        // string alternative.
        v = support::jsonLoads(jsonQuoted(reply));
    } catch (const Error& e) {  // not JSON, not UTF-8, nested beyond the reader's depth
        return "the module information is not JSON: " + e.text();
    }
    if (!v.isMap()) return "the module information is not a map: " + v.typeName();
    return std::move(v.asMap());
}

}  // namespace quelvor::surfacectl
