/*
 * Implements the common kit: the result record RetType, with its text and JSON forms and a reload
 * from JSON that validates the code (retCodeOf) before changing anything. VER keeps a version as
 * text parts and as numbers. Utils holds process-wide settings in one static State behind one
 * mutex. The folder accessors fill their defaults from the working folder on first use, unless
 * _initRoot has already set all three.
 */
#include "commonkit.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <utility>

#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::commonkit {

QUELVOR_DEFINE_ENUM(RspType, "_RspType", "commonkit", Enum, QUELVOR_RSPTYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(ScanMode, "ScanMode", "commonkit", Enum, QUELVOR_SCANMODE_MEMBERS)

using support::Kind;

// ---- RetType ------------------------------------------------------------------------------------

RetTypeBase::RetTypeBase(::quelvor::qrnpublic::RetCode code)
    : name(support::infoOf<::quelvor::qrnpublic::RetCode>().memberName(static_cast<int>(code))),
      value(static_cast<int>(code)) {}

RetType::RetType(::quelvor::qrnpublic::RetCode ret, Value msg, Value data)
    : RetTypeBase(ret), RetCode(ret), RetMsg(std::move(msg)), RetData(std::move(data)) {}

// None gives empty text, text is returned as it is, and any other value gives its str form.
std::string RetType::msgText() const {
    if (RetMsg.isNone()) return {};
    if (RetMsg.isText()) return RetMsg.asText();
    return support::str(RetMsg);
}

// An OK result with data is just the data's str form, without the class name, and OK without data
// reads "[Dev] OK" for className Dev. Any other code gives its member name and then the message,
// so code 30 reads "[Dev] ERROR_SCAN, " followed by the message.
std::string RetType::toText(std::string_view className) const {
    if (RetCode == ::quelvor::qrnpublic::RetCode::OK) {
        if (!RetData.isNone()) return support::str(RetData);
        return "[" + std::string(className) + "] OK";
    }
    const char* codeName =
        support::infoOf<::quelvor::qrnpublic::RetCode>().memberName(static_cast<int>(RetCode));
    return "[" + std::string(className) + "] " + codeName + ", " + support::str(RetMsg);
}

// RetCode is always written, as its integer; RetMsg and RetData are written only when they are not
// None.
std::string RetType::toJson() const {
    support::Map m;
    m.set("RetCode", static_cast<std::int64_t>(RetCode));
    if (!RetMsg.isNone()) m.set("RetMsg", RetMsg);
    if (!RetData.isNone()) m.set("RetData", RetData);
    return support::jsonDumps(Value(std::move(m)));
}

::quelvor::qrnpublic::RetCode retCodeOf(const Value& v) {
    // Accepts an integer, a bool, a float with an integral value below 1e15 in size (which keeps
    // the cast within 64 bits), or a member of RetCode itself. So 30.0 gives ERROR_SCAN, while
    // 30.5, 255 (no member has it) or text raise ValueError.
    const auto& info = support::infoOf<::quelvor::qrnpublic::RetCode>();
    std::optional<std::int64_t> n;
    switch (v.kind()) {
        case Kind::Int:
        case Kind::Bool:
            n = v.asInt();
            break;
        case Kind::Float: {
            double d = v.asFloat();
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15)
                n = static_cast<std::int64_t>(d);
            break;
        }
        case Kind::Enum:
            // A member of another enumeration is refused even when its value matches.
            if (v.isEnumOf<::quelvor::qrnpublic::RetCode>()) n = v.asEnum().value;
            break;
        default:
            break;
    }
    if (!n || !info.hasValue(*n)) throw ValueError(support::repr(v) + " is not a valid RetCode");
    return static_cast<::quelvor::qrnpublic::RetCode>(*n);
}

void RetType::reload(std::string_view json, support::JsonOrigin origin) {
    reloadParsed(support::jsonLoads(json, origin));
}

void RetType::reloadParsed(Value parsed) {
    if (!parsed.isMap()) throw TypeError("result JSON must be an object, not " + parsed.typeName());
    support::Map& m = parsed.asMap();
    const Value* code = m.find("RetCode");
    if (!code) throw KeyError("'RetCode'");
    auto newCode = retCodeOf(*code);  // the only step that can fail; nothing is changed before it
    // The old payloads are moved out and released only after the new ones are in place: their
    // release may run a script's finaliser, which may read or write this result.
    Value oldMsg, oldData;
    // A missing or None RetMsg or RetData leaves the current payload as it was, so a reload
    // replaces only what the JSON carries; the code is always replaced.
    RetCode = newCode;
    if (Value* msg = m.find("RetMsg"); msg && !msg->isNone())
        oldMsg = std::exchange(RetMsg, std::move(*msg));
    if (Value* data = m.find("RetData"); data && !data->isNone())
        oldData = std::exchange(RetData, std::move(*data));
}

// ---- VER ----------------------------------------------------------------------------------------

VER::VER(std::string_view text, bool exclude_zero_patch) {
    // Every 'v' is dropped, not only a leading one, before splitting on dots. Each part that does
    // not read as an integer stands as 0 in ver, so "v1.2.x" gives 1, 2, 0.
    std::string t;
    t.reserve(text.size());
    for (char c : text)
        if (c != 'v') t.push_back(c);
    _ver_s = support::pySplit(t, '.');
    for (const auto& part : _ver_s) {
        std::int64_t n = 0;
        if (auto parsed = support::pyInt(part); parsed && parsed->kind() == Kind::Int)
            n = parsed->asInt();  // a part beyond 64 bits reads 0, as any unreadable part
        ver.push_back(n);
    }
    if (exclude_zero_patch && ver.size() == 4 && ver[3] == 0) _ver_s.pop_back();
}

std::string VER::toText() const {
    std::string joined = "v";
    for (std::size_t i = 0; i < _ver_s.size(); ++i) {
        if (i) joined += '.';
        joined += _ver_s[i];
    }
    // Every "v." becomes "v"; no part holds a "v", so only the leading one can match.
    std::string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // A "v." arises only when the first part is empty: ".2" joins to "v.2" and comes out as
        // "v2", while "1.2" gives "v1.2".
        if (joined[i] == 'v' && i + 1 < joined.size() && joined[i + 1] == '.') {
            out += 'v';
            ++i;
        } else {
            out += joined[i];
        }
    }
    return out;
}

// ---- _Utils -------------------------------------------------------------------------------------

struct Utils::State {
    std::mutex mutex;
    bool initialised = false;
    bool fromLib = true;
    std::string funcName;
    std::string root, filesDir, logDir;
};

// A function-local static, built on first use and shared by every thread.
Utils::State& Utils::state() {
    static State s;
    return s;
}

namespace {
using support::currentDirectory;
using support::joinPath;

// os.path.join(os.getcwd(), p) for a relative p; an absolute p unchanged.
std::string absoluteNoNormalise(const std::string& p) {
    if (!p.empty() && p.front() == '/') return p;
    return joinPath(currentDirectory(), p);
}
}  // namespace

void Utils::initDefaults() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initialised) return;
    s.root = currentDirectory();  // a deleted working folder raises, and is asked again later
    s.initialised = true;
    // The defaults are the folders files and quelvor_log under the working folder that is current
    // at the first successful call.
    s.filesDir = joinPath(s.root, "files");
    s.logDir = joinPath(s.root, "quelvor_log");
}

bool Utils::fromLib() {
    std::lock_guard lock(state().mutex);
    return state().fromLib;
}

void Utils::setFromLib(bool v) {
    std::lock_guard lock(state().mutex);
    state().fromLib = v;
}

std::string Utils::funcName() {
    std::lock_guard lock(state().mutex);
    return state().funcName;
}

void Utils::_setFuncName(std::string name) {
    std::lock_guard lock(state().mutex);
    state().funcName = std::move(name);
}

// The stored name wins only while fromLib is set and the name is not empty; otherwise the caller's
// own name is returned.
std::string Utils::funcNameOr(std::string callerName) {
    std::lock_guard lock(state().mutex);
    if (state().fromLib && !state().funcName.empty()) return state().funcName;
    return callerName;
}

// The calling function's signature from std::source_location, cut to its bare name by
// bareFunctionName.
std::string Utils::_getFuncName(std::source_location caller) {
    return funcNameOr(bareFunctionName(caller.function_name()));
}

void Utils::_initRoot(const std::optional<std::string>& path,
                      const std::optional<std::string>& files_dir,
                      const std::optional<std::string>& log_dir) {
    // All three are checked before any is stored, so one missing or empty argument raises
    // ValueError and changes nothing.
    auto check = [](const std::optional<std::string>& v, const char* name) {
        if (!v || v->empty())
            throw ValueError(std::string("Parameter '") + name +
                             "' is required and cannot be None or empty");
    };
    check(path, "path");
    check(files_dir, "files_dir");
    check(log_dir, "log_dir");
    // Paths are made absolute before the lock is taken and are not normalised, so ".." parts stay.
    std::string root = absoluteNoNormalise(*path);
    std::string files = absoluteNoNormalise(*files_dir);
    std::string logs = absoluteNoNormalise(*log_dir);
    std::lock_guard lock(state().mutex);
    state().initialised = true;  // all three are set: the load-time defaults are not needed
    state().root = std::move(root);
    state().filesDir = std::move(files);
    state().logDir = std::move(logs);
}

// Each generated getter and setter runs initDefaults first. If a setter skipped it, a later first
// getter would overwrite the set value with the working-folder default.
#define QUELVOR_UTILS_FIELD(Getter, Setter, member) \
    std::string Utils::Getter() {                   \
        initDefaults();                             \
        std::lock_guard lock(state().mutex);        \
        return state().member;                      \
    }                                               \
    void Utils::Setter(std::string v) {             \
        initDefaults();                             \
        std::lock_guard lock(state().mutex);        \
        state().member = std::move(v);              \
    }
QUELVOR_UTILS_FIELD(_get_root, setRoot, root)
QUELVOR_UTILS_FIELD(_get_files_dir, setFilesDir, filesDir)
QUELVOR_UTILS_FIELD(_get_log_dir, setLogDir, logDir)
#undef QUELVOR_UTILS_FIELD

std::string bareFunctionName(std::string_view sig) {
    // Cut the parameter list, then take what follows the last "::" or blank.
    std::size_t paren = sig.find('(');
    std::string_view head = sig.substr(0, paren);
    std::size_t cut = head.rfind("::");
    std::size_t blank = head.rfind(' ');
    std::size_t start = 0;
    if (cut != std::string_view::npos) start = cut + 2;
    // A blank counts only when it comes after the last "::", so "void
    // quelvor::commonkit::Utils::_initRoot(int)" gives "_initRoot" and "int main()" gives "main".
    // With no "(" the whole text is searched.
    if (blank != std::string_view::npos && blank + 1 > start) start = blank + 1;
    return std::string(head.substr(start));
}

}  // namespace quelvor::commonkit
