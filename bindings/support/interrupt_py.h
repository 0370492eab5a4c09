// Ctrl-C in the library's blocking waits: the core asks the interpreter every 100 ms whether
// a signal is pending; a pending KeyboardInterrupt (or whatever the script's SIGINT handler
// raises) stops the wait and reaches the caller unchanged.
#pragma once

namespace quelvor::bindings {

// Installs the core's interrupt check and the translation of support::Interrupted.
void installInterruptCheck();

}  // namespace quelvor::bindings
