// The device-type registry: for each device type, how C++ makes a device of it, the interface it
// is reached by, its model record, and the Python module and class that scripts see. A family
// registers its types from its own function (arraycard::registerBoxVariants, say), and
// qrndev::registerAllDeviceFamilies (qrndev/families.h) calls every family's; the service takes
// a type's interface and class from here, and a C++ program creates a device from its type
// without Python:
//
//     qrndev::registerAllDeviceFamilies();
//     qrndev::DevicePtr dev = qrndev::createDevice(type, {sn, address, link});
//
// The interface of every QRNDevType member is also written down as data (standardInterface), so
// the service knows how to reach a device whose family is not built yet; a registration of a
// member agrees with that table (it may leave the interface out and take the table's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QRNPublic.h"

namespace quelvor::linkhub {
class CommandLink;
}

namespace quelvor::qrndev {

class Device;
using DevicePtr = std::shared_ptr<Device>;

// A family's model record (board count, band, command set, ...), held without the registry
// knowing its type; the family reads it back with as<Record>().
class ModelRecord {
public:
    ModelRecord() = default;
    template <class R>
    explicit ModelRecord(std::shared_ptr<const R> record)
        : record_(std::move(record)), type_(typeid(R)) {}
    // A record that lives as long as the program (an entry of a family's static table).
    template <class R>
    static ModelRecord lasting(const R& record) {
        return ModelRecord(std::shared_ptr<const R>(std::shared_ptr<const R>(), &record));
    }
    // The record when it is an R, else null.
    template <class R>
    const R* as() const {
        return record_ && type_ == std::type_index(typeid(R)) ? static_cast<const R*>(record_.get())
                                                              : nullptr;
    }
    // The same, sharing the record's ownership (for a device that keeps its record).
    template <class R>
    std::shared_ptr<const R> share() const {
        const R* r = as<R>();
        return r ? std::shared_ptr<const R>(record_, r) : nullptr;
    }
    explicit operator bool() const { return record_ != nullptr; }

private:
    std::shared_ptr<const void> record_;
    std::type_index type_{typeid(void)};
};

// What a device is created with besides its type: the service's other constructor values.
struct DeviceArgs {
    std::string sn;
    std::string address;
    std::shared_ptr<linkhub::CommandLink> connection;
};

struct DeviceType;
// Makes the device object of a registered type (createDevice runs its second construction
// phase afterwards).
using DeviceMaker = std::function<DevicePtr(const DeviceType& type, const DeviceArgs& args)>;

struct DeviceType {
    std::int64_t type = 0;
    // How the device is reached; left out, the standard table's (none for a number that is no
    // QRNDevType member: the service then refuses to connect it).
    std::optional<qrnpublic::DevInterface> interface;
    ModelRecord model;
    std::string module;     // the Python module scripts import the class from
    std::string className;  // the class's name in that module
    DeviceMaker make;       // empty for a class that exists only in Python
};

// The interface a QRNDevType member is reached by (the serial-port power detector on COMPORT,
// the USB converter module on USB, every other type on LAN); nothing for another number.
std::optional<qrnpublic::DevInterface> standardInterface(std::int64_t type);

// Registers a device type; a later registration of the same type replaces the earlier one.
// Throws ValueError when the interface given for a QRNDevType member disagrees with the
// standard table.
void registerDeviceType(DeviceType entry);
bool unregisterDeviceType(std::int64_t type);
std::optional<DeviceType> findDeviceType(std::int64_t type);
// The types registered now, in increasing order.
std::vector<std::int64_t> registeredDeviceTypes();

// The interface of a type: its registration's, else the standard table's.
std::optional<qrnpublic::DevInterface> deviceInterface(std::int64_t type);

// Creates a device of a registered type and runs its second construction phase. Throws
// ValueError when no class is registered for the type, NotImplementedError when its class
// exists only in Python (no C++ factory).
DevicePtr createDevice(std::int64_t type, DeviceArgs args);

// The Python side of a registration: the module and class name scripts see.
struct DevClassInfo {
    std::string module;
    std::string className;
};
std::optional<DevClassInfo> devClassInfo(std::int64_t type);

// The names device objects log under, sorted: a device's logger is named after its class, so
// each registered class's name, and "Device", the base's own name before its class is known.
std::vector<std::string> deviceLoggerNames();

}  // namespace quelvor::qrndev
