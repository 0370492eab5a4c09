// The command-line firmware updater. Its options follow the usual argument-parser rules
// (values as the next word or joined by "=", unique prefixes of long options, help first), so
// the help, usage and refusals read the same as users know them from other tools.
#include "fwflash/updater.h"

#include <filesystem>
#include <mutex>

#include "fwflash/fwflash.h"
#include "linkhub/linkhub.h"
#include "linkhub/tcp_conn.h"
#include "support/clock.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::fwflash {

using commonkit::RetPtr;
using qrnpublic::RetCode;
using support::Clock;

namespace {

const support::Logger kLog("DFU");

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation; it guards every read and write of scanOverride.
std::mutex& scanMutex() {
    static std::mutex m;
    return m;
}
// Holds the scan installed by setScanOverride; while empty, findTargetDevice runs a LinkHub LAN
// scan instead.
std::optional<ScanFn>& scanOverride() {
    static std::optional<ScanFn> s;
    return s;
}

// A value counts as given only when it is not none and is truthy, so an empty --sn or --ip acts as
// if the option were absent.
bool given(const Value& v) {
    return !v.isNone() && v.truthy();
}

}  // namespace

Map parseScanedResult(List& records) {
    // The copy is walked because records itself is cleared and refilled with the normalised text.
    List copy = records;
    records.clear();
    Map result;
    for (const Value& item : copy) {
        // A record that is not text fails with the same error a Python split call would raise.
        if (!item.isText())
            throw AttributeError("'" + item.typeName() + "' object has no attribute 'split'");
        std::vector<std::string> f = support::pySplit(item.asText(), ',');
        if (f.size() < 3) throw IndexError("list index out of range");
        std::string sn = support::pyStrip(f[0]);
        std::string address = support::pyStrip(f[1]);
        std::string typeText = support::pyStrip(f[2]);
        auto type = support::pyInt(typeText);
        if (!type)
            throw ValueError("invalid literal for int() with base 10: " + support::strRepr(f[2]));
        // The flag is set only with exactly four fields whose stripped fourth is "DFU"; a fifth
        // field leaves it false.
        bool inDfu = f.size() == 4 && support::pyStrip(f[3]) == "DFU";
        // The type is written back in decimal from the parsed integer, not as the scanned text.
        std::string typeDecimal = support::str(*type);
        records.push_back(Value(sn + "," + address + "," + typeDecimal + (inDfu ? ",DFU" : "")));
        result.set(Value(sn), Value(support::Tuple{{Value(address), *type, Value(inDfu)}}));
        kLog.info("[SCAN] SN          : " + sn);
        kLog.info("[SCAN] ADDRESS     : " + address);
        kLog.info("[SCAN] DEVICE_TYPE : " + typeDecimal);
        kLog.info(std::string("[SCAN] DFU_STATUS  : ") + (inDfu ? "True" : "False"));
    }
    return result;
}

// Passing std::nullopt restores the LinkHub scan.
void setScanOverride(std::optional<ScanFn> scan) {
    std::lock_guard lock(scanMutex());
    scanOverride() = std::move(scan);
}

Value findTargetDevice(const Value& targetSn, const Value& targetIp) {
    std::optional<ScanFn> scan;
    {
        std::lock_guard lock(scanMutex());
        // The scan is copied under the lock and called outside it, so a slow scan does not hold
        // the mutex.
        scan = scanOverride();
    }
    RetPtr r;
    if (scan) {
        r = (*scan)();
    } else {
        linkhub::LinkHub hub;
        r = hub.scanDevices(Value(commonkit::ScanMode::SCAN_NORMAL), qrnpublic::DevInterface::LAN);
    }
    Value data = r->RetData.resolved();
    // Data that is not a list is read as no records.
    List records = data.isList() ? data.asList() : List{};
    // A failed scan ends the process at once when it found nothing; with records it only warns and
    // goes on.
    if (!r->ok()) {
        if (records.empty()) {
            kLog.info(
                "[DFU] failed due to scanned empty list, please check your device or network");
            throw ProcessExit{-1, true};
        }
        kLog.warning(
            "There is some errors while scanning but still found devices in another interface");
    }
    Map devices = parseScanedResult(records);
    kLog.info("Start DFU scan/checking");
    for (const auto& [snValue, triple] : devices.items) {
        const std::string& sn = snValue.asText();
        support::consoleWrite("SN:" + sn + ", info:" + support::repr(triple) + "\n");
        const auto& t = triple.asTuple().items;
        bool found = false;
        if (given(targetSn) && targetSn == snValue) {
            support::consoleWrite("Found SN: " + support::str(targetSn) + "\n");
            found = true;
        } else if (given(targetIp)) {
            // A non-text IP raises the TypeError that Python's in operator would.
            if (!targetIp.isText())
                throw TypeError("'in <string>' requires string as left operand, not " +
                                targetIp.typeName());
            if (t[0].asText().find(targetIp.asText()) != std::string::npos) {
                support::consoleWrite("Found IP: " + targetIp.asText() + "\n");
                found = true;
            }
        }
        if (found) {
            Map target;
            target.set(Value("sn"), snValue);
            target.set(Value("address"), t[0]);
            target.set(Value("dev_type"), t[1]);
            target.set(Value("in_dfu"), Value(t[2].asBool()));
            return Value(std::move(target));
        }
    }
    // None is returned here, and runUpdate turns it into exit status -1.
    kLog.error("Can not find device to DFU");
    return Value();
}

// The wait is checked first: a float logs its truncated seconds and then throws TypeError, and
// only ints and bools pass. After the wait, up to three tries reconnect and query the version,
// sleeping a second after every failed try, the last included.
bool postDFUCheck(const std::string& targetIp, const Value& ver, const Value& waitArg,
                  const commonkit::VER* expected) {
    if (waitArg.isFloat()) {
        kLog.info("Waiting for %ds...", support::pyTruncToInt(waitArg.asFloat()));
        throw TypeError("'float' object cannot be interpreted as an integer");
    }
    if (waitArg.kind() != support::Kind::Int && !waitArg.isBool())
        throw TypeError("%d format: a real number is required, not " + waitArg.typeName());
    const std::int64_t waitS = waitArg.asInt();
    kLog.info("Waiting for %ds...", waitS);
    // Twice the seconds goes to the progress, e.g. 10 s -> 20; zero or negative skips the wait.
    if (waitS > 0) halfSecondProgress(2 * waitS);
    linkhub::TcpConn conn(targetIp);
    // Closes the connection on every way out, including exceptions from exchange.
    struct Closer {
        linkhub::TcpConn& c;
        ~Closer() { c.closeConnection(); }
    } closer{conn};
    kLog.info("Trying to check connection...");
    bool connected = false;
    for (int tries = 3; tries > 0; --tries) {
        // A connection that is up is kept across tries; only an unanswered query clears it, so the
        // next try reconnects.
        if (!connected) connected = conn.initConnection();
        if (connected) {
            linkhub::Reply r =
                conn.exchange("QUERY_FW_VERSION \n\r", commonkit::RspType::RSP_STRING,
                              linkhub::Pause(linkhub::kDefaultPause));
            // Only an answered query proves the device runs again; an unanswered one is a
            // failed try, so a dead update is never reported as done.
            if (std::shared_ptr<commonkit::VER> now = versionOfReply(r)) {
                // A wrong version fails at once, with no further tries.
                if (expected && !(*now == *expected)) {
                    kLog.error("[DFU] FW version verification failed: the device reports " +
                               comparedParts(*now) + ", the image holds " +
                               comparedParts(*expected));
                    return false;
                }
                // For ver "1.2" and a reply of 1.3 the log reads "1.2 -> 1.3"; a none ver leaves
                // only "-> 1.3".
                std::string before = ver.isNone() ? std::string() : support::str(ver) + " ";
                kLog.info("[DFU] Done! FW version after upgraded: " + before + "-> " +
                          now->toText());
                return true;
            }
            connected = false;
        }
        Clock::sleep(1);
    }
    kLog.error("[DFU] FW version verification failed after retries");
    return false;
}

// ---- the program ------------------------------------------------------------------------------

namespace {

// name is the flag, dest the word shown after it in usage and help, help its description.
struct Option {
    const char* name;
    const char* dest;
    const char* help;
};
constexpr Option kOptions[] = {
    {"--dfu", "DFU", "DFU mode: image path or url"},
    {"--sn", "SN", "The SN to DFU"},
    {"--ip", "IP", "The IP Address to DFU"},
};

struct Usage {
    std::string prog;
    std::string usage() const {
        return "usage: " + prog + " [-h] [--dfu DFU] [--sn SN] [--ip IP]\n";
    }
    std::string help() const {
        std::string h = usage() + "\noptions:\n  -h, --help  show this help message and exit\n";
        for (const Option& o : kOptions) {
            std::string head = std::string("  ") + o.name + " " + o.dest;
            // Pads the flag column to 14 characters: "  --dfu DFU" is 11, so three spaces follow
            // before the help text.
            head.resize(14, ' ');
            h += head + o.help + "\n";
        }
        return h;
    }
    // The refusal carries the whole stderr text; updaterMain prints it and returns 2.
    [[noreturn]] void fail(const std::string& why) const {
        throw CliRefusal{usage() + prog + ": error: " + why + "\n"};
    }
    struct CliRefusal {
        std::string text;
    };
};

struct Parsed {
    bool help = false;
    Value dfu, sn, ip;
};

// Lets words such as "-5" or "-1.5" be values rather than options; "-1e3" fails the character
// check and so stays option-like.
bool looksNegativeNumber(const std::string& s) {
    if (s.size() < 2 || s[0] != '-') return false;
    auto f = support::pyFloat(s);
    return f.has_value() && s.find_first_of("_ \t") == std::string::npos &&
           s.find_first_not_of("-0123456789.") == std::string::npos;
}

bool isOptionLike(const std::string& s) {
    return s.size() > 1 && s[0] == '-' && !looksNegativeNumber(s);
}

// Words that are not options are collected and refused together only after all words are read.
// Help returns at once, ignoring any later words. A repeated option overwrites, so the last one
// wins.
Parsed parseArgs(const std::vector<std::string>& args, const Usage& u) {
    Parsed p;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Everything after "--" counts as unrecognized, since the program takes no positional
        // arguments.
        if (word == "--") {
            unknown.insert(unknown.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (!isOptionLike(word)) {
            unknown.push_back(word);
            continue;
        }
        std::string name = word;
        std::optional<std::string> joined;
        // "=" splits only long options; "-h=x" stays one unknown word.
        if (auto eq = word.find('='); eq != std::string::npos && word.rfind("--", 0) == 0) {
            name = word.substr(0, eq);
            joined = word.substr(eq + 1);
        }
        // "-h" or any prefix of "--help" that starts with "--h", e.g. "--he".
        if (name == "-h" || (name.size() > 2 && std::string("--help").rfind(name, 0) == 0 &&
                             name.rfind("--h", 0) == 0)) {
            if (joined)
                u.fail("argument -h/--help: ignored explicit argument " +
                       support::strRepr(*joined));
            p.help = true;
            return p;
        }
        // An exact name wins outright; otherwise every option the long prefix starts, so "--s"
        // selects --sn.
        std::vector<const Option*> matches;
        for (const Option& o : kOptions) {
            std::string full = o.name;
            if (full == name) {
                matches = {&o};
                break;
            }
            if (name.size() > 2 && name.rfind("--", 0) == 0 && full.rfind(name, 0) == 0)
                matches.push_back(&o);
        }
        if (matches.size() > 1) {
            std::string list;
            for (const Option* o : matches)
                list += (list.empty() ? "" : ", ") + std::string(o->name);
            u.fail("ambiguous option: " + name + " could match " + list);
        }
        if (matches.empty()) {
            unknown.push_back(word);
            continue;
        }
        const Option& o = *matches[0];
        std::string value;
        // A value is the joined text (possibly empty, as in "--sn="), or the next word unless that
        // word looks like an option: "--sn -5" takes "-5", while "--sn --ip" is refused.
        if (joined) {
            value = *joined;
        } else if (i + 1 < args.size() && !isOptionLike(args[i + 1])) {
            value = args[++i];
        } else {
            u.fail(std::string("argument ") + o.name + ": expected one argument");
        }
        // The slot is chosen by dest's first letter: D for the image, S for the serial, anything
        // else the IP.
        Value& slot = o.dest[0] == 'D' ? p.dfu : (o.dest[0] == 'S' ? p.sn : p.ip);
        slot = Value(value);
    }
    if (!unknown.empty()) {
        std::string list;
        for (const auto& w : unknown) list += (list.empty() ? "" : " ") + w;
        u.fail("unrecognized arguments: " + list);
    }
    return p;
}

// Steps run in order: require an image, find the device, check the image header, switch to DFU
// mode unless the device is already in it, transmit, wait, then verify. The first failure returns
// -1.
int runUpdate(const Parsed& opts) {
    if (opts.dfu.isNone()) {
        // Without an image there is nothing to update: refuse before any scan.
        kLog.error("No DFU image given, use --dfu with an image path or url");
        return -1;
    }
    Value target = findTargetDevice(opts.sn, opts.ip);
    if (target.isNone()) return -1;
    const Map& info = target.asMap();
    FwFlash fw(info);
    if (!fw.checkDFUHeader(opts.dfu.asText())->ok()) {
        kLog.error("Invalid DFU header");
        return -1;
    }
    // Stays an empty text when the device was already in DFU mode, so the final log shows no
    // earlier version.
    Value before{std::string()};
    if (info.find(Value("in_dfu"))->truthy()) {
        kLog.info("Device already in DFU mode");
    } else {
        before = fw.setToDFUMode(List{Value("QUERY_FW_VERSION \n\r"), Value("IAPEnable 1 \n\r"),
                                      Value("SystemReboot \n\r")},
                                 Value(8));
    }
    if (!fw.transmit(true, Value(14))->ok()) {
        kLog.error("DFU transmission failed");
        return -1;
    }
    // Ten seconds unless the header is a map holding a non-none UPDATE_TIME; a value that is not a
    // whole number throws TypeError.
    std::int64_t wait = 10;
    const std::optional<Value> header = fw.header();
    if (const Value* h = header ? &*header : nullptr; h && h->isMap()) {
        const Value* t = h->asMap().find(Value(headerKey(DfuHeader::UPDATE_TIME)));
        if (t && !t->isNone()) {
            auto s = wholeSeconds(*t);
            if (!s)
                throw TypeError("'" + t->typeName() +
                                "' object cannot be interpreted as an integer");
            wait = *s;
        }
    }
    // An image with a header names its firmware version: the device must come back with it.
    const std::shared_ptr<commonkit::VER> expected = imageFwVersion(header);
    // A null expected means only that the device answered is checked.
    if (!postDFUCheck(info.find(Value("address"))->asText(), before, Value(wait), expected.get())) {
        kLog.error("Post DFU check failed");
        return -1;
    }
    const std::string frame = "\r\n" + std::string(71, '*') + "\r\n";
    kLog.info(support::LogLines::ownText(frame + "DFU processing succeeded" + frame));
    return 0;
}

}  // namespace

// Exit statuses: 2 for a refused command line, 0 for help, -1 for an even argv size, otherwise
// runUpdate's. The program name shown is argv[0]'s file name, or "fwflash.py" when argv is empty.
int updaterMain(const std::vector<std::string>& argv) {
    Usage u{argv.empty() ? std::string("fwflash.py")
                         : std::filesystem::path(argv[0]).filename().string()};
    Parsed opts;
    try {
        opts = parseArgs(
            std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()), u);
    } catch (const Usage::CliRefusal& r) {
        std::fputs(r.text.c_str(), stderr);
        std::fflush(stderr);
        return 2;
    }
    if (opts.help) {
        support::consoleWrite(u.help());
        return 0;
    }
    // Counting argv[0], an even size means an odd number of words follow: "prog --dfu=x" has size
    // 2, so it prints help, sleeps a second and returns -1.
    if (argv.size() % 2 == 0) {
        support::consoleWrite(u.help());
        Clock::sleep(1);
        return -1;
    }
    return runUpdate(opts);
}

}  // namespace quelvor::fwflash
