// The firmware-update object: image intake, header check, boot-loader entry, TFTP upload and
// the check after flashing.
#include "fwflash/fwflash.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "fwflash/download.h"
#include "fwflash/firewall.h"
#include "fwflash/image_file.h"
#include "fwflash/tftp.h"
#include "linkhub/linkhub.h"
#include "linkhub/tcp_conn.h"
#include "support/clock.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/urls.h"

namespace quelvor::fwflash {

// These registrations supply the member names that headerKey lowercases into header-map keys and
// that dfuTypeText returns.
QUELVOR_DEFINE_ENUM(DfuType, "_DFU_TYPE", "fwflash", Enum, QUELVOR_DFU_TYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(DfuHeader, "_DFU_HEADER", "fwflash", Enum, QUELVOR_DFU_HEADER_MEMBERS)

using commonkit::makeRet;
using qrnpublic::RetCode;
using support::Bytes;
using support::Clock;

namespace {

const std::string kStars71(71, '*');
// The frame is CR LF, 71 stars, CR LF. It is placed before and after the completion and "Done"
// lines.
const std::string kSeparator = "\r\n" + kStars71 + "\r\n";

Value text(const char* s) {
    return Value(std::string(s));
}

// A required constructor entry that is missing throws KeyError with its name, so an incomplete
// info map never yields an object.
const Value& infoEntry(const Map& m, const char* key) {
    const Value* v = m.find(text(key));
    if (!v) throw KeyError(key);
    return *v;
}

Value& requiredKey(Map& m, const std::string& key) {
    Value* v = m.find(Value(key));
    if (!v) throw KeyError(key);
    return *v;
}

// The header map inside a header value (TypeError for anything else, as a subscript would).
Map& asHeaderMap(Value& header) {
    if (!header.isMap()) throw TypeError("'" + header.typeName() + "' object is not subscriptable");
    return header.asMap();
}

// Builds the version from the value's str text, so the number 2 and the text "2" give the same VER
// input.
std::shared_ptr<VER> verOf(const Value& v) {
    return std::make_shared<VER>(support::str(v));
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The path part of a URL (what urlparse gives as .path), for the suffix of a downloaded image.
std::string urlPath(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    std::size_t slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos || rest[slash] != '/') return "";
    rest = rest.substr(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Adapter that hands sn and address to LinkHub as text, always over the LAN interface and asking
// for string responses.
class LinkHubService : public DfuLinkService {
public:
    RetPtr connectDevice(const Value& sn, const Value& address) override {
        return hub_.connectDevice(support::str(sn), support::str(address),
                                  Value(qrnpublic::DevInterface::LAN));
    }
    RetPtr sendDevice(const Value& sn, const Value& command) override {
        return hub_.sendDevice(support::str(sn), command, Value(commonkit::RspType::RSP_STRING));
    }
    RetPtr disConnDevice(const Value& sn) override { return hub_.disConnDevice(support::str(sn)); }

private:
    linkhub::LinkHub hub_;
};

}  // namespace

// Example: a member named HW_VER_MIN becomes the key "hw_ver_min". Every header lookup in this
// file goes through this lowercasing.
std::string headerKey(DfuHeader field) {
    std::string name = support::infoOf<DfuHeader>().memberName(static_cast<std::int64_t>(field));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string dfuTypeText(DfuType kind) {
    return support::infoOf<DfuType>().memberName(static_cast<std::int64_t>(kind));
}

DfuLinkServicePtr makeLinkHubService() {
    return std::make_shared<LinkHubService>();
}

// The time limit is set on the client before the upload starts, so it covers the whole transfer.
void uploadImage(const UploadRequest& r) {
    TftpClient client(r.host, r.port, r.options);
    client.setTimeLimit(r.timeLimit);
    client.upload(r.remoteName, r.data, r.timeout);
}

// A failed reply, or a text that is missing, empty or longer than kMaxVersionReply, yields null.
// waitAndVerify treats null as "no answer yet" and retries.
std::shared_ptr<VER> versionOfReply(const linkhub::Reply& reply) {
    const std::string* text = reply.isOk() ? reply.text() : nullptr;
    if (!text || text->empty() || text->size() > kMaxVersionReply) return nullptr;
    return std::make_shared<VER>(*text);
}

// Example: parts {1, 2, 3} give "v1.2.3". The mismatch message shows the numbers actually
// compared, not the texts as received.
std::string comparedParts(const VER& v) {
    std::string out = "v";
    for (std::size_t i = 0; i < v.ver.size(); ++i) out += (i ? "." : "") + std::to_string(v.ver[i]);
    return out;
}

std::optional<Value> mapEntry(const Value& parsed, const std::string& key) {
    const Value map = parsed.resolved();
    if (!map.isMap()) return std::nullopt;
    const Value* v = map.asMap().find(Value(key));
    if (!v) return std::nullopt;
    return v->resolved();
}

// checkDFUHeader replaces fw_ver with a VER object, and that object is reused here. Any other
// value is parsed from its text. A missing or None entry gives null, meaning no expected version.
std::shared_ptr<VER> imageFwVersion(const std::optional<Value>& h) {
    if (!h || !h->isMap()) return nullptr;
    const Value header = h->resolved();
    const Value* fw = header.asMap().find(Value(headerKey(DfuHeader::FW_VER)));
    if (!fw || fw->isNone()) return nullptr;
    if (fw->isObject())
        if (auto v = std::dynamic_pointer_cast<VER>(fw->asObject())) return v;
    return verOf(*fw);
}

bool isUrl(std::string_view input) {
    // urlsplit's clean-up: leading C0 controls and blanks go, tabs and line breaks anywhere go.
    std::string url;
    std::size_t start = 0;
    while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
    for (char c : input.substr(start))
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
    std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    // The netloc runs from just after the two slashes up to the first '/', '?' or '#', or to the
    // end.
    std::string_view netloc = rest.substr(2, rest.find_first_of("/?#", 2) == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : rest.find_first_of("/?#", 2) - 2);
    bool open = netloc.find('[') != std::string_view::npos;
    bool close = netloc.find(']') != std::string_view::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
    return !netloc.empty();
}

// Bools count as 0 or 1. Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN fails d
// != d, and an infinity fails d - d != 0 because inf - inf is NaN. Texts count only when they
// parse to an integer. Everything else gives nullopt.
std::optional<std::int64_t> wholeSeconds(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.kind() == support::Kind::Int) return v.asInt();
    if (v.isFloat()) {
        double d = v.asFloat();
        if (d != d || d - d != 0) return std::nullopt;
        return support::truncHeld(d);  // beyond 64 bits: a wait no update outlives
    }
    if (v.isText()) {
        auto n = support::pyInt(v.asText());
        if (n && n->kind() == support::Kind::Int) return n->asInt();
    }
    return std::nullopt;
}

// Each figure is printed before its half-second sleep, with a carriage return so it overwrites the
// last one. For steps 3 the figures are 33%, 66% and 100%. "%02d" pads 5 to "05%".
void halfSecondProgress(std::int64_t steps) {
    for (std::int64_t i = 0; i < steps; ++i) {
        // The figure as (step / steps) * 100 cut toward zero, in that order of operations.
        double share = static_cast<double>(i + 1) / static_cast<double>(steps);
        auto figure = static_cast<std::int64_t>(share * 100.0);
        support::consoleWrite(support::percentFormat("%02d%%\r", {Value(figure)}));
        Clock::sleep(0.5);
    }
}

// sn, address, dev_type and in_dfu are required. The two hooks default to the environment key
// setting and the live firewall query, and callers may replace them.
FwFlash::FwFlash(const Map& info)
    : sn_(infoEntry(info, "sn")),
      address_(infoEntry(info, "address")),
      devtype_(infoEntry(info, "dev_type")),
      inDfu_(infoEntry(info, "in_dfu").truthy()),
      imageKeyBase([]() -> std::optional<std::string> { return imageKeyBaseSetting(); }),
      firewallQuery([](const Value&) { return currentFirewall(); }) {
    // A missing or None hw_ver or loader_ver leaves its slot null, and checkDFUHeader then skips
    // that version window.
    for (auto [key, slot] : {std::pair{"hw_ver", &hwVer_}, std::pair{"loader_ver", &loaderVer_}}) {
        const Value* v = info.find(text(key));
        if (v && !v->isNone()) *slot = verOf(*v);
    }
}

// ---- image intake ---------------------------------------------------------------------------

RetPtr FwFlash::parseDFUFile(const std::string& imgPath) {
    // For a URL, the path's suffix decides the kind. For a local name, anything not ending in
    // ".bin" is tried as a container, and parseFile then refuses names ending in neither ".bin"
    // nor ".tbin".
    if (isUrl(imgPath)) {
        log_.info("Downloading file from website");
        // The image travels through a private temporary file that is gone after the check;
        // the kind follows the URL path's suffix, so a container gets its full check.
        bool container = endsWith(urlPath(imgPath), ".tbin");
        // tmp lives until this function returns, so the downloaded file is removed after parseFile
        // has read what it keeps into memory.
        auto tmp = downloadToTemp(imgPath, container ? ".tbin" : ".bin");
        return parseFile(tmp->path(), imgPath, container);
    }
    return parseFile(imgPath, imgPath, !endsWith(imgPath, ".bin"));
}

RetPtr FwFlash::parseFile(const std::string& path, const std::string& givenPath, bool container) {
    namespace fs = std::filesystem;
    // A URL stands in messages and log lines without its user information and query values;
    // so does a path written as one (a scheme and a slash: "http:/user:pw@host/x.bin"), which
    // is no URL to the updater but is one to a reader, and to the HTTP library.
    const bool url = path != givenPath || support::namesUrlScheme(givenPath);
    const std::string shownPath = url ? support::redactUrl(givenPath) : givenPath;
    auto refuse = [&](const std::string& why) {
        std::string msg = "DFU file: " + shownPath + why;
        log_.error(msg);
        return makeRet(RetCode::ERROR_DFU_HEADER, Value(msg));
    };
    std::error_code ec;
    const fs::path onDisk = support::pathFromUtf8(path);
    if (path.empty() || !fs::exists(onDisk, ec)) return refuse(" does not exist");
    // A downloaded file skips this test because its suffix was chosen here.
    if (path == givenPath && !endsWith(path, ".bin") && !endsWith(path, ".tbin"))
        return refuse(" is not a valid image file");
    // The checks of the file's kind and size are made on the file opened, so nothing put at
    // the name meanwhile (a pipe, a device) is read or waited for.
    std::optional<ImageFile> opened;
    try {
        opened.emplace(path);
    } catch (const support::NotRegularFile&) {
        return refuse(" is not a valid file");
    } catch (const OSError& e) {
        // ENOENT means the name vanished after the exists() test, so it is reported as missing
        // rather than unreadable.
        return refuse(e.errnum() == ENOENT ? " does not exist" : " is not readable");
    }
    ImageFile& file = *opened;
    if (file.size() == 0) return refuse(" is empty or invalid");
    // Refused before it is read: an image is held in memory whole for its upload.
    if (file.size() > kImageMaxBytes)
        return refuse(" is too large: " + std::to_string(file.size()) + " bytes, the limit is " +
                      std::to_string(kImageMaxBytes) + " bytes");
    // A container sets neither binPath_ nor imageData_ until both of its digests have matched.
    if (container) return parseContainer(file);

    // One copy of the image, shared by the object and the parsed image map.
    auto image = std::make_shared<ImageBytes>(file.readAll());
    const std::string& data = image->data();
    binPath_ = Value(givenPath);
    imageData_ = Value(image);
    log_.info("image: " + shownPath + " is a pure FW image");
    Map parsed;
    parsed.set(text("image_length"), Value(static_cast<std::int64_t>(data.size())));
    // The MD5 of the whole file is what transmit later announces in the TFTP md5 option.
    parsed.set(text("image_hash"), Value(md5Hex(data)));
    parsed.set(text("image_data"), Value(image));
    return commonkit::okRet(Value(std::move(parsed)));
}

// Steps run in this order: read the head, decode the header, match the device type, derive the
// key, check the header HMAC, then read and check the payload. The payload is read only once the
// header digest has matched.
RetPtr FwFlash::parseContainer(ImageFile& file) {
    ContainerHead head = readContainerHead(file);
    log_.info("header_length = %d", static_cast<std::int64_t>(head.headerLength));
    log_.info("image_length = %d", static_cast<std::int64_t>(head.imageLength));
    log_.info("image_start_addr = %d", static_cast<std::int64_t>(head.imageStartAddr));
    log_.info("header_hash = " + hexText(head.headerHash));
    log_.info("image_hash = " + hexText(head.imageHash));
    const std::string& area = head.headerArea;
    Value header = decodeHeaderArea(area);
    if (log_.isEnabledFor(support::LogLevel::INFO))
        log_.info("header_json = " + support::str(header));

    Value& devTypes = requiredKey(asHeaderMap(header), headerKey(DfuHeader::DEV_TYPE));
    bool listed = false;
    if (devTypes.isList()) {
        // The list is sorted in place before devtypeText derives the key, so the key is built from
        // the sorted order and the stored header keeps that order.
        pySortInPlace(devTypes.asList());
        for (const Value& t : devTypes.asList()) listed = listed || t == devtype_;
    } else {
        listed = devtype_ == devTypes;
    }
    if (!listed) {
        std::string msg = "DFU header device type mismatch: " + support::str(devtype_) + " & " +
                          support::str(devTypes);
        log_.error(msg);
        return makeRet(RetCode::ERROR_DFU_HEADER, Value(msg));
    }
    std::optional<std::string> keyBase = imageKeyBase();
    // A key hook that yields nothing is refused here. checkImageKeyBase then requires exactly 8
    // decimal digits.
    if (!keyBase) throw ValueError("the image key setting must be a text");
    checkImageKeyBase(*keyBase);
    std::string key = containerKey(*keyBase, devtypeText(devTypes, DevTypeDigits::FormatOnly));
    // digestsEqual returns false on any length difference, so a truncated stored digest fails like
    // a wrong one.
    if (!digestsEqual(hmacSha256(key, area), head.headerHash)) {
        log_.error("Header hash mismatch");
        return makeRet(RetCode::ERROR_DFU_HEADER, text("Header hash mismatch"));
    }
    // The payload is read once, into the buffer that is kept when the image is accepted.
    auto image = std::make_shared<ImageBytes>(file.read(head.imageStartAddr, head.imageLength));
    const std::string& payload = image->data();
    if (!digestsEqual(hmacSha256(key, payload), head.imageHash)) {
        log_.error("Image hash mismatch");
        return makeRet(RetCode::ERROR_DFU_HEADER, text("Image hash mismatch"));
    }
    imageData_ = Value(image);
    Map parsed;
    parsed.set(text("header"), std::move(header));
    parsed.set(text("image_length"), Value(static_cast<std::int64_t>(head.imageLength)));
    parsed.set(text("image_hash"), Value(md5Hex(payload)));
    parsed.set(text("image_data"), Value(image));
    return commonkit::okRet(Value(std::move(parsed)));
}

Value& FwFlash::parsedHeader() {
    Map& s = dfuStruct_.asMap();
    return requiredKey(s, "header");
}

// nullopt before any successful parse, and for a raw image, whose parsed map has no header.
std::optional<Value> FwFlash::header() const {
    std::optional<Value> h = parsedEntry(dfuStruct_, "header");
    if (!h || h->isNone()) return std::nullopt;
    return h;
}

// ---- header check ---------------------------------------------------------------------------

RetPtr FwFlash::checkDFUHeader(const std::string& imagePath) {
    // Any Error thrown while parsing or checking, such as a missing header key, becomes
    // ERROR_DFU_HEADER. dfuStruct_ is replaced only when the parse itself succeeded.
    try {
        RetPtr parsed = parseDFUFile(imagePath);
        if (!parsed->ok()) return parsed;
        dfuStruct_ = parsed->RetData;
        Value* h = dfuStruct_.asMap().find(text("header"));
        if (!h || h->isNone()) {
            log_.info("DFU header not found in the image(.bin)");
            return makeRet();
        }
        Map& header = asHeaderMap(*h);
        Value& ver = requiredKey(header, headerKey(DfuHeader::VER));
        auto headerVer = verOf(ver);
        // ver and fw_ver are swapped for VER objects inside the stored header, so later readers
        // get the parsed versions without parsing again.
        ver = Value(headerVer);
        log_.info("Header version: " + headerVer->toText());
        Value& fwVer = requiredKey(header, headerKey(DfuHeader::FW_VER));
        fwVer = Value(verOf(fwVer));

        struct Window {
            const std::shared_ptr<VER>& device;
            DfuHeader min, max;
            const char* what;
        };
        for (const Window& w :
             {Window{hwVer_, DfuHeader::HW_VER_MIN, DfuHeader::HW_VER_MAX, "HW"},
              Window{loaderVer_, DfuHeader::LOADER_VER_MIN, DfuHeader::LOADER_VER_MAX, "Loader"}}) {
            // A device whose version is unknown is not checked against that window.
            if (!w.device) continue;
            auto mismatch = [&](const char* op, const Value& bound) {
                std::string msg = std::string("DFU header ") + w.what +
                                  " version mismatch: " + w.device->toText() + op +
                                  support::str(bound);
                log_.error(msg);
                return makeRet(RetCode::ERROR_DFU_HEADER, Value(msg));
            };
            const Value& lo = requiredKey(header, headerKey(w.min));
            // The lower bound must be present. A None upper bound means there is no maximum, but
            // the key must still exist or KeyError ends the check.
            if (*w.device < *verOf(lo)) return mismatch(" < ", lo);
            const Value& hi = requiredKey(header, headerKey(w.max));
            if (!hi.isNone() && *w.device > *verOf(hi)) return mismatch(" > ", hi);
        }
        return makeRet();
    } catch (const Error& e) {
        log_.exception(support::LogException::from(e), "DFU header check failed");
        return makeRet(RetCode::ERROR_DFU_HEADER, text("DFU header check failed"));
    }
}

// ---- boot-loader entry ------------------------------------------------------------------------

namespace {

// The seconds of the reboot wait, refused as time.sleep refuses them: no number
// (TypeError), or a length the clock cannot sleep (negative, NaN: ValueError; infinite, beyond
// 64-bit nanoseconds: OverflowError).
double rebootSeconds(const Value& wait) {
    if (!(wait.isInteger() || wait.isFloat() || wait.isBool()))
        throw TypeError("'" + wait.typeName() + "' object cannot be interpreted as an integer");
    const double seconds = wait.asFloat();
    Clock::requireSleepable(seconds);
    return seconds;
}

}  // namespace

// Returns None when the connection fails, an empty text when no command queries the version, and
// otherwise the VER from the last query reply. A reboot_time in the header takes precedence, and
// then the rebootTime callback is never called.
Value FwFlash::setToDFUMode(const List& cmdList, const std::function<Value()>& rebootTime) {
    Value version{std::string()};
    if (!commServ_) {
        log_.warning("LinkHub is not initialized, initialize it first");
        commServ_ = linkServiceFactory();
    }
    RetPtr connected = commServ_->connectDevice(sn_, address_);
    if (!connected || !connected->ok()) {
        log_.info("Device connect failed");
        return Value();
    }
    // The reboot time (the image header's where it gives one) is read and checked before the
    // first command: a device told to reboot must not be left to a call that then fails on its
    // wait, and that a script may try again. A wait that cannot be slept closes the link again
    // and reaches the caller, nothing sent.
    std::optional<Value> headerTime;
    Value wait;
    double waitSeconds = 0;
    try {
        if (auto h = header(); h && h->isMap()) {
            const Value* t = h->asMap().find(Value(headerKey(DfuHeader::REBOOT_TIME)));
            if (t && !t->isNone()) headerTime = *t;
        }
        wait = headerTime ? *headerTime : rebootTime();
        waitSeconds = rebootSeconds(wait);
    } catch (...) {
        commServ_->disConnDevice(sn_);
        throw;  // the refusal itself, or what a script's reading raised
    }
    log_.info("Device into DFU mode");
    for (const Value& cmd : cmdList) {
        RetPtr r = commServ_->sendDevice(sn_, cmd);
        if (!cmd.isText())
            throw TypeError("argument of type '" + cmd.typeName() + "' is not iterable");
        // A null reply gives the version of None's text, so the log still shows what was read.
        if (cmd.asText().find("QUERY_FW_VERSION") != std::string::npos) {
            auto v = verOf(r ? r->RetData : Value());
            log_.info("FW version before upgrade: " + v->toText());
            version = Value(v);
        }
    }
    // The link is closed before the reboot wait, so it is not held while the device restarts.
    commServ_->disConnDevice(sn_);
    if (headerTime) log_.info("Update reboot time to " + support::str(wait) + "s");
    Clock::sleep(waitSeconds);
    return version;
}

// ---- TFTP upload ------------------------------------------------------------------------------

RetPtr FwFlash::transmit(bool checkFirewall, const Value& timeoutArg,
                         std::optional<std::string_view> imageView) {
    // A missing length or digest stays None and is refused below with a ValueError, which the
    // outer handler turns into ERROR_DFU_TRANSMIT.
    const Value length = parsedEntry(dfuStruct_, "image_length").value_or(Value());
    const Value digest = parsedEntry(dfuStruct_, "image_hash").value_or(Value());
    try {
        Map firewall;
        // The firewall is queried before the upload so its answer is at hand for the failure
        // message. An error from the query reaches the outer handler.
        if (checkFirewall) firewall = firewallQuery(address_);
        try {
            // The kept image is uploaded where it lies; only an image a script put there in
            // another form is converted first.
            Value converted;
            std::optional<std::string_view> image =
                imageView ? imageView : imageBytesView(imageData_);
            if (!image) {
                converted = imageData_.resolved();
                image = imageBytesView(converted);
            }
            if (!image || length.isNone() || digest.isNone())
                throw ValueError("no parsed image to transmit");
            UploadRequest req;
            req.host = support::str(address_);
            req.port = kTftpPort;
            // blksize is fixed at 512. tsize and md5 come from the parsed image, so the device can
            // check the length and MD5 it receives against them.
            req.options = {
                {"blksize", "512"}, {"tsize", support::str(length)}, {"md5", support::str(digest)}};
            req.remoteName = "hello.txt";
            req.data = *image;
            Value timeout = timeoutArg;
            // A transmit_timeout in a non-empty header overrides the argument.
            if (auto h = header(); h && h->isMap() && !h->asMap().empty()) {
                const Value* t = h->asMap().find(Value(headerKey(DfuHeader::TRANSMIT_TIMEOUT)));
                if (t && !t->isNone()) {
                    log_.info("Update transmission timeout to " + support::str(*t) + "s");
                    timeout = *t;
                }
            }
            log_.info("TFTP transmission start with timeout: %.1fs", timeout);
            req.timeout = timeout.asFloat();
            req.timeLimit = Clock::scaled(uploadTimeLimit());
            uploader(req);
        } catch (const TftpError&) {
            std::string msg = "\r\n" + std::string(45, '*') + "\r\nTFTP exception occurs! ";
            if (checkFirewall) {
                bool active = false;
                // Any truthy entry counts: "private" or "public" on Windows, "firewall" elsewhere.
                for (const auto& item : firewall.items) active = active || item.value.truthy();
                msg += "Please check your firewall or network. ";
                msg += active ? "Detected firewall activated, " : "";
            } else {
                msg += "Please check your firewall or network";
            }
            msg += "\r\nReboot device and retry again\r\n" + std::string(45, '*') + "\r\n";
            log_.error(support::LogLines::ownText(msg));
            return makeRet(RetCode::ERROR_DFU_TRANSMIT, Value(msg));
        }
        log_.info(support::LogLines::ownText(
            kSeparator + "TFTP transmission completed ! Waiting for device flashing and reboot..." +
            kSeparator));
        return makeRet();
    } catch (const Error& e) {
        log_.exception(support::LogException::from(e), "DFU transmission exception");
        return makeRet(RetCode::ERROR_DFU_TRANSMIT, text("DFU transmission failed"));
    }
}

// The time limit is always overwritten here, whatever the request carried.
void FwFlash::uploadBuffer(UploadRequest request) {
    request.timeLimit = Clock::scaled(uploadTimeLimit());
    uploader(request);
}

// ---- after the upload -------------------------------------------------------------------------

RetPtr FwFlash::waitAndVerify(const Value& fwVerBefore, std::int64_t waitS) {
    if (auto h = header(); h && h->isMap()) {
        const Value* t = h->asMap().find(Value(headerKey(DfuHeader::UPDATE_TIME)));
        if (t && !t->isNone()) {
            // A whole-number update_time in the header replaces waitS, even 0 or a negative value,
            // which then skips the progress display.
            if (auto s = wholeSeconds(*t)) {
                waitS = *s;
            } else {
                // A value that is no whole number must not end an update whose upload has
                // already succeeded: the argument's wait applies.
                log_.warning("Invalid update_time " + support::repr(*t) +
                             " in the image header, waiting " + std::to_string(waitS) + "s");
            }
        }
    }
    log_.info("[DFU] Waiting " + std::to_string(waitS) + "s for device to flash and reboot...");
    // Two half-second steps per second, so waitS 12 gives 24 steps, about 12 s. The doubling is
    // capped at INT64_MAX so it cannot overflow.
    if (waitS > 0) halfSecondProgress(waitS < INT64_MAX / 2 ? 2 * waitS : INT64_MAX);

    // An image that names its firmware version must come back as that version; a raw image
    // names none, and any version the device reports will do.
    const std::shared_ptr<VER> expected = imageFwVersion(header());
    linkhub::TcpConn conn(support::str(address_));
    // Closes the connection on every return from here on, including the early mismatch return.
    struct Closer {
        linkhub::TcpConn& c;
        ~Closer() { c.closeConnection(); }
    } closer{conn};
    // Three tries, with a 2 s pause after each failed one, including the last. A device that never
    // answers costs at least 6 s plus the connection attempts.
    for (int tries = 3; tries > 0; --tries) {
        if (conn.initConnection()) {
            linkhub::Reply r =
                conn.exchange("QUERY_FW_VERSION \r\n", commonkit::RspType::RSP_STRING,
                              linkhub::Pause(linkhub::kDefaultPause));
            if (std::shared_ptr<VER> v = versionOfReply(r)) {
                // A wrong version returns at once without retrying. A reachable device reporting
                // another version will not change on a second query.
                if (expected && !(*v == *expected)) return versionMismatch(*v, *expected);
                // The versions are texts of the caller's and the device's: only the frame's
                // line breaks are the log's own.
                support::LogLines done = support::LogLines::ownText(kSeparator);
                done << "[DFU] Done! FW ver: " + support::str(fwVerBefore) + " -> " + v->toText()
                     << support::LogLines::ownText(kSeparator);
                log_.info(done);
                return commonkit::okRet(Value(v));
            }
        }
        Clock::sleep(2);
    }
    const char* msg = "[DFU] Post DFU verification failed, could not reconnect to device";
    log_.error(msg);
    return makeRet(RetCode::ERROR, text(msg));
}

RetPtr FwFlash::versionMismatch(const VER& now, const VER& expected) {
    std::string msg = "[DFU] Post DFU verification failed, the device reports FW ver " +
                      comparedParts(now) + ", the image holds FW ver " + comparedParts(expected);
    log_.error(msg);
    return makeRet(RetCode::ERROR, Value(msg));
}

// Runs the header check, then the upload with the firewall check and a default timeout of 14 s,
// then verification with a default wait of 12 s. Each step runs only if the one before succeeded,
// and the first failure's result is returned as is.
RetPtr FwFlash::processDFUInDFUMode(const std::string& imagePath, const Value& fwVerBefore) {
    if (!inDfu_) {
        log_.error("[DFU] Device is not in DFU mode");
        return makeRet(RetCode::ERROR, text("[DFU] Device is not in DFU mode"));
    }
    RetPtr r = checkDFUHeader(imagePath);
    if (!r->ok()) {
        log_.error("[DFU] Invalid DFU image header -> quit");
        return r;
    }
    log_.info("[DFU] Device already in DFU mode, transmitting image directly...");
    r = transmit(true, Value(14));
    if (!r->ok()) {
        log_.error("[DFU] DFU transmission failed -> quit");
        return r;
    }
    return waitAndVerify(fwVerBefore, 12);
}

}  // namespace quelvor::fwflash
