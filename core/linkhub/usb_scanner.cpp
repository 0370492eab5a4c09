/*
 * Lists the converter modules attached through the USB-to-SPI bridge and returns them as scan
 * records. scan loads the bridge library, asks it for its device list and reads each entry's
 * details. Entries whose trimmed description equals kModelDescription become
 * "serial,location,type" records in the scanner's queue, and the result carries that queue as its
 * data. A missing library and other bridge errors become error results rather than escaping as
 * exceptions.
 */
#include "linkhub/usb_scanner.h"

#include <string>

#include "io/spi_bridge.h"
#include "support/blocking.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using namespace io;

using qrnpublic::RetCode;

namespace {

const char* const kLibraryMissing =
    "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"
    "Please install the FT4222 library package to scan USB devices, then re-plug the device; "
    "or leave the USB interface out of the scan.";

// text with every occurrence of what removed.
std::string removeAll(std::string text, std::string_view what) {
    // Each search resumes at the position where the last match was erased.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
    return text;
}

}  // namespace

UsbScanner::UsbScanner() = default;

commonkit::RetPtr UsbScanner::scan(const support::Value&) {
    // The queue is emptied first, so the result holds only this scan's records.
    clearQueue();
    logger_.info("Scan USB");
    auto ret = commonkit::makeRet();
    try {
        std::shared_ptr<spi::BridgeLibrary> lib;
        std::uint32_t count = 0;
        {
            support::BlockingRegion region;
            lib = spi::BridgeLibrary::load();
        }
        logger_.debug("Importing: %s", lib->text());
        {
            support::BlockingRegion region;
            count = lib->createDeviceInfoList();
        }
        logger_.info("Scanned %d USB devices", count);
        for (std::uint32_t i = 0; i < count; ++i) {
            spi::BridgeDeviceInfo info;
            {
                support::BlockingRegion region;
                info = lib->getDeviceInfoDetail(i, false);
            }
            std::string description = support::pyStrip(support::checkedUtf8(info.description));
            std::string sn = "Unknown";
            // With description "Pikar-4410", removing the family leaves "-4410". Serial "A7"
            // therefore gives the key "A7-4410" and the record "A7-4410,<location>,23"; other
            // devices are only logged, as "Unknown".
            if (description == kModelDescription) {
                sn = support::pyStrip(support::checkedUtf8(info.serial)) +
                     removeAll(description, kModelFamily);
                appendRecord(sn + "," + std::to_string(info.location) + "," + kDeviceType);
            }
            logger_.info("Device Info: %s -> %s", info.text(), sn);
        }
    } catch (const spi::BridgeNotFound& e) {
        ret->RetCode = RetCode::ERROR_METHOD_NOT_FOUND;
        ret->RetMsg = kLibraryMissing;
        logger_.exception(support::LogException::from(e),
                          support::LogLines::ownText(kLibraryMissing));
    } catch (const Error& e) {
        ret->RetCode = RetCode::ERROR_USB;
        ret->RetMsg = "USB scan exception";
        logger_.exception(support::LogException::from(e), "USB scan exception");
    }
    // Set after both handlers, so a failed scan still returns the records appended before the
    // failure.
    ret->RetData = queueValue();
    return ret;
}

}  // namespace quelvor::linkhub
