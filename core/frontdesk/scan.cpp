// Scan-record parsing and the interface of a device type.
#include "frontdesk/scan.h"

#include <vector>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::frontdesk {

using qrnpublic::DevInterface;
using qrnpublic::QRNDevType;

std::string ScanRecord::normalised() const {
    std::string out = sn + "," + address + "," + std::to_string(devType);
    if (dfu) out += ",DFU";
    return out;
}

namespace {

std::int64_t typeField(std::string_view field) {
    std::string stripped = support::pyStrip(field);
    auto v = support::pyInt(stripped);
    if (!v || !v->isInteger() || !(v->kind() == support::Kind::Int))
        throw ValueError("invalid literal for int() with base 10: " + support::strRepr(stripped));
    return v->asInt();
}

}  // namespace

ScanRecord parseScanRecord(std::string_view record) {
    std::vector<std::string> fields = support::pySplit(record, ',');
    if (fields.size() < 2) throw IndexError("list index out of range");
    ScanRecord r;
    r.sn = support::pyStrip(fields[0]);
    r.address = support::pyStrip(fields[1]);
    if (fields.size() == 3) {
        r.devType = typeField(fields[2]);
    } else if (fields.size() == 4) {
        r.devType = typeField(fields[2]);
        r.dfu = support::pyStrip(fields[3]) == "DFU";
    }
    return r;
}

std::optional<DevInterface> interfaceForDevType(std::int64_t devType) {
    if (devType == static_cast<std::int64_t>(QRNDevType::DEV_PD_COMPORT))
        return DevInterface::COMPORT;
    if (devType == static_cast<std::int64_t>(QRNDevType::DEV_PIKAR_USB)) return DevInterface::USB;
    if (support::infoOf<QRNDevType>().hasValue(devType)) return DevInterface::LAN;
    return std::nullopt;
}

bool neverInBootLoader(std::int64_t devType) {
    return devType == static_cast<std::int64_t>(QRNDevType::DEV_PD_COMPORT);
}

}  // namespace quelvor::frontdesk
