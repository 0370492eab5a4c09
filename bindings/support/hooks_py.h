// What the core needs from the interpreter: a log sink that forwards records to Python's
// logging, and blocking hooks that release the GIL while the core waits.
#pragma once

namespace quelvor::bindings {

void installCoreHooks();

}  // namespace quelvor::bindings
