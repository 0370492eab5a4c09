// Every device family registered for its device types in one call, so that a C++ program (and
// the Python extension) can create a device of any type without knowing the families:
//
//     qrndev::registerAllDeviceFamilies();
//     qrndev::DevicePtr dev = qrndev::createDevice(type, {sn, address, link});
#pragma once

namespace quelvor::qrndev {

// Registers the device types of every family (beamformer boxes, multi-panel cells, the
// dual-polarisation box, the converters, the surface controller, the power detector). Safe to
// call from several threads and more than once: each call leaves every family's own entries in
// the registry, putting back one that was replaced or removed since.
void registerAllDeviceFamilies();

}  // namespace quelvor::qrndev
