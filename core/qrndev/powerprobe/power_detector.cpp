// The power detector: readings, calibration, recovery of a dropped link, reboot.
#include "qrndev/powerprobe/power_detector.h"

#include <utility>

#include "linkhub/connection.h"
#include "qrndev/registry.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::powerprobe {

using commonkit::makeRet;
using linkhub::Reply;

namespace {

constexpr const char* kNoSource = "Please connect the signal source";
constexpr const char* kNotCalibrated = "Please calibrate PD";
constexpr const char* kReopenFailed = "ComPort connection init failed, please check ComPort status";

// Gives the enum member's name, or the state's number when the enum has no member of that value.
std::string stateName(DevInitState state) {
    const char* name = support::infoOf<DevInitState>().memberName(static_cast<int>(state));
    return name ? name : std::to_string(static_cast<int>(state));
}

}  // namespace

void checkConstructorArgCount(std::size_t given) {
    // Any count other than four is refused, whether too few or too many.
    if (given != 4)
        throw ValueError("PD init requires 4 parameters: sn, address, devtype, connection");
}

PowerDetector::PowerDetector(std::string sn, std::string address, std::int64_t devtype,
                             std::shared_ptr<linkhub::CommandLink> connection,
                             std::optional<qrnpublic::DevInterface>)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection),
             qrnpublic::DevInterface::COMPORT) {
    // Nothing is appended to a command, so the JSON text from genCmd goes out exactly as built.
    setCmdEnding("");
}

void PowerDetector::initDevCmd() {
    // Each entry's text is generated once here, with the empty argument. The entry's kind sets the
    // reply type the device base expects.
    for (const qrndev::EntrySpec<CommandId>& e : kCommandTable)
        cmdList().set(e.key, Value(genCmd(idValue(e.command))), e.kind);
}

void PowerDetector::onCreated() {
    logger().debug("%s init", kModuleShortName);
}

std::string PowerDetector::genCmd(const Value& cmdId, const Value& data) const {
    std::string text = commandText(cmdId, data);
    logger().debug("GenCmd: %s", text);
    return text;
}

RetPtr PowerDetector::refuse(RetCode code, const std::string& message) const {
    logger().error("%s", message);
    return makeRet(code, message);
}

// ---- start-up -------------------------------------------------------------------------------

RetPtr PowerDetector::instanceInit(bool) {
    try {
        // Only a device in ST_COMM is initialised; any other state is refused without an exchange.
        if (!checkState(DevInitState::ST_COMM))
            return makeRet(RetCode::ERROR_INIT_OBJECT, "Current state can't process init");
        Reply reply = initReply();
        // A refused reply becomes the result as it is, code and data included, and the state is
        // not advanced.
        if (!initAccepted(reply)) return std::move(reply).toRet();
        setDevState(DevInitState::ST_INIT_OK);
        logger().info("Device %s init done", sn());
        return makeRet();
    } catch (const std::exception& e) {
        // The message names the state the device was in when the exception was raised.
        const std::string msg = "Exception during init state: " + stateName(devState());
        logger().exception(support::LogException::from(e), msg);
        return makeRet(RetCode::ERROR_DEV_NOT_INIT, msg);
    }
}

// ---- the link's own operations --------------------------------------------------------------

linkhub::DevConnection& PowerDetector::devLink(const char* operation) const {
    // A null connection fails the cast too; the error then names it "NoneType".
    auto* link = dynamic_cast<linkhub::DevConnection*>(connection().get());
    if (!link) {
        const std::string owner = connection() ? connection()->typeName() : "NoneType";
        throw AttributeError("'" + owner + "' object has no attribute '" + operation + "'");
    }
    return *link;
}

linkhub::RebootableLink& PowerDetector::rebootableLink() const {
    // Checked first, so a connection that is no DevConnection raises AttributeError for
    // initConnection before the reboot capability is checked.
    devLink("initConnection");
    auto* link = dynamic_cast<linkhub::RebootableLink*>(connection().get());
    // The link's own initConnection takes no reboot: refused as it refuses the keyword.
    if (!link)
        throw CallShapeError(connection()->typeName() + ".initConnection", "", 1, {"reboot"});
    return *link;
}

bool PowerDetector::linkAvailable() const {
    // An availability the link cannot tell is counted as down, which starts the recovery.
    return devLink("getConnAvailable").getConnAvailable().value_or(false);
}

// ---- readings -------------------------------------------------------------------------------

RetPtr PowerDetector::getPDValue(const Value& cmdId, const Value& freq) {
    // Web mode has no local link to test, so the reading is sent at once.
    if (!isWebMode() && !linkAvailable()) {
        logger().info("Detect PD not cennected, trying to reconnect and re-init & re-cali");
        RetPtr recovered = recoverInitAndCali();
        // When the recovery fails, its result is returned and the reading is not sent.
        if (!recovered->ok()) return recovered;
    }
    const std::string text = genCmd(cmdId, freq);
    Reply reply = sendText(text, RspType::RSP_INT);
    if (reply.isOk()) {
        const Value data = reply.dataValue();
        // The sentinels are tested only on an OK reply and only for their own command. For
        // example, a voltage reading of 0 gives ERROR_PD_SOURCE, while a power reading of 0 passes
        // through.
        if (cmdId == idValue(CommandId::Voltage) && isNoSourceVoltage(data))
            return makeRet(RetCode::ERROR_PD_SOURCE, kNoSource);
        if (cmdId == idValue(CommandId::Power) && isUncalibratedPower(data))
            return makeRet(RetCode::ERROR_PD_CALI, kNotCalibrated);
    }
    // Every other reply, failed ones included, is returned with its code and data.
    return std::move(reply).toRet();
}

RetPtr PowerDetector::getVoltageValue(const Value& freq) {
    RetPtr r = getPDValue(idValue(CommandId::Voltage), freq);
    if (!r->ok()) return r;
    // Scaling happens only on success. A reading that is no number raises TypeError out of this
    // method, because nothing here catches it.
    r->RetData = toMillivolts(r->RetData.resolved());
    return r;
}

RetPtr PowerDetector::getPowerValue(const Value& freq) {
    return getPDValue(idValue(CommandId::Power), freq);
}

// ---- calibration ----------------------------------------------------------------------------

RetPtr PowerDetector::setCaliConfig(const support::Map& config) {
    // Kept before it is sent, so that a configuration the send lost is sent again on recovery.
    mergeCalibration(caliCache_, config);
    // The whole configuration map is the command's one Data argument.
    const std::string text = genCmd(idValue(CommandId::Calibration), Value(config));
    Reply reply = sendText(text, RspType::RSP_INT);
    // The reply data is dropped, so the result carries only the code and message.
    reply.data = {};
    RetPtr ret = std::move(reply).toRet();
    logger().info("setCaliConfig return: %s", ret->toText());
    return ret;
}

RetPtr PowerDetector::reCaliConfig() {
    // A copy: each command goes through setCaliConfig, which merges into the cache.
    const support::Map cache = caliCache_;
    for (const support::MapItem& item : cache.items) {
        support::Map one;
        // One command per key; for example, a cache holding two frequencies sends two commands, in
        // cache order.
        one.set(item.key, item.value);
        // The first refusal ends the loop, and the keys after it are not sent.
        if (!setCaliConfig(one)->ok()) return makeRet(RetCode::ERROR_PD_CALI, kNotCalibrated);
    }
    return makeRet();
}

// ---- recovery and reboot --------------------------------------------------------------------

RetPtr PowerDetector::recoverInitAndCali() {
    bool initialised = false;
    return recover(initialised);
}

RetPtr PowerDetector::recover(bool& initialised) {
    initialised = false;
    // The argument asks the link to reset the device while reopening.
    if (!rebootableLink().initConnection(true))
        return makeRet(RetCode::ERROR_COMM_INIT, kReopenFailed);
    // The state is set before the initialisation, so a refused initialisation leaves the device at
    // ST_DEV_INIT.
    setDevState(DevInitState::ST_DEV_INIT);
    // A refused initialisation is not the recovery's failure: the calibration is then not sent,
    // and a reading that asked for the recovery goes on to the device.
    if (!instanceInit(false)->ok()) return makeRet();
    initialised = true;
    // The calibration is sent again only after an accepted initialisation.
    RetPtr cali = reCaliConfig();
    if (!cali->ok()) return cali;
    return makeRet();
}

RetPtr PowerDetector::reboot() {
    if (isWebMode())
        return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                      "Reboot is not supported for a device driven in web mode");
    // The state goes back to ST_COMM before the link is closed and the recovery starts.
    setDevState(DevInitState::ST_COMM);
    devLink("closeConnection").closeConnection();
    // A device that refused its initialisation after the restart is not up again: the reboot
    // failed, whatever the recovery says.
    bool initialised = false;
    // Success needs both an OK recovery and an accepted initialisation, because recover also
    // answers OK when the initialisation was refused.
    if (recover(initialised)->ok() && initialised) return makeRet();
    return makeRet(RetCode::ERROR, "Reboot failed");
}

// ---- registry -------------------------------------------------------------------------------

void registerPowerDetector() {
    qrndev::registerDeviceType(
        {.type = static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_PD_COMPORT),
         .interface = qrnpublic::DevInterface::COMPORT,
         .model = {},
         .module = "quelvor.qrndev.powerprobe",
         .className = "PD",
         .make = [](const qrndev::DeviceType& type,
                    const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
             // The registered type's own number becomes the device type. The interface in the
             // arguments is not passed on, since the detector is always on the serial port.
             return std::make_shared<PowerDetector>(args.sn, args.address, type.type,
                                                    args.connection);
         }});
}

}  // namespace quelvor::powerprobe
