// FwFlash: the firmware update of one LAN device. The object keeps the device's identity and
// the parsed image; its operations read the image (raw ".bin" or container ".tbin"), judge it
// against the device, put the device into its boot loader over the command link, upload the
// image over TFTP and check the device after it has flashed. Results are RetType values; the
// few faults that the callers are meant to see are thrown as core errors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commonkit.h"
#include "fwflash/image_file.h"
#include "linkhub/reply.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::fwflash {

using commonkit::RetPtr;
using commonkit::VER;
using support::List;
using support::Map;
using support::Value;

#define QUELVOR_DFU_TYPE_MEMBERS(X) X(STM_TFTP, 0) X(ARDUINO, 1)
QUELVOR_DECLARE_ENUM(DfuType, int, QUELVOR_DFU_TYPE_MEMBERS)

#define QUELVOR_DFU_HEADER_MEMBERS(X) \
    X(VER, 0)                         \
    X(DEV_TYPE, 1)                    \
    X(FW_VER, 2)                      \
    X(DFU_TYPE, 3)                    \
    X(HW_VER_MIN, 4)                  \
    X(HW_VER_MAX, 5)                  \
    X(LOADER_VER_MIN, 6)              \
    X(LOADER_VER_MAX, 7)              \
    X(REBOOT_TIME, 8)                 \
    X(UPDATE_TIME, 9)                 \
    X(TRANSMIT_TIMEOUT, 10)
QUELVOR_DECLARE_ENUM(DfuHeader, int, QUELVOR_DFU_HEADER_MEMBERS)

// The header key of a field: the member name in lower case.
std::string headerKey(DfuHeader field);
// The text form of a transfer kind: the member name.
std::string dfuTypeText(DfuType kind);

// What setToDFUMode needs of the link service: connect by serial number over the LAN, send a
// text command with a text reply, disconnect.
class DfuLinkService {
public:
    virtual ~DfuLinkService() = default;
    virtual RetPtr connectDevice(const Value& sn, const Value& address) = 0;
    virtual RetPtr sendDevice(const Value& sn, const Value& command) = 0;
    virtual RetPtr disConnDevice(const Value& sn) = 0;
};
using DfuLinkServicePtr = std::shared_ptr<DfuLinkService>;

// The link service of the library (linkhub::LinkHub) behind the interface above.
DfuLinkServicePtr makeLinkHubService();

// The default of the whole upload's time limit, in seconds. The TFTP time-out bounds the wait
// for each block; this bounds the upload as a whole, so a server that answers each block just
// in time cannot hold the update for ever. Ample for the largest image (kImageMaxBytes) over a
// slow link.
inline constexpr double kTftpUploadTimeLimit = 900.0;

// The TFTP upload used by transmit: host, options in order, data, the time-out of each block and
// the time limit of the whole upload (real seconds). Replaceable so that a script-level client
// object can be honoured; throws TftpError for a failed transfer.
struct UploadRequest {
    std::string host;
    std::uint16_t port;
    std::vector<std::pair<std::string, std::string>> options;
    std::string remoteName;
    std::string_view data;
    double timeout;
    double timeLimit = kTftpUploadTimeLimit;
};
void uploadImage(const UploadRequest& request);

// Version replies longer than this are no version (a device that answers with a stream).
inline constexpr std::size_t kMaxVersionReply = 64;
// The firmware version in a reply to the version query: the reply's text when the query was
// answered with a text of 1 to kMaxVersionReply bytes; nothing for a failed, empty, garbled or
// oversized reply.
std::shared_ptr<VER> versionOfReply(const linkhub::Reply& reply);
// The firmware version an image's header names ("fw_ver"), compared with the version a device
// reports after the update; nothing for an image without a header (a raw image) or without the
// entry. header: the header entry of the parsed image map, if any.
std::shared_ptr<VER> imageFwVersion(const std::optional<Value>& header);
// A version by the parts it is compared by ("v" and the numbers joined by dots), for messages
// about two versions that differ (the usual text form leaves out a fourth part 0).
std::string comparedParts(const VER& v);

// urlparse(text) has both a scheme and a network location.
bool isUrl(std::string_view text);

// The entry `key` of a parsed image map (a copy; nothing when it has none).
std::optional<Value> mapEntry(const Value& parsed, const std::string& key);

class FwFlash {
public:
    // dfuDevInfo: the device description map; throws KeyError for a missing required key.
    explicit FwFlash(const Map& dfuDevInfo);

    // Fields (the names under which scripts see them are the class-private ones).
    Value sn_, address_, devtype_;
    bool inDfu_ = false;
    std::shared_ptr<VER> hwVer_, loaderVer_;
    DfuLinkServicePtr commServ_;
    Value imageData_;
    Value binPath_{"fw.bin"};
    Value dfuStruct_{Map{}};

    // Gives the link service to use when none was given (a new LinkHub unless replaced).
    std::function<DfuLinkServicePtr()> linkServiceFactory = makeLinkHubService;
    // The image key setting in force (read for every container); nothing when the setting holds
    // something other than text.
    std::function<std::optional<std::string>()> imageKeyBase;
    // Runs the TFTP upload of transmit (the library's client unless replaced).
    std::function<void(const UploadRequest&)> uploader = uploadImage;
    // The firewall query of transmit.
    std::function<Map(const Value& address)> firewallQuery;
    // The time limit of a whole upload in seconds (the setting in force; the test clock scales
    // it).
    std::function<double()> uploadTimeLimit = [] { return kTftpUploadTimeLimit; };
    // One entry of the kept parsed image map (nothing when it has none). Replaceable, so that a
    // map a script holds is read in place instead of converted whole, image bytes included.
    std::function<std::optional<Value>(const Value& parsed, const std::string& key)> parsedEntry =
        mapEntry;

    RetPtr parseDFUFile(const std::string& imgPath);
    // The header map of the kept image; KeyError when there is none.
    Value& parsedHeader();
    RetPtr checkDFUHeader(const std::string& imagePath);
    // The version before the update (a VER value, the empty text, or none on a failed connect).
    // The reboot wait is asked of rebootTime once the device is connected, and only where the
    // kept image's header gives none: a caller's value is read (a script's number converted)
    // at that point of the steps, so a connection that fails ends the call whatever it holds.
    Value setToDFUMode(const List& cmdList, const std::function<Value()>& rebootTime);
    Value setToDFUMode(const List& cmdList, const Value& rebootTime) {
        return setToDFUMode(cmdList, [&rebootTime] { return rebootTime; });
    }
    // image: the bytes to upload when the caller holds them itself (nothing: the kept image).
    RetPtr transmit(bool checkFirewall, const Value& timeout,
                    std::optional<std::string_view> image = std::nullopt);
    // One upload of a caller's buffer as the request says, within the whole upload's time limit.
    void uploadBuffer(UploadRequest request);
    RetPtr waitAndVerify(const Value& fwVerBefore, std::int64_t waitS);
    RetPtr processDFUInDFUMode(const std::string& imagePath, const Value& fwVerBefore);

private:
    // Checks and reads the image file at path; givenPath is what the caller gave: the same path,
    // or the URL the file was downloaded from (shown without its secrets).
    RetPtr parseFile(const std::string& path, const std::string& givenPath, bool container);
    RetPtr parseContainer(ImageFile& file);
    // The failure result of a version check after the update: the device reports `now`, the
    // image holds `expected`.
    RetPtr versionMismatch(const VER& now, const VER& expected);

public:
    // The header entry of the kept image when it is present and not none.
    std::optional<Value> header() const;

private:
    support::Logger log_{"DFU"};
};

// Python's int() of a header time value; nothing for a value it refuses.
std::optional<std::int64_t> wholeSeconds(const Value& v);

// "%02d%%\r" figures of a wait of `steps` half-second steps, written as the wait proceeds.
void halfSecondProgress(std::int64_t steps);

}  // namespace quelvor::fwflash
