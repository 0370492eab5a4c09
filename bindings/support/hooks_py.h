// What the core needs from the interpreter: a log sink that forwards records to Python's
// logging, and blocking hooks that release the GIL while the core waits.
#pragma once

#include <nanobind/nanobind.h>

#include "support/logging.h"

namespace quelvor::bindings {

void installCoreHooks();
// Lets the core apply logging configuration files (LinkHub's log_path).
void installLogConfigLoader();
// logger.isEnabledFor(level) of a Python logger object, with the GIL held: a logger of the
// logging module's own classes answers from the level cache it keeps, without running the
// method, while the interpreter reports no change of what the answer depends on (as the core's
// own level checks do); any other logger is asked. A failure of the method raises.
bool loggerEnabledFor(nanobind::handle logger, support::LogLevel level);

// The attribute the sink gives a record whose message has line breaks or tabs of the package's
// own (support::LogLines): the message in pieces, a text and a run of those in turn, so that
// "".join(pieces) is the message. The package's formatter keeps them, and only them.
inline constexpr const char* kOwnLinesAttr = "_quelvor_lines";

}  // namespace quelvor::bindings
