// What the core needs from the interpreter: a log sink that forwards records to Python's
// logging, and blocking hooks that release the GIL while the core waits.
#pragma once

namespace quelvor::bindings {

void installCoreHooks();
// Lets the core apply logging configuration files (LinkHub's log_path).
void installLogConfigLoader();

}  // namespace quelvor::bindings
