// USB discovery: converter modules attached through the USB-to-SPI bridge, found in the bridge
// library's device list by their model description.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "linkhub/scanner.h"

namespace quelvor::linkhub {

class UsbScanner : public DevScanner {
public:
    UsbScanner();

    // Walks the bridge library's device list; the argument is ignored (Python: scan() without
    // arguments). The library is loaded afresh at every scan.
    commonkit::RetPtr scan(const support::Value& scanMode) override;
    commonkit::RetPtr scan() { return scan(support::Value()); }

    std::string typeName() const override { return "_USBScanner"; }

    // The description a converter module's bridge reports, and what its records end in.
    static constexpr const char* kModelDescription = "Pikar-4410";
    static constexpr const char* kModelFamily = "Pikar";
    static constexpr const char* kDeviceType = "23";
};

}  // namespace quelvor::linkhub
