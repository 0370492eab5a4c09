// One operation at a time per device, from Python: every call of a device's operation holds the
// device's operation lock (qrndev::Device::operationLock) while it runs, whichever thread calls
// it and whether it comes straight from a script or through FrontDesk's forwarding, so that the
// commands of one operation (select a port, then read) are never interleaved with another
// thread's. An operation that calls another of the same device (a script's override through the
// trampoline, a web callback that asks the device again) takes the lock once more.
//
// The lock is waited for without the interpreter (the holder may need it to finish) and
// answers Ctrl-C; taken free it costs two atomic operations. What holds it:
//   - every function bound on the device base or a class derived from it, once all modules are
//     bound (lockDeviceOperations), whatever form its call gives the device in (first, or as the
//     keyword `self`); a script's own method in a subclass holds it in the library operations
//     it calls;
//   - the calls that run an operation on a device they are given rather than on themselves
//     (a command entry called by name, the box's entry objects, the decorators and mix-in
//     wrappers, the forwarded table operations, FrontDesk's direct entry path): DeviceHold.
// Field reads and writes (properties) do not take it: a web callback that hands a command to
// another thread may read the device's fields there while the operation waits for its answer.
#pragma once

#include <Python.h>

#include "support/binding.h"
#include "support/reentrant_lock.h"

namespace quelvor::bindings {

// The operation lock of obj when obj is a built device of the library's classes (a script's
// subclass included); nullptr for any other object. With the GIL.
support::ReentrantLock* deviceLockOf(PyObject* obj) noexcept;

// The device lock that a call of `operation` takes itself: for a library operation bound to a
// device (`device.queryFWVer`), that device's lock; nullptr for anything else (a script's own
// method, which holds the lock only in the library operations it calls). With the GIL.
support::ReentrantLock* lockTakenBy(PyObject* operation) noexcept;

// Holds the operation lock of obj's device for a scope; nothing for an object that is no
// device. Ctrl-C while waiting leaves as support::Interrupted.
class DeviceHold : public support::ReentrantHold {
public:
    explicit DeviceHold(nb::handle obj) : ReentrantHold(deviceLockOf(obj.ptr())) {}
};

// Makes every function bound on deviceBase and on every class derived from it (bound now: run
// once all modules are bound) hold the lock of the device it is called on. Special methods
// (construction, pickling, repr) and properties are left as they are.
void lockDeviceOperations(nb::handle deviceBase);
// True when calling fn holds the lock of the device it is called on (for the tests).
bool holdsDevice(nb::handle fn);

}  // namespace quelvor::bindings
