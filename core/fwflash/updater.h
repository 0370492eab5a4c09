// The command-line updater and its helpers: reading the LAN scan into a map, finding the target
// device, the check after the update, and the program itself (options, help, exit statuses).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commonkit.h"
#include "support/value.h"

namespace quelvor::fwflash {

using support::List;
using support::Map;
using support::Value;

// The process must end with `code`; `immediate` asks for an end without clean-up (the host's
// os._exit), otherwise the normal exit path runs (the host's sys.exit).
struct ProcessExit {
    int code;
    bool immediate;
};

// Normalises the records in place and gives serial number -> (address, type, in boot loader).
Map parseScanedResult(List& records);

// The scan the lookup runs: a LinkHub's LAN scan unless a test replaced it.
using ScanFn = std::function<commonkit::RetPtr()>;
void setScanOverride(std::optional<ScanFn> scan);

// The target record, or none. Throws ProcessExit{-1, true} on a failed scan without devices.
Value findTargetDevice(const Value& targetSn, const Value& targetIp);

// Waits, reconnects and reads the firmware version; true when the device answered the query
// (and, with `expected` given, reported that version). waitS: the seconds as the caller gave
// them; a number that is not whole, or no number, raises TypeError as the wait's own formatting
// and loop would.
bool postDFUCheck(const std::string& targetIp, const Value& ver, const Value& waitS,
                  const commonkit::VER* expected = nullptr);

// The program: argv as the interpreter got it (argv[0] the program's path). Gives the exit
// status, or throws ProcessExit for an immediate end.
int updaterMain(const std::vector<std::string>& argv);

}  // namespace quelvor::fwflash
