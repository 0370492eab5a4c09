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

std::vector<std::string_view> splitComma(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
}

std::int64_t typeField(std::string_view field) {
    std::string stripped = support::pyStrip(field);
    auto v = support::pyInt(stripped);
    if (!v || !v->isInteger() || !(v->kind() == support::Kind::Int))
        throw ValueError("invalid literal for int() with base 10: " + support::strRepr(stripped));
    return v->asInt();
}

}  // namespace

ScanRecord parseScanRecord(std::string_view record) {
    std::vector<std::string_view> fields = splitComma(record);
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
