// The reading of a declared signature's text, which Python cannot hand in malformed: the
// parameters' kinds and defaults as a def declares them, and what is no parameter list. The
// words of a refusal are compared with the interpreter itself in
// tests/support/test_call_words.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/call_words.h"

namespace quelvor::support::call_words_test {

using Kind = CallParameter::Kind;

// Renders a parsed signature as one token per parameter, joined by single spaces: P for
// positional-only, A for positional-or-keyword, * for var-positional, K for keyword-only and **
// for var-keyword, then the name, then "=" when it has a default. For example "(a, b=1, /, c=2, *,
// d, e=3, **kw)" becomes "Pa Pb= Ac= Kd Ke= **kw", and an empty list becomes "".
std::string described(const CallSignature& s) {
    std::string out;
    for (const CallParameter& p : s.parameters()) {
        const char* kind = "";
        switch (p.kind) {
            case Kind::PositionalOnly:
                kind = "P";
                break;
            case Kind::PositionalOrKeyword:
                kind = "A";
                break;
            case Kind::VarPositional:
                kind = "*";
                break;
            case Kind::KeywordOnly:
                kind = "K";
                break;
            case Kind::VarKeyword:
                kind = "**";
                break;
        }
        // The separator is added only once `out` holds a token, so there is never a leading or
        // trailing space. A later parameter that renders to nothing would still get a space before
        // it.
        out += (out.empty() ? "" : " ") + std::string(kind) + p.name + (p.hasDefault ? "=" : "");
    }
    return out;
}

// Each row pairs a declaration with its expected rendering. self counts as an ordinary
// positional-or-keyword parameter, and neither annotations nor the return type appear in the
// rendering.
TEST(CallSignature, ReadsTheParametersOfADeclaredSignature) {
    const struct {
        const char* text;
        const char* parameters;
    } cases[] = {
        {"def f(self) -> None", "Aself"},
        {"def f() -> None", ""},
        {"(a, b=1, /, c=2, *, d, e=3, **kw)", "Pa Pb= Ac= Kd Ke= **kw"},
        {"def f(self, *args: tuple[int, ...], k: int) -> list[int]", "Aself *args Kk"},
        // Defaults and annotations with commas, brackets, quotes and "=" inside stay whole.
        {"def f(a: dict[str, int] = {'x,y': (1, 2)}, b: str = ')', c: str = \"a=b\") -> None",
         "Aa= Ab= Ac="},
        {"def f(a: typing.Callable[[int, str], None] | None = None, /) -> None", "Pa="},
        {"def setBeamAngle(self, gain_db: float, polar: quelvor.QRNPublic.POLARIZATION | int = "
         "\\0, mode: int | None = None) -> quelvor.commonkit.RetType",
         "Aself Again_db Apolar= Amode="},
        {"def f(a, ) -> None", "Aa"},  // a trailing comma
    };
    // ASSERT stops the loop at the first text that fails to parse, so `*s` is never read from an
    // empty optional.
    for (const auto& c : cases) {
        const auto s = CallSignature::parse(c.text);
        ASSERT_TRUE(s.has_value()) << c.text;
        EXPECT_EQ(described(*s), c.parameters) << c.text;
    }
}

// Refused texts: empty text, a def with no parentheses, an unclosed list, an empty slot between
// two commas, and a list whose only ")" sits inside a quoted default and so never closes it. A
// single trailing comma is accepted by the previous test.
TEST(CallSignature, RefusesTextThatIsNoParameterList) {
    for (const char* text : {"", "def f", "def f(a, b", "def f(a, , b)", "def f(a: int = ')'"})
        EXPECT_FALSE(CallSignature::parse(text).has_value()) << text;
}

// callShapeRefusal takes the name, the signature, the number of positional arguments given and the
// keywords given. With 1 positional, self is bound and a, b and c are missing; d has a default.
// With 4, only k and m are missing. With 5 and both keywords in any order, there is nothing to
// refuse.
TEST(CallShapeRefusal, NamesWhatIsMissingAsPythonListsIt) {
    const CallSignature s = *CallSignature::parse("(self, a, b, c, d=1, *, k, m)");
    EXPECT_EQ(callShapeRefusal("f", s, 1, {"k", "m"}),
              "f() missing 3 required positional arguments: 'a', 'b', and 'c'");
    EXPECT_EQ(callShapeRefusal("f", s, 4, {}),
              "f() missing 2 required keyword-only arguments: 'k' and 'm'");
    EXPECT_EQ(callShapeRefusal("f", s, 5, {"m", "k"}), std::nullopt);
    // For __init__ the qualified name is kept, while for setBeamAngle only the bare name is used.
    EXPECT_EQ(refusalName("__init__", "RetType.__init__"), "RetType.__init__");
    EXPECT_EQ(refusalName("setBeamAngle", "Strell.setBeamAngle"), "setBeamAngle");
}

}  // namespace quelvor::support::call_words_test
