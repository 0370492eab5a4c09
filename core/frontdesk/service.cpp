// What every part of the service shares: the default reading of a failure, the text form of a
// value in messages, the collaborators the service needs, and failure results that are logged.
#include "frontdesk/service.h"

#include <new>

#include "support/pytext.h"

namespace quelvor::frontdesk {

using commonkit::makeRet;
using qrnpublic::RetCode;

// Every exception counts as ordinary by default; a reader that must let some pass through has to
// override this.
bool FailureReader::isOrdinary(const std::exception&) const {
    return true;
}

PyErrorKind FailureReader::kind(const std::exception& e) const {
    // The service's own errors keep their kind; only after them are OS errors and allocation
    // failures mapped, and anything else becomes a plain Exception.
    if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
    if (osErrorOf(e)) return PyErrorKind::OSError;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return PyErrorKind::MemoryError;
    return PyErrorKind::Exception;
}

Value FailureReader::value(const std::exception& e) const {
    return Value(scriptText(e));
}

std::string textOf(const Value& v) {
    return support::str(v);
}

HeldDevice::HeldDevice(DeviceMap& devices, const Value& sn) {
    // Repeats until the device found is still the one in the map after its lock is taken, or none
    // is found, or the device has no lock.
    for (;;) {
        device_ = devices.find(sn);
        if (!device_) return;
        lock_ = device_->operationLock();
        if (!lock_) return;
        lock_->lock();
        try {
            const ServiceDevicePtr now = devices.find(sn);
            if (now && now->identity() == device_->identity()) return;
        } catch (...) {
            // A throwing constructor runs no destructor, so the lock taken above must be released
            // here before rethrowing.
            lock_->unlock();
            throw;
        }
        // The device was removed or replaced while this call waited, so it is let go and the
        // serial number looked up again.
        lock_->unlock();
        lock_ = nullptr;
    }
}

HeldDevice::~HeldDevice() {
    if (lock_) lock_->unlock();
}

ServiceLog& Service::requireLog() {
    ServiceLog* log = state_.log();
    // A missing collaborator raises AttributeError, as reaching a missing attribute of the script
    // object would.
    if (!log) throw AttributeError("the service did not start: it has no logger");
    return *log;
}

LinkService& Service::requireLink() {
    LinkService* link = state_.link();
    if (!link) throw AttributeError("the service has no link service");
    return *link;
}

DeviceMap& Service::requireDevices() {
    DeviceMap* devices = state_.devices();
    if (!devices) throw AttributeError("the service did not start: it has no device map");
    return *devices;
}

RetPtr Service::failure(RetCode code, const std::string& message) {
    // Logging is skipped while no logger exists, so a failure result can still be made before
    // construction finishes.
    if (ServiceLog* log = state_.log()) log->log(LogLevel::ERROR, message);
    return makeRet(code, message);
}

}  // namespace quelvor::frontdesk
