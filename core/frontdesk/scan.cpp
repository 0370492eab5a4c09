// Scan-record parsing and the scan information.
#include "frontdesk/scan.h"

#include <vector>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::frontdesk {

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
    // Anything that does not parse to a plain Int (rejected text, a non-integer or another kind of
    // number) raises ValueError with Python's int() message and the repr of the stripped text.
    if (!v || !v->isInteger() || !(v->kind() == support::Kind::Int))
        throw ValueError("invalid literal for int() with base 10: " + support::strRepr(stripped));
    return v->asInt();
}

}  // namespace

ScanRecord parseScanRecord(std::string_view record) {
    std::vector<std::string> fields = support::pySplit(record, ',');
    // A record without a comma splits into one field, so reading the address fails as Python's
    // list indexing would.
    if (fields.size() < 2) throw IndexError("list index out of range");
    ScanRecord r;
    r.sn = support::pyStrip(fields[0]);
    r.address = support::pyStrip(fields[1]);
    // Only 3 or 4 fields carry a type; with 2 or 5 and more, devType stays 0 and dfu stays false.
    if (fields.size() == 3) {
        r.devType = typeField(fields[2]);
    } else if (fields.size() == 4) {
        r.devType = typeField(fields[2]);
        r.dfu = support::pyStrip(fields[3]) == "DFU";
    }
    return r;
}

bool neverInBootLoader(std::int64_t devType) {
    return devType == static_cast<std::int64_t>(QRNDevType::DEV_PD_COMPORT);
}

support::Value scanEntry(const ScanRecord& r) {
    // The order matters: bootLoaderFlag reads the flag as item 2 of this tuple.
    return support::Value(support::Tuple{
        {support::Value(r.address), support::Value(r.devType), support::Value(r.dfu)}});
}

namespace {

// The boot-loader flag of an entry: its third item, as a Python index reads it.
bool bootLoaderFlag(const support::Value& entry) {
    const std::vector<support::Value>* items = entry.sequence();
    // An entry that is not a sequence, or has fewer than three items, raises as Python indexing
    // does, and the error leaves filterScanInfo.
    if (!items) throw TypeError("'" + entry.typeName() + "' object is not subscriptable");
    if (items->size() < 3) throw IndexError(entry.typeName() + " index out of range");
    return (*items)[2].truthy();
}

}  // namespace

void refuseScanInfo(const support::Value& info) {
    throw TypeError("the scan information is a dict, not " + info.typeName());
}

support::Map filterScanInfo(support::Map info, std::optional<qrnpublic::ScanFilter> filter) {
    using qrnpublic::ScanFilter;
    if (filter == ScanFilter::NONE) return {};
    // No filter compares unequal to every member, so it passes here and returns the map unchanged,
    // as ALL does.
    if (filter != ScanFilter::NORMAL && filter != ScanFilter::DFU) return info;
    const bool keepDfu = filter == ScanFilter::DFU;
    support::Map kept;
    // The items are moved out of the by-value copy; the kept ones stay in their original order.
    for (support::MapItem& item : info.items)
        if (bootLoaderFlag(item.value) == keepDfu) kept.items.push_back(std::move(item));
    return kept;
}

}  // namespace quelvor::frontdesk
