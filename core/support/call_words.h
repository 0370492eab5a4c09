// A call's arguments refused as Python refuses them. Python checks a call's shape (how many
// positional arguments, which keywords) against a function's parameters before it runs, and says
// what is wrong in fixed words: "f() takes 2 positional arguments but 3 were given", "f() missing
// 1 required positional argument: 'b'", "f() got an unexpected keyword argument 'x'". Every
// operation of the library refuses a wrong shape in those words, for its signature as scripts
// see it (help(), the stubs): the binding library's own refusal is replaced by them, and the
// operations that read their arguments themselves (a command entry, a device's constructor) word
// theirs here too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::support {

// One parameter of a signature, as Python's def declares it.
struct CallParameter {
    enum class Kind { PositionalOnly, PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };
    std::string name;
    Kind kind = Kind::PositionalOrKeyword;
    bool hasDefault = false;
};

// The parameters of a function in declaration order.
class CallSignature {
public:
    CallSignature() = default;
    explicit CallSignature(std::vector<CallParameter> parameters);

    // The signature of a def's text: "def f(self, a: int, b: str = 'x', /, *args, k, **kw) -> T",
    // or its parameter list alone, "(a, b=1, *, k)"; annotations and default values are read past
    // (brackets, parentheses, braces and quoted texts kept whole). Nothing when the text is no
    // such list.
    static std::optional<CallSignature> parse(std::string_view text);

    const std::vector<CallParameter>& parameters() const { return parameters_; }

private:
    std::vector<CallParameter> parameters_;
};

// The name a refusal gives a function: its name (as for a def outside a class, whose refusal names
// nothing else), but a constructor's "__init__" by its qualified name ("RetType.__init__"), as
// Python names it, so that the refusal names the class the script called.
std::string refusalName(std::string_view name, std::string_view qualifiedName);

// Python's refusal of a call of the function `name` with `positional` positional arguments and
// the keyword arguments `keywords` (their names, in the call's order): the TypeError's text, as
// CPython 3.12 gives it for a def of that signature; nothing when the call's shape fits. The
// checks run in CPython's order: each keyword in turn (a name of no parameter, a parameter given
// twice), then too many positional arguments, then missing positional ones, then missing
// keyword-only ones.
std::optional<std::string> callShapeRefusal(std::string_view name, const CallSignature& signature,
                                            std::size_t positional,
                                            const std::vector<std::string>& keywords);

}  // namespace quelvor::support
