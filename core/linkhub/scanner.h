// The scanner contract: one scanner per device interface finds the devices that answer on it
// and reports each as a scan record ("SN,address,dev_type", ",DFU" added in boot-loader mode).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commonkit.h"
#include "support/logging.h"

namespace quelvor::linkhub {

class DevScanner : public support::Object {
public:
    DevScanner() : logger_("Comm") {}

    // Scans and gives a result whose data is the record list. scanMode matters to the LAN
    // scanner only; the others are called with none.
    virtual commonkit::RetPtr scan(const support::Value& scanMode) = 0;

    // The records of the latest scan (_recv_queue).
    virtual std::vector<std::string> recvQueue() const {
        std::lock_guard lock(queueMutex_);
        return recvQueue_;
    }

    // Replaces the records (a script seeding what getDeviceInterface finds).
    void setRecvQueue(std::vector<std::string> records) {
        std::lock_guard lock(queueMutex_);
        recvQueue_ = std::move(records);
    }

    support::Logger logger_;

protected:
    void clearQueue() {
        std::lock_guard lock(queueMutex_);
        recvQueue_.clear();
    }
    void appendRecord(std::string record) {
        std::lock_guard lock(queueMutex_);
        recvQueue_.push_back(std::move(record));
    }
    // The result data of a scan: a copy of the record list.
    support::Value queueValue() const {
        support::List l;
        for (auto& r : recvQueue()) l.emplace_back(r);
        return support::Value(std::move(l));
    }

    mutable std::mutex queueMutex_;
    std::vector<std::string> recvQueue_;
};

using DevScannerPtr = std::shared_ptr<DevScanner>;

}  // namespace quelvor::linkhub
