// Every device type of the registry made from its type after the one registration call, as a C++
// program makes it, and its firmware version read over a scripted link of its wire: the text
// link of the LAN families, the USB module's frames, the detector's JSON lines on the fake
// serial port.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_serial_port.h"
#include "frame_link.h"
#include "linkhub/comport_conn.h"
#include "qrndev/device.h"
#include "qrndev/families.h"
#include "qrndev/registry.h"
#include "scripted_link.h"
#include "support/clock.h"
#include "support/json.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using qrnpublic::DevInterface;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;

std::string line(const std::string& s) {
    return s + "\r\n";
}

// A LAN device of any text family: its firmware version under each family's query word, a
// plausible answer to the other set-up queries, and any other command accepted (the integer 0).
struct TextDevice {
    std::string fw = "1.0.0";

    std::optional<std::string> answer(const std::string& cmd) const {
        for (const char* word : {"FW_VER?", "QUERYFWV?", "GET_FW_VER"})
            if (cmd == word) return line(fw);
        static const std::map<std::string, std::string> texts = {
            {"HW_VER?", line("1.0")},
            {"QUERYHWV?", line("1.0")},
            {"GET_HW_VER", line("1.0")},
            {"QUERY_TDD", line("0,STANDBY")},
            {"QUERY_TDD 15", line("0,0,0,0")},
            {"GET_FE_INFO", line("{}")},
            {"GET_LO_CAPABILITY", line("5000000000,50000000000")},
            {"GET_LO_RANGE", line("6000000000,45000000000")},
            {"GET_ALL_STATUS", line("0,0,0")},
            {"UDGETSTATE", line("1100000110")},
        };
        if (auto t = texts.find(cmd); t != texts.end()) return t->second;
        return std::string(1, '\0');
    }
};

// The link of a device reached by `interface`, scripted to report `fw` when asked (read through
// fw, so that a test can change it), and the commands or frames it carried so far.
struct Wire {
    std::string fw = "1.0.0";
    TextDevice text;
    std::shared_ptr<fakes::ScriptedLink> textLink;
    std::shared_ptr<fakes::FrameLink> frameLink;
    fakes::FakeWire serial;
    std::shared_ptr<linkhub::ComPortConn> serialLink;

    std::shared_ptr<linkhub::CommandLink> open(DevInterface interface) {
        if (interface == DevInterface::USB) {
            frameLink = std::make_shared<fakes::FrameLink>();
            return frameLink;
        }
        if (interface == DevInterface::COMPORT) {
            serial.onWrite = [this](std::string_view data) {
                const support::Value cmd = support::jsonLoads(data);
                const bool fwQuery = cmd.asMap().find(support::Value("CmdId"))->asInt() == 2;
                serial.lines.push_back(
                    std::string(R"({"RetCode": 0, "RetMsg": "OK", "RetData": [)") +
                    (fwQuery ? "\"" + fw + "\"" : "0") + "]}\n");
            };
            serialLink =
                std::make_shared<linkhub::ComPortConn>("/dev/ttyFAKE0", fakes::fakeFactory(serial));
            EXPECT_TRUE(serialLink->initConnection(false));
            return serialLink;
        }
        textLink = std::make_shared<fakes::ScriptedLink>([this](const std::string& cmd) {
            text.fw = fw;
            return text.answer(cmd);
        });
        return textLink;
    }
    void setFirmware(const std::string& version) {
        fw = version;
        if (frameLink) {
            // The module's version: four bytes, the last one not shown.
            std::string bytes;
            for (char c : version)
                if (c != '.') bytes += static_cast<char>(c - '0');
            frameLink->replies[0x1020] = bytes + std::string(1, '\0');
        }
    }
    // What went out since the last call.
    std::vector<std::string> takeSent() {
        std::vector<std::string> out;
        if (textLink) out = std::exchange(textLink->sent, {});
        if (frameLink) out = std::exchange(frameLink->frames, {});
        for (const std::string& call : std::exchange(serial.calls, {}))
            if (call.starts_with("write:")) out.push_back(call.substr(6));
        return out;
    }
};

class EveryFamily : public ::testing::Test {
protected:
    void SetUp() override { support::Clock::setTimeScale(1e-6); }
    void TearDown() override { support::Clock::setTimeScale(1.0); }
};

TEST_F(EveryFamily, OneCallRegistersEveryDeviceTypeAndEachReadsItsFirmwareVersion) {
    qrndev::registerAllDeviceFamilies();
    const std::vector<std::int64_t> types = qrndev::registeredDeviceTypes();
    // Every type the library knows has a family.
    for (const auto& [name, value] : support::infoOf<QRNDevType>().members)
        EXPECT_TRUE(qrndev::findDeviceType(value).has_value()) << name << " has no family";
    ASSERT_EQ(types.size(), support::infoOf<QRNDevType>().members.size());

    for (std::int64_t type : types) {
        const std::optional<qrndev::DeviceType> entry = qrndev::findDeviceType(type);
        ASSERT_TRUE(entry && entry->interface) << type;
        SCOPED_TRACE(entry->className + " (" + std::to_string(type) + ")");
        Wire wire;
        std::shared_ptr<linkhub::CommandLink> link = wire.open(*entry->interface);
        wire.setFirmware("1.0.0");
        qrndev::DevicePtr dev =
            qrndev::createDevice(type, {"SN-" + std::to_string(type), "127.0.0.2", link});
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->typeName(), entry->className);
        EXPECT_EQ(dev->devtype(), type);
        EXPECT_EQ(dev->devInterface(), entry->interface);
        wire.takeSent();

        // The version the device reports now, read by one command of its wire.
        wire.setFirmware("7.8.9");
        const commonkit::RetPtr r = dev->queryFWVer();
        ASSERT_EQ(r->RetCode, RetCode::OK) << r->toText();
        EXPECT_EQ(commonkit::VER(support::str(r->RetData)).toText(), "v7.8.9");
        EXPECT_EQ(wire.takeSent().size(), 1u);
    }
}

TEST_F(EveryFamily, TheCallCanBeRepeatedAndRacedAndPutsBackWhatWasReplaced) {
    const auto type = static_cast<std::int64_t>(QRNDevType::DEV_RIS);
    qrndev::registerAllDeviceFamilies();
    const std::vector<std::int64_t> once = qrndev::registeredDeviceTypes();
    const std::string className = qrndev::findDeviceType(type)->className;

    qrndev::registerDeviceType({.type = type,
                                .interface = std::nullopt,
                                .model = {},
                                .module = "pkg",
                                .className = "Replaced",
                                .make = {}});
    ASSERT_TRUE(qrndev::unregisterDeviceType(static_cast<std::int64_t>(QRNDevType::DEV_SORVU)));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { qrndev::registerAllDeviceFamilies(); });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(qrndev::registeredDeviceTypes(), once);
    EXPECT_EQ(qrndev::findDeviceType(type)->className, className);
    EXPECT_TRUE(qrndev::findDeviceType(type)->make);
}

}  // namespace
