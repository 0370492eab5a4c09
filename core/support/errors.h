// Exceptions of the core. Each one stands for one Python exception type; the binding layer has
// a single translator that raises the matching Python type, so a failure that must reach a
// script as, say, a ValueError is thrown here as quelvor::ValueError.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvor {

// The Python exception type that a core error stands for.
enum class PyErrorKind {
    Exception,
    ValueError,
    TypeError,
    AttributeError,
    KeyError,
    IndexError,
    RuntimeError,
    RecursionError,
    NotImplementedError,
    OverflowError,
    ZeroDivisionError,
    OSError,
    TimeoutError,
    UnicodeDecodeError,
    UnicodeEncodeError,
    JSONDecodeError,
    StructError,  // the struct module's error: binary data too short to unpack
    CsvError,     // the csv module's error (_csv.Error): a field beyond the field limit
    MemoryError,
};

// The name of the Python exception type a kind stands for ("ValueError"), for log lines.
constexpr const char* pyErrorKindName(PyErrorKind kind) noexcept {
    switch (kind) {
        case PyErrorKind::ValueError:
            return "ValueError";
        case PyErrorKind::TypeError:
            return "TypeError";
        case PyErrorKind::AttributeError:
            return "AttributeError";
        case PyErrorKind::KeyError:
            return "KeyError";
        case PyErrorKind::IndexError:
            return "IndexError";
        case PyErrorKind::RuntimeError:
            return "RuntimeError";
        case PyErrorKind::RecursionError:
            return "RecursionError";
        case PyErrorKind::NotImplementedError:
            return "NotImplementedError";
        case PyErrorKind::OverflowError:
            return "OverflowError";
        case PyErrorKind::ZeroDivisionError:
            return "ZeroDivisionError";
        case PyErrorKind::OSError:
            return "OSError";
        case PyErrorKind::TimeoutError:
            return "TimeoutError";
        case PyErrorKind::UnicodeDecodeError:
            return "UnicodeDecodeError";
        case PyErrorKind::UnicodeEncodeError:
            return "UnicodeEncodeError";
        case PyErrorKind::JSONDecodeError:
            return "JSONDecodeError";
        case PyErrorKind::StructError:
            return "struct.error";
        case PyErrorKind::CsvError:
            return "_csv.Error";
        case PyErrorKind::MemoryError:
            return "MemoryError";
        case PyErrorKind::Exception:
            break;
    }
    return "Exception";
}

class Error : public std::runtime_error {
public:
    Error(PyErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    PyErrorKind kind() const noexcept { return kind_; }
    // Python's str() of the exception (for an OSError with an errno: "[Errno N] text").
    virtual std::string text() const { return what(); }

private:
    PyErrorKind kind_;
};

#define QUELVOR_DEFINE_ERROR(Name)                                                       \
    class Name : public Error {                                                          \
    public:                                                                              \
        explicit Name(const std::string& message) : Error(PyErrorKind::Name, message) {} \
    };

QUELVOR_DEFINE_ERROR(ValueError)
QUELVOR_DEFINE_ERROR(TypeError)
QUELVOR_DEFINE_ERROR(AttributeError)
QUELVOR_DEFINE_ERROR(KeyError)
QUELVOR_DEFINE_ERROR(IndexError)
QUELVOR_DEFINE_ERROR(RuntimeError)
QUELVOR_DEFINE_ERROR(RecursionError)
QUELVOR_DEFINE_ERROR(NotImplementedError)
QUELVOR_DEFINE_ERROR(OverflowError)
QUELVOR_DEFINE_ERROR(ZeroDivisionError)
QUELVOR_DEFINE_ERROR(StructError)
#undef QUELVOR_DEFINE_ERROR

// A call whose shape (how many positional arguments, which keywords) the operation's declared
// parameters do not take: a TypeError whose words the core leaves to the binding, which raises
// what the running Python raises for a def of those parameters called so (Python words it
// differently from version to version). qualifiedName names the operation as Python would
// ("Pikar.__init__"); parameters are its declared list ("(self, sn, address, /)"), or empty for
// an operation of one of the library's classes, whose declaration the binding holds
// ("_TCPConn.initConnection"); positional counts self for a method; keywords are the names
// given. what() is a plain description for a C++ caller.
class CallShapeError : public TypeError {
public:
    CallShapeError(std::string qualifiedName, std::string parameters, std::size_t positional,
                   std::vector<std::string> keywords = {})
        : TypeError(describe(qualifiedName, positional, keywords)),
          qualifiedName_(std::move(qualifiedName)),
          parameters_(std::move(parameters)),
          positional_(positional),
          keywords_(std::move(keywords)) {}
    const std::string& qualifiedName() const noexcept { return qualifiedName_; }
    const std::string& parameters() const noexcept { return parameters_; }
    std::size_t positional() const noexcept { return positional_; }
    const std::vector<std::string>& keywords() const noexcept { return keywords_; }

private:
    static std::string describe(const std::string& name, std::size_t positional,
                                const std::vector<std::string>& keywords) {
        std::string text =
            name + "() does not take " + std::to_string(positional) + " positional arguments";
        for (std::size_t i = 0; i < keywords.size(); ++i)
            text += (i ? ", " : " with the keywords ") + keywords[i];
        return text;
    }

    std::string qualifiedName_;
    std::string parameters_;
    std::size_t positional_;
    std::vector<std::string> keywords_;
};

// An operating-system error (socket, serial port, file). errnum is the errno value, 0 if none.
class OSError : public Error {
public:
    OSError(int errnum, const std::string& message)
        : Error(PyErrorKind::OSError, message), errnum_(errnum) {}
    int errnum() const noexcept { return errnum_; }
    std::string text() const override {
        return errnum_ ? "[Errno " + std::to_string(errnum_) + "] " + what() : std::string(what());
    }

protected:
    OSError(PyErrorKind kind, int errnum, const std::string& message)
        : Error(kind, message), errnum_(errnum) {}

private:
    int errnum_;
};

// A blocking operation that ran out of time; an OSError, as in Python.
class TimeoutError : public OSError {
public:
    explicit TimeoutError(const std::string& message = "timed out")
        : OSError(PyErrorKind::TimeoutError, 0, message) {}
};

// Bytes that are not valid UTF-8 where text was expected; with the bytes themselves (object) the
// message reads as the interpreter's.
class UnicodeDecodeError : public Error {
public:
    UnicodeDecodeError(std::size_t start, std::size_t end, const std::string& reason,
                       std::string object = {})
        : Error(PyErrorKind::UnicodeDecodeError, message(start, end, reason, object)),
          start_(start),
          end_(end),
          reason_(reason),
          object_(std::move(object)) {}
    std::size_t start() const noexcept { return start_; }
    std::size_t end() const noexcept { return end_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& object() const noexcept { return object_; }

private:
    static std::string message(std::size_t start, std::size_t end, const std::string& reason,
                               const std::string& object) {
        std::string head = "'utf-8' codec can't decode ";
        if (start < object.size() && end == start + 1) {
            static const char* kHex = "0123456789abcdef";
            auto b = static_cast<unsigned char>(object[start]);
            return head + "byte 0x" + kHex[b >> 4] + kHex[b & 0xF] + " in position " +
                   std::to_string(start) + ": " + reason;
        }
        if (object.empty())
            return head + "byte at position " + std::to_string(start) + ": " + reason;
        return head + "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1) +
               ": " + reason;
    }

    std::size_t start_, end_;
    std::string reason_;
    std::string object_;
};

// Text with no UTF-8 form (a lone surrogate of a script's str, kept in its three-byte form) where
// its UTF-8 bytes must leave the process. start and end count code points of the text (object),
// as str.encode() reports them, and the message is the interpreter's.
class UnicodeEncodeError : public Error {
public:
    UnicodeEncodeError(std::string object, std::size_t start, std::size_t end, char32_t first,
                       const std::string& reason)
        : Error(PyErrorKind::UnicodeEncodeError, message(start, end, first, reason)),
          start_(start),
          end_(end),
          reason_(reason),
          object_(std::move(object)) {}
    std::size_t start() const noexcept { return start_; }
    std::size_t end() const noexcept { return end_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& object() const noexcept { return object_; }

private:
    static std::string message(std::size_t start, std::size_t end, char32_t first,
                               const std::string& reason) {
        std::string head = "'utf-8' codec can't encode ";
        if (end == start + 1) {
            static const char* kHex = "0123456789abcdef";
            std::string escape = first <= 0xFF ? "\\x" : first <= 0xFFFF ? "\\u" : "\\U";
            const int digits = first <= 0xFF ? 2 : first <= 0xFFFF ? 4 : 8;
            for (int i = digits - 1; i >= 0; --i) escape += kHex[(first >> (4 * i)) & 0xF];
            return head + "character '" + escape + "' in position " + std::to_string(start) + ": " +
                   reason;
        }
        return head + "characters in position " + std::to_string(start) + "-" +
               std::to_string(end - 1) + ": " + reason;
    }

    std::size_t start_, end_;
    std::string reason_;
    std::string object_;
};

// Text that is not JSON; carries the document and the position (in characters), as Python's
// JSONDecodeError: what() is its msg, text() its str() ("msg: line L column C (char P)").
class JSONDecodeError : public Error {
public:
    JSONDecodeError(const std::string& msg, std::string doc, std::size_t pos)
        : Error(PyErrorKind::JSONDecodeError, msg), doc_(std::move(doc)), pos_(pos) {}
    const std::string& doc() const noexcept { return doc_; }
    std::size_t pos() const noexcept { return pos_; }
    std::string text() const override;

private:
    std::string doc_;
    std::size_t pos_;
};

// Builds an OSError from errno and the system's text for it (strerror), as Python does.
OSError osErrorFromErrno(int errnum);

// The OSError that Python raises where the C++ library reports a failed call on a file
// (std::filesystem::filesystem_error): its errno, the system's text for it and the file's name,
// "[Errno 40] Too many levels of symbolic links: 'x'"; nothing for any other exception.
std::optional<OSError> osErrorOf(const std::exception& e);

// The refusal of an object of one of the library's classes whose constructor never ran (a
// script's subclass whose __init__ did not call the library class's), used anyway:
// RuntimeError "<cls>.__init__() did not call <base>.__init__()", or "<base>.__init__() was not
// called" for an object of the library's class itself (made by its __new__ alone). cls and base
// are the classes' qualified names.
RuntimeError constructorNotRun(const std::string& cls, const std::string& base);

// The refusal of a constructor called on an object built already (`method` its qualified name,
// "VER.__init__"): TypeError "VER.__init__() was already called"; for another constructor (an
// unpickler's "VER.__setstate__"), "VER.__setstate__() was given an object built already". A
// TypeError, as the call was refused before (the binding library's refusal of its arguments).
TypeError constructorRunAgain(const std::string& method);

// The refusal of an operation of a class given an object of another class, in the interpreter's
// words for a descriptor of a class written in C so given: TypeError "descriptor 'getCaliTable'
// for 'QuinselCellXelt' objects doesn't apply to a 'QuinselCellEvb' object". operation is the
// name scripts call it by, ownerClass the class it belongs to, objectClass the object's; the two
// class names are cut to 100 bytes as the interpreter cuts them (a character cut in two becomes
// U+FFFD).
TypeError descriptorRefusal(std::string_view operation, std::string_view ownerClass,
                            std::string_view objectClass);

// The text a script sees for a failure: an Error's own (str() of the Python exception); for an
// exception that the C++ library threw in its own words (an index past a container's end,
// "vector::_M_range_check: ..."), the words Python gives for the same failure ("list index out
// of range"; a failed call on a file as osErrorOf words it; no memory, as str() of a
// MemoryError, nothing); any other exception's own text.
std::string scriptText(const std::exception& e);

}  // namespace quelvor
