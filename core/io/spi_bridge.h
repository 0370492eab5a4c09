// The USB-to-SPI bridge adapter: the C interface that an adapter library exports, and the
// loader that binds it at run time.
//
// The bridge's own vendor library is not linked into quelvor. A small adapter library over it
// exports the C functions declared below, and quelvor loads the adapter by name when it needs
// it: a USB scan loads it afresh each time, and so does each USB connection object. A system
// without the adapter works on its other interfaces.
//
// Finding the adapter. The module name "ft4222" stands for the library file
// "libquelvor_ft4222.so" ("libquelvor_ft4222.dylib" on macOS, "quelvor_ft4222.dll" on Windows).
// The environment variable QUELVOR_FT4222_LIBRARY may name the file's absolute path (a relative
// one is refused: it would depend on the working directory); otherwise the file
// is searched for the system's way (the dynamic loader's search path, never the working
// directory). A file that is nowhere to be found counts as "not found"; a file that is found
// but does not load, is of another ABI version or lacks one of the functions counts as
// "broken".
//
// The C part of this header is plain C, so that an adapter (and the test fake) includes it.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#endif

// ---- the adapter's C interface, ABI version 1 ---------------------------------------------------
//
// Every int function returns 0 on success and a non-zero code on failure; after a failure
// qvb_last_error() gives a text for the calling thread. The functions may be called from any
// thread, but never for one device handle from two threads at once.

#define QVB_ABI_VERSION 1u

// SPI-master settings of qvb_spi_master_init.
#define QVB_SPI_LINES_SINGLE 1u  // data lines: one each way
#define QVB_SPI_LINES_DUAL 2u
#define QVB_SPI_LINES_QUAD 4u
#define QVB_SPI_PHASE_LEADING 0u  // data taken on the clock's leading edge
#define QVB_SPI_PHASE_TRAILING 1u
#define QVB_SPI_IDLE_LOW 0u  // clock level between transfers
#define QVB_SPI_IDLE_HIGH 1u

#define QVB_TEXT_SIZE 64

// One entry of the adapter's device list. serial and description are byte strings of the given
// lengths (at most QVB_TEXT_SIZE, not NUL-terminated); the other fields are informative.
typedef struct qvb_device_info {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t location;  // the bridge's location id on the bus
    uint32_t serial_length;
    uint8_t serial[QVB_TEXT_SIZE];
    uint32_t description_length;
    uint8_t description[QVB_TEXT_SIZE];
} qvb_device_info;

// An opened bridge.
typedef struct qvb_device qvb_device;

// QVB_ABI_VERSION of the adapter; one of another version is refused.
uint32_t qvb_abi_version(void);
// Refreshes the adapter's list of attached bridges and gives their number.
int qvb_create_device_info_list(uint32_t* count);
// Fills *info for the list entry index (0 to count - 1). update != 0 asks the adapter to
// refresh the list first; quelvor passes 0.
int qvb_get_device_info_detail(uint32_t index, int update, qvb_device_info* info);
// Opens the bridge whose serial text is serial (NUL-terminated UTF-8).
int qvb_open_by_serial(const char* serial, qvb_device** device);
// Makes the bridge SPI master. data_lines: QVB_SPI_LINES_*; clock_divider: the divisor of the
// bridge's system clock (a power of two, 2 to 512); clock_phase: QVB_SPI_PHASE_*;
// clock_polarity: QVB_SPI_IDLE_*; slave_select: the slave-select line, counting from 0.
int qvb_spi_master_init(qvb_device* device, uint32_t data_lines, uint32_t clock_divider,
                        uint32_t clock_phase, uint32_t clock_polarity, uint32_t slave_select);
// One full-duplex transfer of length bytes: sends tx and stores the bytes clocked in meanwhile
// in rx (room for length bytes); *received is their number, less than length when the bridge
// delivered less. end_transaction != 0 releases the slave-select line at the end.
int qvb_spi_single_read_write(qvb_device* device, const uint8_t* tx, uint8_t* rx, size_t length,
                              size_t* received, int end_transaction);
// Closes the bridge and frees the handle, also when it reports a failure.
int qvb_close(qvb_device* device);
// The text of the calling thread's latest failure, valid until its next call.
const char* qvb_last_error(void);

#ifdef __cplusplus
}  // extern "C"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace quelvor::io::spi {

// The module name by which the system asks for the bridge library.
inline constexpr const char* kModuleName = "ft4222";
// The environment variable that may give the adapter's path.
inline constexpr const char* kLibraryEnv = "QUELVOR_FT4222_LIBRARY";
// The adapter's file name on this system.
const char* libraryFileName();

// The adapter library is nowhere to be found.
class BridgeNotFound : public OSError {
public:
    explicit BridgeNotFound(const std::string& message) : OSError(2, message) {}
};

// The adapter is there but does not load or is incomplete, or one of its calls failed.
class BridgeError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// A record of the adapter's device list.
struct BridgeDeviceInfo {
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t location = 0;
    std::string serial;       // bytes, UTF-8 text
    std::string description;  // bytes, UTF-8 text

    // The text form in log lines: a dict-like listing of the fields.
    std::string text() const;
};

// SPI-master settings; the defaults are those the converter module needs: one data line each
// way, system clock / 4, data on the leading edge, clock idle low (SPI mode 0), slave select 0.
struct SpiMasterSettings {
    std::uint32_t dataLines = QVB_SPI_LINES_SINGLE;
    std::uint32_t clockDivider = 4;
    std::uint32_t clockPhase = QVB_SPI_PHASE_LEADING;
    std::uint32_t clockPolarity = QVB_SPI_IDLE_LOW;
    std::uint32_t slaveSelect = 0;
};

// The bound functions of a loaded adapter; keeps the library loaded while anything uses it.
struct BridgeFunctions;

// An opened bridge. Destroying it closes the bridge.
class BridgeDevice {
public:
    // serial: the serial text the bridge was opened by.
    BridgeDevice(std::shared_ptr<const BridgeFunctions> fns, qvb_device* handle,
                 std::string serial = {});
    ~BridgeDevice();
    BridgeDevice(const BridgeDevice&) = delete;
    BridgeDevice& operator=(const BridgeDevice&) = delete;

    // Throws BridgeError.
    void spiMasterInit(const SpiMasterSettings& settings);
    // One full-duplex transfer: the bytes received while frame was sent. Throws BridgeError.
    std::string spiMasterSingleReadWrite(std::string_view frame, bool endTransaction);
    // Closes the bridge now; throws BridgeError when the adapter reports a failure (the handle
    // is gone all the same). Later calls do nothing.
    void close();

    const std::string& serial() const { return serial_; }
    // False once closed.
    bool isOpen() const { return handle_ != nullptr; }

private:
    std::shared_ptr<const BridgeFunctions> fns_;
    std::atomic<qvb_device*> handle_;  // read without the owner's lock by inspection views
    std::string serial_;
};

// The loaded adapter library.
class BridgeLibrary {
public:
    // Loads the adapter; throws BridgeNotFound or BridgeError.
    static std::shared_ptr<BridgeLibrary> load();

    explicit BridgeLibrary(std::shared_ptr<const BridgeFunctions> fns);

    // The number of devices in the adapter's device list. Throws BridgeError.
    std::uint32_t createDeviceInfoList();
    // Throws BridgeError.
    BridgeDeviceInfo getDeviceInfoDetail(std::uint32_t index, bool update);
    // Opens the bridge with that serial text. Throws BridgeError.
    std::shared_ptr<BridgeDevice> openBySerial(const std::string& serial);

    // The text form in log lines: <library 'ft4222' from '/path/to/file'>.
    std::string text() const;

private:
    std::shared_ptr<const BridgeFunctions> fns_;
};

}  // namespace quelvor::io::spi

#endif  // __cplusplus
