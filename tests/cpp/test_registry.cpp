// The device-type registry without Python: registration, look-up, replacement and removal; the
// standard interface table and a registration's agreement with it; a device of a small C++
// family created from its type alone, with its model record, over a scripted link; and the
// beamformer boxes' registrations.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "qrndev/arraycard/box_variants.h"
#include "qrndev/device.h"
#include "qrndev/families.h"
#include "qrndev/registry.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using commonkit::RspType;
using qrnpublic::DevInterface;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using support::Value;

std::int64_t num(QRNDevType t) {
    return static_cast<std::int64_t>(t);
}

// Removes a registration when the test ends, whatever it did.
// Holds a type number free for one test: an entry that an earlier test of the same process left
// (every family registered, say) is taken out for the test and put back after it.
struct Registered {
    explicit Registered(std::int64_t t) : type(t), earlier(qrndev::findDeviceType(t)) {
        qrndev::unregisterDeviceType(type);
    }
    ~Registered() {
        qrndev::unregisterDeviceType(type);
        if (earlier) qrndev::registerDeviceType(*earlier);
    }
    std::int64_t type;
    std::optional<qrndev::DeviceType> earlier;
};

// A link that answers each command with the next scripted reply and records the commands.
class ScriptedLink : public linkhub::CommandLink {
public:
    commonkit::RetPtr sendCmd(const Value& cmd, const Value&, const Value&) override {
        sent.push_back(support::str(cmd));
        if (replies.empty()) return commonkit::makeRet(RetCode::ERROR_COMM_NOT_INIT, "silent");
        Value reply = replies.front();
        replies.pop_front();
        return commonkit::okRet(reply);
    }
    void setConnTimeout(const Value&) override {}
    std::string typeName() const override { return "ScriptedLink"; }
    std::deque<Value> replies;
    std::vector<std::string> sent;
};

// A small family: a power meter whose models differ in their unit and range, given as a record
// at construction.
struct MeterModel {
    std::string unit;
    int maxRange = 0;
};

class Meter : public qrndev::Device {
public:
    Meter(std::string sn, std::string address, std::int64_t type,
          std::shared_ptr<linkhub::CommandLink> link, std::shared_ptr<const MeterModel> model)
        : Device(std::move(sn), std::move(address), type, std::move(link)),
          model_(std::move(model)) {}
    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("readPower", "POW?", RspType::RSP_STRING);
    }
    void onCreated() override { queryFWVer(); }
    // The reading with the model's unit.
    std::string reading() {
        linkhub::Reply r = sendEntry("readPower");
        return r.isOk() ? support::str(r.dataValue()) + " " + model_->unit : "no reading";
    }
    const MeterModel& model() const { return *model_; }
    std::string typeName() const override { return "Meter"; }

private:
    std::shared_ptr<const MeterModel> model_;
};

// A registration of a class that exists only in Python.
qrndev::DeviceType named(std::int64_t type, std::string module, std::string className,
                         std::optional<DevInterface> interface = std::nullopt) {
    qrndev::DeviceType t;
    t.type = type;
    t.interface = interface;
    t.module = std::move(module);
    t.className = std::move(className);
    return t;
}

qrndev::DeviceType meterType(std::int64_t type, std::shared_ptr<const MeterModel> model) {
    qrndev::DeviceType t;
    t.type = type;
    t.model = qrndev::ModelRecord(std::move(model));
    t.module = "tests.meter";
    t.className = "Meter";
    t.make = [](const qrndev::DeviceType& type, const qrndev::DeviceArgs& args) {
        return std::make_shared<Meter>(args.sn, args.address, type.type, args.connection,
                                       type.model.share<MeterModel>());
    };
    return t;
}

TEST(DeviceRegistry, RegisterLookUpReplaceRemove) {
    EXPECT_FALSE(qrndev::devClassInfo(-77).has_value());
    qrndev::registerDeviceType(named(-77, "m.a", "A"));
    qrndev::registerDeviceType(named(-77, "m.b", "B"));
    auto info = qrndev::devClassInfo(-77);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->module, "m.b");
    EXPECT_EQ(info->className, "B");
    EXPECT_TRUE(qrndev::unregisterDeviceType(-77));
    EXPECT_FALSE(qrndev::unregisterDeviceType(-77));
    EXPECT_FALSE(qrndev::findDeviceType(-77).has_value());
}

TEST(DeviceRegistry, StandardInterfaceOfEveryDeviceType) {
    const std::vector<std::pair<std::int64_t, std::optional<DevInterface>>> cases = {
        {num(QRNDevType::DEV_PD_COMPORT), DevInterface::COMPORT},
        {num(QRNDevType::DEV_PIKAR_USB), DevInterface::USB},
        {num(QRNDevType::DEV_RIS), DevInterface::LAN},
        {num(QRNDevType::DEV_TAVLO_28A), DevInterface::LAN},
        {num(QRNDevType::DEV_UD_00F), DevInterface::LAN},
        {0, std::nullopt},
        {-1, std::nullopt},
        {903, std::nullopt},
    };
    for (const auto& [type, expected] : cases) {
        EXPECT_EQ(qrndev::standardInterface(type), expected) << type;
        EXPECT_EQ(qrndev::deviceInterface(type), expected) << type;
    }
    // A member added to the enumeration without a row in the table would not be reachable.
    for (const auto& [name, value] : support::infoOf<QRNDevType>().members)
        EXPECT_TRUE(qrndev::standardInterface(value).has_value()) << name;
}

TEST(DeviceRegistry, RegistrationAgreesWithTheStandardTable) {
    const std::int64_t pd = num(QRNDevType::DEV_PD_COMPORT);
    Registered guardPd(pd);
    EXPECT_THROW(qrndev::registerDeviceType(named(pd, "m", "Pd", DevInterface::LAN)), ValueError);
    EXPECT_FALSE(qrndev::findDeviceType(pd).has_value());  // nothing registered
    qrndev::registerDeviceType(named(pd, "m", "Pd"));
    EXPECT_EQ(qrndev::findDeviceType(pd)->interface, DevInterface::COMPORT);

    // A number that is no member: the interface it is registered with, or none.
    Registered guardPrivate(991);
    qrndev::registerDeviceType(named(991, "m", "Y", DevInterface::USB));
    EXPECT_EQ(qrndev::deviceInterface(991), DevInterface::USB);
    Registered guardBare(992);
    qrndev::registerDeviceType(named(992, "m", "X"));
    EXPECT_EQ(qrndev::deviceInterface(992), std::nullopt);
}

TEST(DeviceRegistry, CreatesADeviceFromItsTypeWithItsModelRecord) {
    const std::int64_t type = num(QRNDevType::DEV_RIS);
    Registered guard(type);
    auto model = std::make_shared<const MeterModel>(MeterModel{"dBm", 30});
    qrndev::registerDeviceType(meterType(type, model));

    auto link = std::make_shared<ScriptedLink>();
    link->replies = {Value("2.1.0"), Value("-12.5")};
    qrndev::DevicePtr dev = qrndev::createDevice(type, {"M1", "10.0.0.7", link});

    auto* meter = dynamic_cast<Meter*>(dev.get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(dev->sn(), "M1");
    EXPECT_EQ(dev->address(), "10.0.0.7");
    EXPECT_EQ(dev->devtype(), type);
    EXPECT_EQ(&meter->model(), model.get()) << "the registered record itself";
    // The second phase ran: the family's table exists and its constructor tail asked for the
    // firmware version.
    EXPECT_TRUE(dev->cmdList().contains("readPower"));
    EXPECT_EQ(dev->fwVer(), commonkit::VER("2.1.0"));
    EXPECT_EQ(meter->reading(), "-12.5 dBm");
    EXPECT_EQ(link->sent, (std::vector<std::string>{"FW_VER?\r\n", "POW?\r\n"}));
    EXPECT_EQ(qrndev::findDeviceType(type)->model.as<std::string>(), nullptr)
        << "a record is read back only as its own type";
}

TEST(DeviceRegistry, CreationFailures) {
    EXPECT_THROW(qrndev::createDevice(-78, {}), ValueError);  // nothing registered
    Registered guard(-79);
    qrndev::registerDeviceType(named(-79, "pkg.mod", "OnlyPython"));
    try {
        qrndev::createDevice(-79, {});
        FAIL() << "no error";
    } catch (const NotImplementedError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "device type -79 (pkg.mod.OnlyPython) has no C++ factory: its class exists "
                  "only in Python");
    }
}

TEST(DeviceRegistry, BeamformerBoxesRegisterTheirRecordsReachedOverTheLan) {
    qrndev::registerAllDeviceFamilies();
    for (const arraycard::BoxBand& v : arraycard::boxBands()) {
        for (QRNDevType t : v.registeredTypes) {
            auto entry = qrndev::findDeviceType(num(t));
            ASSERT_TRUE(entry.has_value()) << v.className;
            EXPECT_EQ(entry->interface, DevInterface::LAN);
            EXPECT_EQ(entry->className, v.className);
            EXPECT_EQ(entry->module, "quelvor.qrndev." + v.form->module);
            EXPECT_EQ(entry->model.as<arraybase::StrellModel>(), &arraycard::bandModel(v));
            // The factory makes the band class with its record, through both phases.
            auto dev = qrndev::createDevice(num(t), {"REG-1", "127.0.0.2", nullptr});
            ASSERT_TRUE(dev);
            EXPECT_EQ(dev->typeName(), v.className);
        }
    }
}

}  // namespace
