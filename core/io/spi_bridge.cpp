/*
 * Loads the SPI bridge adapter library at run time, binds its C functions into one table and wraps
 * them as a library object (device listing, device details, opening by serial number) and an
 * opened device (SPI master setup, transfers, close). BridgeLibrary::load must come first: it
 * opens the library, binds every function and checks the ABI version before any other call. The
 * table is held by shared pointer by the library object and by each device opened from it, so it
 * lives as long as any of them. A nonzero return code from any call becomes a BridgeError carrying
 * the adapter's last error text.
 */
#include "io/spi_bridge.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "io/dynamic_library.h"
#include "support/platform.h"
#include "support/pytext.h"

namespace quelvor::io::spi {

// ---- the bound adapter --------------------------------------------------------------------------

struct BridgeFunctions {
    // Owns the loaded library whose symbols the function pointers below point into.
    std::unique_ptr<DynamicLibrary> library;
    decltype(&qvb_abi_version) abiVersion = nullptr;
    decltype(&qvb_create_device_info_list) createDeviceInfoList = nullptr;
    decltype(&qvb_get_device_info_detail) getDeviceInfoDetail = nullptr;
    decltype(&qvb_open_by_serial) openBySerial = nullptr;
    decltype(&qvb_spi_master_init) spiMasterInit = nullptr;
    decltype(&qvb_spi_single_read_write) spiSingleReadWrite = nullptr;
    decltype(&qvb_close) close = nullptr;
    decltype(&qvb_last_error) lastError = nullptr;

    // The failure of a call, with the adapter's text for it.
    [[noreturn]] void fail(const std::string& call, int code) const {
        // Asked right after the failing call; a null or empty text is replaced so the message
        // always has one.
        const char* text = lastError();
        throw BridgeError(
            fmt::format("{} failed ({}): {}", call, code, text && *text ? text : "no error text"));
    }
};

namespace {

// Casts the symbol to the slot's exact function pointer type; a null symbol means the adapter
// lacks the function, and the error names both the library path and the function.
template <class Fn>
void bind(const BridgeFunctions& fns, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(fns.library->symbol(name));
    if (!slot) throw BridgeError(fns.library->path() + ": the adapter lacks the function " + name);
}

}  // namespace

const char* libraryFileName() {
#if defined(_WIN32)
    return "quelvor_ft4222.dll";
#elif defined(__APPLE__)
    return "libquelvor_ft4222.dylib";
#else
    return "libquelvor_ft4222.so";
#endif
}

std::shared_ptr<BridgeLibrary> BridgeLibrary::load() {
    const std::optional<std::string> env = support::environmentVariable(kLibraryEnv);
    auto fns = std::make_shared<BridgeFunctions>();
    fns->library = DynamicLibrary::open(libraryFileName(), env.value_or(""));
    bind(*fns, fns->abiVersion, "qvb_abi_version");
    bind(*fns, fns->createDeviceInfoList, "qvb_create_device_info_list");
    bind(*fns, fns->getDeviceInfoDetail, "qvb_get_device_info_detail");
    bind(*fns, fns->openBySerial, "qvb_open_by_serial");
    bind(*fns, fns->spiMasterInit, "qvb_spi_master_init");
    bind(*fns, fns->spiSingleReadWrite, "qvb_spi_single_read_write");
    bind(*fns, fns->close, "qvb_close");
    bind(*fns, fns->lastError, "qvb_last_error");
    // Checked only after every function is bound, so a mismatched adapter is refused before any
    // device call runs.
    if (std::uint32_t v = fns->abiVersion(); v != QVB_ABI_VERSION)
        throw BridgeError(fmt::format("{}: adapter ABI version {}, expected {}",
                                      fns->library->path(), v, QVB_ABI_VERSION));
    return std::make_shared<BridgeLibrary>(std::move(fns));
}

BridgeLibrary::BridgeLibrary(std::shared_ptr<const BridgeFunctions> fns) : fns_(std::move(fns)) {}

std::uint32_t BridgeLibrary::createDeviceInfoList() {
    std::uint32_t count = 0;
    // The count comes back through the out-parameter; only a zero return code counts as success.
    if (int rc = fns_->createDeviceInfoList(&count)) fns_->fail("createDeviceInfoList", rc);
    return count;
}

BridgeDeviceInfo BridgeLibrary::getDeviceInfoDetail(std::uint32_t index, bool update) {
    qvb_device_info raw{};
    if (int rc = fns_->getDeviceInfoDetail(index, update ? 1 : 0, &raw))
        fns_->fail(fmt::format("getDeviceInfoDetail({})", index), rc);
    // The lengths come from the adapter, so they are checked against the size of the fixed text
    // arrays before anything is copied out of them.
    if (raw.serial_length > QVB_TEXT_SIZE || raw.description_length > QVB_TEXT_SIZE)
        throw BridgeError(fmt::format("getDeviceInfoDetail({}): text longer than {} bytes", index,
                                      QVB_TEXT_SIZE));
    BridgeDeviceInfo info;
    info.flags = raw.flags;
    info.type = raw.type;
    info.id = raw.id;
    info.location = raw.location;
    // Copied by length, so the text needs no terminator and keeps any NUL bytes inside it.
    info.serial.assign(reinterpret_cast<const char*>(raw.serial), raw.serial_length);
    info.description.assign(reinterpret_cast<const char*>(raw.description), raw.description_length);
    return info;
}

std::shared_ptr<BridgeDevice> BridgeLibrary::openBySerial(const std::string& serial) {
    // c_str() would end the serial number at the NUL, so a different, shorter serial number would
    // be opened.
    if (serial.find('\0') != std::string::npos)
        throw BridgeError("openBySerial: serial number with a NUL character");
    qvb_device* handle = nullptr;
    if (int rc = fns_->openBySerial(serial.c_str(), &handle))
        fns_->fail("openBySerial(" + support::strRepr(serial) + ")", rc);
    // A zero return code with no handle is still an error, so BridgeDevice is never built around a
    // null handle.
    if (!handle) throw BridgeError("openBySerial(" + support::strRepr(serial) + ") gave no handle");
    return std::make_shared<BridgeDevice>(fns_, handle, serial);
}

std::string BridgeLibrary::text() const {
    return fmt::format("<library '{}' from {}>", kModuleName,
                       support::strRepr(fns_->library->path()));
}

std::string BridgeDeviceInfo::text() const {
    return fmt::format(
        "{{'flags': {}, 'type': {}, 'id': {}, 'location': {}, 'serial': {}, "
        "'description': {}}}",
        flags, type, id, location, support::bytesRepr(serial), support::bytesRepr(description));
}

// ---- an opened bridge ---------------------------------------------------------------------------

BridgeDevice::BridgeDevice(std::shared_ptr<const BridgeFunctions> fns, qvb_device* handle,
                           std::string serial)
    : fns_(std::move(fns)), handle_(handle), serial_(std::move(serial)) {}

// After close() the handle is null, so the bridge is never closed twice.
BridgeDevice::~BridgeDevice() {
    // Releasing the handle closes the bridge; a failure to close has nowhere to go here.
    if (handle_) fns_->close(handle_);
}

void BridgeDevice::spiMasterInit(const SpiMasterSettings& s) {
    if (!handle_) throw BridgeError("spiMaster_Init: the bridge is closed");
    if (int rc = fns_->spiMasterInit(handle_, s.dataLines, s.clockDivider, s.clockPhase,
                                     s.clockPolarity, s.slaveSelect))
        fns_->fail("spiMaster_Init", rc);
}

std::string BridgeDevice::spiMasterSingleReadWrite(std::string_view frame, bool endTransaction) {
    if (!handle_) throw BridgeError("spiMaster_SingleReadWrite: the bridge is closed");
    // Sized to the frame because a transfer receives at most as many bytes as it sends; with a
    // 4-byte frame and 3 bytes received, rx is cut to 3.
    std::string rx(frame.size(), '\0');
    std::size_t received = 0;
    if (int rc = fns_->spiSingleReadWrite(handle_, reinterpret_cast<const uint8_t*>(frame.data()),
                                          reinterpret_cast<uint8_t*>(rx.data()), frame.size(),
                                          &received, endTransaction ? 1 : 0))
        fns_->fail("spiMaster_SingleReadWrite", rc);
    if (received > frame.size())
        throw BridgeError(fmt::format("spiMaster_SingleReadWrite: {} bytes received for {} sent",
                                      received, frame.size()));
    rx.resize(received);
    return rx;
}

void BridgeDevice::close() {
    // Taking the handle out first makes a second close a no-op and makes later transfers throw
    // "closed".
    qvb_device* handle = handle_.exchange(nullptr);
    if (!handle) return;
    // The handle is already cleared, so a failed close is not tried again by the destructor.
    if (int rc = fns_->close(handle)) fns_->fail("close", rc);
}

}  // namespace quelvor::io::spi
