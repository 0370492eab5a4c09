// Routes the core's user-facing prints (support/console.h) through Python's sys.stdout, so they
// keep their order with the script's own prints and follow a redirected sys.stdout.
#pragma once

namespace quelvor::bindings {

void installConsoleWriter();

}  // namespace quelvor::bindings
