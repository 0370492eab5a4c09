// The Windows serial layer: device paths of port names, the USB ids and location read from the
// device manager's records, the port list, and a port that is not there. Exchanges over a COM
// port need a device at its other end: the test command gives one under wine (a pseudo-terminal
// on the Linux side, shown to the program as a COM port, with a small echo device behind it)
// and names the port in QUELVOR_TEST_COM_PORT.
#include <windows.h>

#include <chrono>

#include "io/serial_port_win.h"
#include "support/errors.h"
#include "support/platform.h"
#include "win_test_support.h"

namespace quelvor::io {
namespace {

TEST(WinSerial, PortNamesBecomeDevicePaths) {
    EXPECT_EQ(comPortDevicePath("COM3"), L"\\\\.\\COM3");
    EXPECT_EQ(comPortDevicePath("COM10"), L"\\\\.\\COM10");
    EXPECT_EQ(comPortDevicePath("\\\\.\\COM7"), L"\\\\.\\COM7");
}

TEST(WinSerial, UsbIdsOfDeviceInstanceIds) {
    struct Case {
        const char* instance;
        std::optional<UsbIds> ids;
    } cases[] = {
        {"USB\\VID_1A86&PID_7523\\5&2A6B3E7B&0&2", UsbIds{0x1A86, 0x7523, ""}},
        {"USB\\VID_2341&PID_0043\\85735313233351B0A1C1",
         UsbIds{0x2341, 0x0043, "85735313233351B0A1C1"}},
        {"usb\\vid_2341&pid_0043\\7", UsbIds{0x2341, 0x0043, "7"}},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", UsbIds{0x0403, 0x6001, "A50285BIA"}},
        {"ACPI\\PNP0501\\1", std::nullopt},
        {"USB\\VID_12&PID_7523\\1", std::nullopt},
        {"USB\\VID_1A86\\1", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<UsbIds> got = usbIdsOfInstance(c.instance);
        ASSERT_EQ(got.has_value(), c.ids.has_value()) << c.instance;
        if (!got) continue;
        EXPECT_EQ(got->vid, c.ids->vid) << c.instance;
        EXPECT_EQ(got->pid, c.ids->pid) << c.instance;
        EXPECT_EQ(got->serial, c.ids->serial) << c.instance;
    }
    // What the scanner looks for is in the hardware-id text as written.
    auto ids = usbIdsOfInstance("USB\\VID_1A86&PID_7523\\5&2A6B3E7B&0&2");
    EXPECT_EQ(usbHardwareId(ids->vid, ids->pid, ids->serial,
                            usbLocationOfPath("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)")),
              "USB VID:PID=1A86:7523 LOCATION=1-3");
}

TEST(WinSerial, UsbLocationOfLocationPaths) {
    struct Case {
        const char* path;
        const char* location;
    } cases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", "1-2"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(2)#USB(3)#USBMI(0)", "2-2.3"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)", ""},
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(UAR1)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(usbLocationOfPath(c.path), c.location) << c.path;
}

TEST(WinSerial, TheListAndAPortThatIsNotThere) {
    std::vector<SerialPortInfo> ports;
    ASSERT_NO_THROW(ports = listSerialPorts());
    for (const auto& p : ports) {
        EXPECT_FALSE(p.device.empty());
        EXPECT_NE(p.device.rfind("LPT", 0), 0u) << p.device;
    }
    SerialPortPtr port = defaultSerialPortFactory()();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->baudrate(), 9600);
    EXPECT_TRUE(port->dtr());
    EXPECT_THROW(port->open(), SerialError);  // no name
    port->setPort("COM249");
    try {
        port->open();
        FAIL() << "opened a port that does not exist";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("COM249"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(port->isOpen());
    EXPECT_THROW(port->setTimeout(-1.0), ValueError);
    EXPECT_THROW(port->setBaudrate(0), SerialError);
    EXPECT_THROW(port->read(1), SerialError);  // not open
}

TEST(WinSerial, ExchangesWithADeviceOnACOMPort) {
    const std::optional<std::string> name = support::environmentVariable("QUELVOR_TEST_COM_PORT");
    if (!name || name->empty())
        GTEST_SKIP() << "no COM port with a device behind it (QUELVOR_TEST_COM_PORT is set by "
                        "scripts/test.sh --windows)";
    SerialPortPtr port = defaultSerialPortFactory()();
    port->setPort(*name);
    port->setBaudrate(115200);
    port->setTimeout(0.5);
    port->setDtr(false);
    ASSERT_NO_THROW(port->open());
    EXPECT_TRUE(port->isOpen());
    EXPECT_THROW(port->open(), SerialError);  // already open

    // The echo device answers each line with "echo:" and the line.
    EXPECT_EQ(port->write("IDN?\n"), 5u);
    port->flush();
    EXPECT_EQ(port->readline(), "echo:IDN?\n");
    // Two lines at once: the second stays for the next read.
    port->write("a\nb\n");
    EXPECT_EQ(port->readline(), "echo:a\n");
    EXPECT_EQ(port->read(3), "ech");
    EXPECT_EQ(port->readline(), "o:b\n");

    // Nothing comes: a read ends with what came, after the time-out.
    port->setTimeout(0.3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->readline(), "");
    EXPECT_EQ(port->read(4), "");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.55);
    EXPECT_LT(took, 10.0);
    port->setTimeout(0.0);
    EXPECT_EQ(port->read(1), "");  // no wait at all

    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_NO_THROW(port->close());
}

}  // namespace
}  // namespace quelvor::io
