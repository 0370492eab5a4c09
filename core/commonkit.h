// Shared types of the whole library: the result object RetType that every public operation
// returns, the reply kinds of device commands, the scan modes, the version value VER and the
// process-wide folder holder _Utils.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic.h"
#include "support/enums.h"
#include "support/json.h"
#include "support/value.h"

namespace quelvor::commonkit {

using qrnpublic::RetCode;
using support::Value;

// ---- reply kinds and scan modes -----------------------------------------------------------------

#define QUELVOR_RSPTYPE_MEMBERS(X) \
    X(RSP_NONE, 0)                 \
    X(RSP_STRING, 1)               \
    X(RSP_INT, 2)                  \
    X(RSP_BOOL, 3)                 \
    X(RSP_LIST, 4)
QUELVOR_DECLARE_ENUM(RspType, int, QUELVOR_RSPTYPE_MEMBERS)

// Deprecated since 2.0.0; only the LAN scan reads it, to choose how long it listens.
#define QUELVOR_SCANMODE_MEMBERS(X) X(SCAN_NORMAL, 0) X(SCAN_FAST, 1) X(SCAN_COMM_SKIP, 2)
QUELVOR_DECLARE_ENUM(ScanMode, int, QUELVOR_SCANMODE_MEMBERS)

// ---- result -------------------------------------------------------------------------------------

// The code a result was constructed with; later changes of RetCode leave it as it was.
// Results are objects with identity (a web callback's result travels back unchanged), so they
// can also sit inside a Value.
class RetTypeBase : public support::Object {
public:
    std::string name;
    std::int64_t value;

protected:
    explicit RetTypeBase(::quelvor::qrnpublic::RetCode code);
};

class RetType : public RetTypeBase, public std::enable_shared_from_this<RetType> {
public:
    explicit RetType(::quelvor::qrnpublic::RetCode ret = ::quelvor::qrnpublic::RetCode::OK,
                     Value msg = {}, Value data = {});

    ::quelvor::qrnpublic::RetCode RetCode;
    Value RetMsg;   // text or none
    Value RetData;  // any payload, or none

    bool ok() const { return RetCode == ::quelvor::qrnpublic::RetCode::OK; }
    // The message as text: str(RetMsg), or the empty text when there is none.
    std::string msgText() const;

    // The text form; className is the name of the object's own class.
    std::string toText(std::string_view className = "RetType") const;
    std::string toJson() const;
    // Updates code, message and payload from result JSON (a str, or bytes that the caller
    // decoded as json.loads decodes them); on any failure nothing changes.
    void reload(std::string_view json, support::JsonOrigin origin = support::JsonOrigin::Str);
    // The same from result JSON already parsed (json.loads of the text).
    void reloadParsed(Value parsed);

    std::string typeName() const override { return "RetType"; }
    std::string str() const override { return toText(); }
};

using RetPtr = std::shared_ptr<RetType>;

inline RetPtr makeRet(::quelvor::qrnpublic::RetCode ret = ::quelvor::qrnpublic::RetCode::OK,
                      Value msg = {}, Value data = {}) {
    return std::make_shared<RetType>(ret, std::move(msg), std::move(data));
}
// An OK result carrying data.
inline RetPtr okRet(Value data = {}) {
    return std::make_shared<RetType>(::quelvor::qrnpublic::RetCode::OK, Value(), std::move(data));
}

// The RetCode member with the given integer value; throws ValueError when there is none.
::quelvor::qrnpublic::RetCode retCodeOf(const Value& v);

// ---- version value ------------------------------------------------------------------------------

class VER : public support::Object {
public:
    explicit VER(std::string_view text = "None", bool exclude_zero_patch = true);

    std::vector<std::int64_t> ver;
    std::vector<std::string> _ver_s;

    std::string toText() const;
    std::string typeName() const override { return "VER"; }
    std::string repr() const override { return toText(); }
    std::string str() const override { return toText(); }

    friend bool operator==(const VER& a, const VER& b) { return a.ver == b.ver; }
    friend std::strong_ordering operator<=>(const VER& a, const VER& b) { return a.ver <=> b.ver; }
};

// ---- process-wide folders and caller tag ------------------------------------------------------

class Utils {
public:
    Utils() = delete;

    static bool fromLib();
    static void setFromLib(bool v);
    static std::string funcName();

    static void _setFuncName(std::string name);
    // The stored tag when fromLib is true and a tag is stored; otherwise the caller's name.
    static std::string _getFuncName(std::source_location caller = std::source_location::current());
    // As _getFuncName, with the caller's name given (the binding passes the Python caller's).
    static std::string funcNameOr(std::string callerName);

    // Registers the three folders, each made absolute against the current directory (not
    // normalised). Throws ValueError naming the first argument that is missing or empty.
    static void _initRoot(const std::optional<std::string>& path,
                          const std::optional<std::string>& files_dir,
                          const std::optional<std::string>& log_dir);
    static std::string _get_root();
    static std::string _get_files_dir();
    static std::string _get_log_dir();
    static void setRoot(std::string v);
    static void setFilesDir(std::string v);
    static void setLogDir(std::string v);

    // Sets the load-time defaults from the current directory; runs once, when the module loads
    // (or, if the working folder was deleted then, at the first use). Throws OSError
    // (FileNotFoundError) when the working folder is gone.
    static void initDefaults();

private:
    struct State;
    static State& state();
};

// Bare function name out of a compiler's function signature ("void a::B::c(int)" -> "c").
std::string bareFunctionName(std::string_view signature);

}  // namespace quelvor::commonkit
