// The serial port layer on Windows: Win32 COM ports and the port list of the device manager
// (SetupAPI), with the USB ids read from each port's device instance id.
//
// I/O is synchronous with short COM time-outs: a read returns what has arrived, or waits at most
// one interrupt slice (or what is left of its own time-out, if less) for the first byte; a write
// returns after at most one slice with what went out. The loops around them keep the port's
// time-outs and check for an interruption (Ctrl-C) between slices, as the POSIX layer does with
// poll(). DTR is set in the port's settings at open (so opening with DTR low gives no pulse) and
// with EscapeCommFunction afterwards.
#include "io/serial_port_win.h"

#include <fmt/format.h>
#include <windows.h>
// The device class's GUID defined here, not only declared.
#include <initguid.h>
// (after initguid.h)
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

#include "io/serial_port_base.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/pytext.h"
#include "support/win32.h"

namespace quelvor::io {

namespace {

using support::win32::narrow;
using support::win32::widen;

// Milliseconds of one wait: at most a slice, at most what is left until deadline.
DWORD sliceUntil(std::optional<double> deadline) {
    if (!deadline) return support::kInterruptPollMs;
    double left = *deadline - support::Clock::monotonic();
    if (left <= 0) return 0;
    return static_cast<DWORD>(std::min<double>(support::kInterruptPollMs, std::ceil(left * 1000)));
}

bool passed(std::optional<double> deadline) {
    return deadline && support::Clock::monotonic() >= *deadline;
}

class ComPort final : public BufferedSerialPort {
public:
    ~ComPort() override { closeHandle(); }

    bool dsr() override {
        DWORD lines = 0;
        if (!isOpen() || !::GetCommModemStatus(handle_, &lines)) return false;
        return (lines & MS_DSR_ON) != 0;
    }

    void open() override {
        if (!port_) throw SerialError("serial port has no name");
        if (isOpen()) throw SerialError("serial port " + *port_ + " is already open");
        HANDLE h;
        {
            support::BlockingRegion region;
            h = ::CreateFileW(comPortDevicePath(*port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            const std::string text = support::win32::errorText(err);
            // A port that another program holds is refused with "access denied".
            if (err == ERROR_ACCESS_DENIED)
                throw SerialPermissionError(13, text + ": '" + *port_ + "'");
            throw SerialError("could not open port " + *port_ + ": " + text,
                              support::win32::errnoOf(err));
        }
        handle_ = h;
        struct CloseUnlessDone {
            ComPort* port;
            bool done = false;
            ~CloseUnlessDone() {
                if (!done) port->closeHandle();
            }
        } guard{this};
        configure();
        guard.done = true;
    }

    void close() override {
        support::BlockingRegion region;
        closeHandle();
    }

    bool isOpen() const override { return handle_.load() != INVALID_HANDLE_VALUE; }

    std::size_t write(std::string_view data) override {
        requireOpen();
        auto deadline = deadlineAfter(writeTimeout_);
        std::size_t done = 0;
        support::BlockingRegion region;
        while (done < data.size()) {
            setTimeouts(MAXDWORD, sliceUntil(deadline));
            DWORD n = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
            if (!::WriteFile(handle_, data.data() + done, want, &n, nullptr)) {
                const DWORD err = ::GetLastError();
                throw SerialError("write failed: " + support::win32::errorText(err),
                                  support::win32::errnoOf(err));
            }
            done += n;
            if (done < data.size()) {
                if (passed(deadline)) throw SerialTimeoutError();
                support::checkInterrupt();
            }
        }
        return done;
    }

    void flush() override {
        requireOpen();
        support::BlockingRegion region;
        if (!::FlushFileBuffers(handle_)) {
            const DWORD err = ::GetLastError();
            throw SerialError("flush failed: " + support::win32::errorText(err),
                              support::win32::errnoOf(err));
        }
    }

private:
    void closeHandle() {
        dropPending();
        HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        timeoutsSet_.reset();
    }

    void checkBaudrate(int baud) const override {
        if (baud <= 0) throw SerialError("unsupported baud rate: " + std::to_string(baud));
    }

    [[noreturn]] void failSetting(const char* what) {
        const DWORD err = ::GetLastError();
        throw SerialError(std::string(what) + " " + *port_ + ": " + support::win32::errorText(err),
                          support::win32::errnoOf(err));
    }

    // 8 data bits, no parity, one stop bit, no flow control, RTS on, DTR as set.
    void configure() override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb)) failSetting("could not configure port");
        dcb.BaudRate = static_cast<DWORD>(baud_);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        if (!::SetCommState(handle_, &dcb)) failSetting("could not configure port");
    }

    void applyDtr() override {
        if (!::EscapeCommFunction(handle_, dtr_ ? SETDTR : CLRDTR))
            failSetting("could not set DTR on");
    }

    // The COM time-outs of the next read or write, changed only when they differ.
    void setTimeouts(DWORD readInterval, DWORD waitMs) {
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = readInterval;
        // MAXDWORD, MAXDWORD, n: return at once with what is there, else wait up to n ms for
        // the first byte. MAXDWORD, 0, 0: return at once in any case.
        t.ReadTotalTimeoutMultiplier = waitMs ? MAXDWORD : 0;
        t.ReadTotalTimeoutConstant = waitMs;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = std::max<DWORD>(waitMs, 1);
        if (timeoutsSet_ && timeoutsSet_->ReadTotalTimeoutConstant == t.ReadTotalTimeoutConstant &&
            timeoutsSet_->ReadTotalTimeoutMultiplier == t.ReadTotalTimeoutMultiplier &&
            timeoutsSet_->WriteTotalTimeoutConstant == t.WriteTotalTimeoutConstant)
            return;
        if (!::SetCommTimeouts(handle_, &t)) failSetting("could not set time-outs on");
        timeoutsSet_ = t;
    }

    // Appends what one read gives (at most want bytes), waiting in slices until deadline; false
    // when the deadline passed with nothing read.
    bool readSome(char* buf, std::size_t want, std::optional<double> deadline,
                  std::string& out) override {
        while (true) {
            // Nothing by the deadline only when this read waits until it: after a shorter slice
            // the clock may have passed the deadline (a paused thread) with input come in time.
            const DWORD slice = sliceUntil(deadline);
            const bool toDeadline =
                deadline && slice < static_cast<DWORD>(support::kInterruptPollMs);
            setTimeouts(MAXDWORD, slice);
            DWORD got = 0;
            if (!::ReadFile(handle_, buf, static_cast<DWORD>(want), &got, nullptr)) {
                const DWORD err = ::GetLastError();
                throw SerialError("read failed: " + support::win32::errorText(err),
                                  support::win32::errnoOf(err));
            }
            if (got > 0) {
                out.append(buf, got);
                return true;
            }
            if (toDeadline && passed(deadline)) return false;
            support::checkInterrupt();
        }
    }

    std::optional<COMMTIMEOUTS> timeoutsSet_;
    std::atomic<HANDLE> handle_ = INVALID_HANDLE_VALUE;  // read without the owner's lock by views
};

// ---- the device manager's port list ------------------------------------------------------------

int hexValue(std::string_view digits) {
    if (digits.size() != 4) return -1;
    int v = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<std::wstring> deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
    DWORD type = 0, size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type,
                                             reinterpret_cast<PBYTE>(buffer.data()), size, nullptr))
        return std::nullopt;
    return std::wstring(buffer.data());  // the first string of a list
}

std::optional<std::wstring> portName(HDEVINFO set, SP_DEVINFO_DATA& dev) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof(wchar_t), type = 0;
    LONG rc =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::wstring(name);
}

}  // namespace

std::wstring comPortDevicePath(std::string_view name) {
    std::wstring wide = widen(name);
    if (wide.rfind(L"\\\\", 0) == 0) return wide;
    return L"\\\\.\\" + wide;
}

std::optional<UsbIds> usbIdsOfInstance(std::string_view instanceId) {
    const std::string id = upper(instanceId);
    const std::size_t v = id.find("VID_");
    const std::size_t p = id.find("PID_");
    if (v == std::string::npos || p == std::string::npos) return std::nullopt;
    UsbIds ids;
    ids.vid = hexValue(std::string_view(id).substr(v + 4, 4));
    ids.pid = hexValue(std::string_view(id).substr(p + 4, 4));
    if (ids.vid < 0 || ids.pid < 0) return std::nullopt;
    // The serial number: FTDI's driver puts it after a "+" that follows the product id; the USB
    // driver makes it the last part of the id, unless Windows made that part up (with "&").
    std::string_view original = instanceId;
    const std::size_t afterPid = p + 8;
    if (afterPid < original.size() && original[afterPid] == '+') {
        const std::size_t end = original.find('\\', afterPid);
        ids.serial = std::string(original.substr(afterPid + 1, end == std::string_view::npos
                                                                   ? std::string_view::npos
                                                                   : end - afterPid - 1));
    } else if (const std::size_t slash = original.rfind('\\');
               slash != std::string_view::npos && slash >= afterPid) {
        std::string_view last = original.substr(slash + 1);
        if (!last.empty() && last.find('&') == std::string_view::npos)
            ids.serial = std::string(last);
    }
    return ids;
}

std::string usbLocationOfPath(std::string_view locationPath) {
    std::string location;
    bool root = false;
    std::size_t pos = 0;
    while (pos < locationPath.size()) {
        std::size_t end = locationPath.find('#', pos);
        if (end == std::string_view::npos) end = locationPath.size();
        std::string_view part = locationPath.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t open = part.find('('), close = part.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            continue;
        const std::string_view kind = part.substr(0, open);
        const std::string number(part.substr(open + 1, close - open - 1));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        if (kind == "USBROOT") {
            root = true;
            location = std::to_string(std::stoi(number) + 1) + "-";
        } else if (kind == "USB" && root) {
            if (location.back() != '-') location += '.';
            location += number;
        }
    }
    return root && location.back() != '-' ? location : "";
}

std::vector<SerialPortInfo> hostSerialPorts() {
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        throw SerialError("could not list serial ports: " +
                          support::win32::errorText(::GetLastError()));
    std::vector<SerialPortInfo> ports;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        std::optional<std::wstring> name = portName(set, dev);
        if (!name || name->rfind(L"LPT", 0) == 0) continue;  // printer ports are no serial ports
        SerialPortInfo info{narrow(*name), "n/a", "n/a"};
        if (auto friendly = deviceProperty(set, dev, SPDRP_FRIENDLYNAME))
            info.description = narrow(*friendly);
        else if (auto description = deviceProperty(set, dev, SPDRP_DEVICEDESC))
            info.description = narrow(*description);
        wchar_t instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdW(set, &dev, instance, 511, nullptr)) {
            if (auto ids = usbIdsOfInstance(narrow(instance))) {
                std::string location;
                if (auto path = deviceProperty(set, dev, SPDRP_LOCATION_PATHS))
                    location = usbLocationOfPath(narrow(*path));
                info.hwid = usbHardwareId(ids->vid, ids->pid, ids->serial, location);
            }
        }
        ports.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

SerialPortPtr makeComPort() {
    return std::make_unique<ComPort>();
}

SerialPortFactory defaultSerialPortFactory() {
    return &makeComPort;
}

}  // namespace quelvor::io
