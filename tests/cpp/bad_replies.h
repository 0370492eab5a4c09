// The replies a device should not give, as the families' tables send them in place of a good
// one: a garbled line (bytes that are not UTF-8), an oversized one (more than one receive holds)
// and an empty one (its line end alone, or no byte at all where replies are bytes); and what an
// operation made of such a reply: a result (its code, and the data where the operation hands the
// reply back), or the Python error it raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commonkit.h"
#include "support/enums.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::fakes {

inline const std::string kGarbledLine("\xc3\x28 not utf-8 \xfe\x80\r\n", 17);
inline const std::string kOversizedLine = std::string(1498, '7') + "\r\n";
inline const std::string kEmptyLine = "\r\n";

// What an operation gave: a result code (with its data), or the kind of error it raised.
struct Outcome {
    std::optional<qrnpublic::RetCode> code;
    std::optional<PyErrorKind> raises;
    std::optional<support::Value> data;  // compared when given
};

// A result of code c (with data d, when given).
inline Outcome gives(qrnpublic::RetCode c, std::optional<support::Value> d = std::nullopt) {
    return {c, std::nullopt, std::move(d)};
}
// An error of that kind raised.
inline Outcome raises(PyErrorKind kind) {
    return {std::nullopt, kind, std::nullopt};
}

// One bad reply of a table's row and what the row expects of it.
struct BadReply {
    const char* name;
    const std::string& reply;
    const Outcome& expected;
};
inline std::vector<BadReply> badReplies(const Outcome& garbled, const Outcome& oversized,
                                        const Outcome& empty) {
    return {{"garbled", kGarbledLine, garbled},
            {"oversized", kOversizedLine, oversized},
            {"empty", kEmptyLine, empty}};
}

// The same for a device whose replies are bytes (integers, flags) without a line end: its empty
// reply is no byte at all.
inline const std::string kNoBytes;
inline std::vector<BadReply> badByteReplies(const Outcome& garbled, const Outcome& oversized,
                                            const Outcome& empty) {
    return {{"garbled", kGarbledLine, garbled},
            {"oversized", kOversizedLine, oversized},
            {"empty", kNoBytes, empty}};
}

inline std::string retCodeName(qrnpublic::RetCode code) {
    const char* name =
        support::infoOf<qrnpublic::RetCode>().memberName(static_cast<std::int64_t>(code));
    return name ? name : std::to_string(static_cast<int>(code));
}

// Runs the call and checks what it gave against `expected`.
inline void expectOutcome(const std::function<commonkit::RetPtr()>& call, const Outcome& expected) {
    commonkit::RetPtr r;
    try {
        r = call();
    } catch (const Error& e) {
        if (expected.raises)
            EXPECT_EQ(std::string(pyErrorKindName(e.kind())), pyErrorKindName(*expected.raises));
        else
            ADD_FAILURE() << "raised " << pyErrorKindName(e.kind()) << ": " << e.what();
        return;
    }
    if (expected.raises) {
        ADD_FAILURE() << "no " << pyErrorKindName(*expected.raises) << " raised: " << r->toText();
        return;
    }
    EXPECT_EQ(retCodeName(r->RetCode), retCodeName(*expected.code)) << r->toText();
    if (expected.data) {
        EXPECT_TRUE(r->RetData == *expected.data)
            << "data " << support::repr(r->RetData).substr(0, 80) << ", not "
            << support::repr(*expected.data).substr(0, 80);
    }
}

}  // namespace quelvor::fakes
