// Scanning and the scan information.
#include "frontdesk/scan.h"
#include "frontdesk/service.h"
#include "support/map_index.h"

namespace quelvor::frontdesk {

using commonkit::okRet;
using qrnpublic::RetCode;

namespace {

struct ParsedScan {
    Map info;
    // Each record's entry is found in constant time, so the map of n records takes time in step
    // with n (a scan may give thousands).
    support::MapIndex index;
    std::vector<ScanRecord> records;
};

ParsedScan parseRecords(RecordList& list, ServiceLog& log) {
    ParsedScan out;
    const List copy = list.take();
    const bool debug = log.isEnabledFor(LogLevel::DEBUG);
    for (const Value& record : copy) {
        if (!record.isText())
            throw AttributeError("'" + record.typeName() + "' object has no attribute 'split'");
        ScanRecord r = parseScanRecord(record.asText());
        list.append(r.normalised());
        // A later record of the same serial number replaces the entry; both stay in the list.
        out.index.set(out.info, Value(r.sn), scanEntry(r));
        if (debug) {
            const Value tag("_parseScanedResult");
            log.log(LogLevel::DEBUG, "[%s] SN          : %s", {tag, Value(r.sn)});
            log.log(LogLevel::DEBUG, "[%s] ADDRESS     : %s", {tag, Value(r.address)});
            log.log(LogLevel::DEBUG, "[%s] DEVICE_TYPE : %s", {tag, Value(r.devType)});
            log.log(LogLevel::DEBUG, "[%s] DFU_STATUS  : %s",
                    {tag, Value(r.dfu ? "True" : "False")});
        }
        out.records.push_back(std::move(r));
    }
    return out;
}

}  // namespace

Value Service::parseScanned(RecordList& records) {
    return Value(parseRecords(records, requireLog()).info);
}

ScanResultPtr Service::scanDevices(const ScanRequest& request) {
    DeviceMap& devices = requireDevices();
    // Every device goes before a scan, except, in a web scan, those the caller keeps.
    for (const Value& sn : devices.serialNumbers()) {
        if (request.callback && request.keep(sn)) continue;
        deInitDevAsCalled(sn);
    }
    const Value interface = request.interface();
    const Value mode(commonkit::ScanMode::SCAN_NORMAL);
    ScanResultPtr result = request.callback ? request.callback->scan(mode, interface)
                                            : requireLink().scan(mode, interface);
    ServiceLog& log = requireLog();
    if (!result->ok()) {
        // A failed scan that found nothing leaves the scan information as it was.
        if (!result->hasRecords()) return result;
        log.log(LogLevel::WARNING,
                "There is some errors while scanning but still found devices in another "
                "interface");
    }
    ParsedScan parsed = parseRecords(result->records(), log);
    // A device type that never runs a boot loader is never reported in one, whatever its
    // identification reply holds.
    for (const ScanRecord& r : parsed.records)
        if (neverInBootLoader(r.devType))
            parsed.index.set(parsed.info, Value(r.sn),
                             scanEntry(ScanRecord{r.sn, r.address, r.devType, false}));
    state_.set(Field::ScanInfo, Value(std::move(parsed.info)));
    return result;
}

RetPtr Service::getScanInfo(const Value& sn, std::optional<qrnpublic::ScanFilter> filter) {
    Map work;
    if (!sn.isNone()) {
        // One entry looked up, not the whole map read.
        std::optional<Value> entry = state_.scanInfoEntry(sn);
        if (!entry)
            return failure(RetCode::ERROR_SCAN,
                           "CAN NOT find key:'" + textOf(sn) + "' from scan result");
        work.set(sn, std::move(*entry));
    } else {
        Value all = state_.get(Field::ScanInfo);
        if (!all.isMap()) refuseScanInfo(all);
        work = std::move(all.asMap());
    }
    return okRet(Value(filterScanInfo(std::move(work), filter)));
}

}  // namespace quelvor::frontdesk
