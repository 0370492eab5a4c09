// The device-type registry and the standard interface table.
#include "qrndev/registry.h"

#include <map>
#include <mutex>
#include <set>

#include "qrndev/device.h"
#include "support/errors.h"

namespace quelvor::qrndev {

using qrnpublic::DevInterface;
using enum qrnpublic::QRNDevType;

namespace {

// Pairs one QRNDevType member with the link it is reached by; standardInterface scans these pairs
// in order and returns the first match.
struct StandardInterface {
    qrnpublic::QRNDevType type;
    DevInterface interface;
};

// Every device type and the link it is reached by.
constexpr StandardInterface kStandardInterfaces[] = {
    {DEV_STRELL_LITE_28A, DevInterface::LAN},
    {DEV_STRELL_LITE_28A_NI, DevInterface::LAN},
    {DEV_STRELL_LITE_26A, DevInterface::LAN},
    {DEV_STRELL_LITE_39A, DevInterface::LAN},
    {DEV_STRELL_ONE_28A, DevInterface::LAN},
    {DEV_STRELL_ONE_28A_NI, DevInterface::LAN},
    {DEV_STRELL_ONE_26A, DevInterface::LAN},
    {DEV_STRELL_ONE_39A, DevInterface::LAN},
    {DEV_TAVLO_28A, DevInterface::LAN},
    {DEV_TAVLO_26A, DevInterface::LAN},
    {DEV_TAVLO_39A, DevInterface::LAN},
    {DEV_QUINSEL_CELL, DevInterface::LAN},
    {DEV_QUINSEL_CELL_EVB, DevInterface::LAN},
    {DEV_QUINSEL_CELL_ELITE, DevInterface::LAN},
    {DEV_QUINSEL_CELL_XELT, DevInterface::LAN},
    {DEV_STRELL_DUO, DevInterface::LAN},
    {DEV_UD_00E, DevInterface::LAN},
    {DEV_UD_00F, DevInterface::LAN},
    {DEV_SORVU, DevInterface::LAN},
    {DEV_PIKAR_USB, DevInterface::USB},
    {DEV_RIS, DevInterface::LAN},
    {DEV_RIS_RDTOOL, DevInterface::LAN},
    {DEV_PD_COMPORT, DevInterface::COMPORT},
};

// The map is keyed by the device type number, so iteration runs in increasing type order. Every
// read or write of types happens under mutex.
struct Registry {
    std::mutex mutex;
    std::map<std::int64_t, DeviceType> types;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe, so
// registration may run from any thread or from another static initializer.
Registry& registry() {
    static Registry r;
    return r;
}

// Falls back to the bare number when the enum info has no name for the value, so an error message
// always names both interfaces.
std::string interfaceName(DevInterface i) {
    const char* name = support::infoOf<DevInterface>().memberName(static_cast<int>(i));
    return name ? name : std::to_string(static_cast<int>(i));
}

}  // namespace

// Linear scan of the fixed table. Any number that is not listed, for example a type a family
// invents, gives nullopt.
std::optional<DevInterface> standardInterface(std::int64_t type) {
    for (const StandardInterface& s : kStandardInterfaces)
        if (static_cast<std::int64_t>(s.type) == type) return s.interface;
    return std::nullopt;
}

void registerDeviceType(DeviceType entry) {
    // The interface is settled before the lock is taken, and a throw here leaves the registry
    // untouched. A missing interface takes the table's, which stays empty for an unlisted number.
    // A given interface must equal the table's when the table has one. An unlisted number accepts
    // any interface.
    const std::optional<DevInterface> standard = standardInterface(entry.type);
    if (!entry.interface) {
        entry.interface = standard;
    } else if (standard && *standard != *entry.interface) {
        throw ValueError("device type " + std::to_string(entry.type) + " is reached by " +
                         interfaceName(*standard) + ", not " + interfaceName(*entry.interface));
    }
    // This is declared before the lock_guard, so it is destroyed after the guard releases the
    // mutex. Any entry it replaces, including the state held by its make function and its model
    // record, is therefore freed outside the lock.
    DeviceType replaced;  // released after the lock
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // try_emplace adds a default slot for a new type. For a type already present it leaves the
    // slot as it is and sets added to false, and the old entry is then moved out before the slot
    // is overwritten.
    auto [it, added] = r.types.try_emplace(entry.type);
    if (!added) replaced = std::move(it->second);
    it->second = std::move(entry);
}

bool unregisterDeviceType(std::int64_t type) {
    // Declared before the lock for the same reason as in registerDeviceType: the erased entry is
    // destroyed only after the mutex is released.
    DeviceType removed;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.types.find(type);
    if (it == r.types.end()) return false;
    removed = std::move(it->second);
    r.types.erase(it);
    return true;
}

// Returns a copy, so the caller can use it after the lock is released, and a later replace or
// unregister does not change what the caller holds.
std::optional<DeviceType> findDeviceType(std::int64_t type) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.types.find(type);
    if (it == r.types.end()) return std::nullopt;
    return it->second;
}

std::vector<std::int64_t> registeredDeviceTypes() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::int64_t> types;
    types.reserve(r.types.size());
    for (const auto& entry : r.types) types.push_back(entry.first);
    return types;
}

// A registered entry wins even when its interface is empty. That can only happen for an unlisted
// number, whose table lookup would give nothing anyway.
std::optional<DevInterface> deviceInterface(std::int64_t type) {
    if (auto entry = findDeviceType(type)) return entry->interface;
    return standardInterface(type);
}

std::optional<DevClassInfo> devClassInfo(std::int64_t type) {
    auto entry = findDeviceType(type);
    if (!entry) return std::nullopt;
    return DevClassInfo{entry->module, entry->className};
}

std::vector<std::string> deviceLoggerNames() {
    // "Device" is seeded so the result is never empty. The set sorts the names and merges a class
    // name that several types share.
    std::set<std::string> names{"Device"};
    Registry& r = registry();
    {
        // The inner scope releases the lock before the vector is built from the set.
        std::lock_guard lock(r.mutex);
        for (const auto& [type, entry] : r.types)
            if (!entry.className.empty()) names.insert(entry.className);
    }
    return {names.begin(), names.end()};
}

DevicePtr createDevice(std::int64_t type, DeviceArgs args) {
    // Works on the copy from findDeviceType, so the factory runs without the registry lock and may
    // itself call these functions.
    auto entry = findDeviceType(type);
    if (!entry)
        throw ValueError("No device class registered for device type " + std::to_string(type));
    if (!entry->make)
        throw NotImplementedError("device type " + std::to_string(type) + " (" + entry->module +
                                  "." + entry->className +
                                  ") has no C++ factory: its class exists only in Python");
    // The factory receives the whole copied entry, so it can read its model record and names from
    // it.
    DevicePtr dev = entry->make(*entry, args);
    if (!dev)
        throw RuntimeError("the factory of device type " + std::to_string(type) +
                           " made no device");
    // The second construction phase runs only once a non-null device exists, and only then is the
    // device handed back.
    dev->init();
    return dev;
}

}  // namespace quelvor::qrndev
