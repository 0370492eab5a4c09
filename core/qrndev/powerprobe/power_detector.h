// PowerDetector (Python: PD): the power detector on a serial port. It reads voltage and power at a
// frequency, turning the detector's two sentinel readings into errors, and keeps every
// calibration configuration the detector accepted, so that it can send them again. Before each
// reading (outside web mode) it asks the serial link whether it is up; a link that dropped is
// reopened with a device reset through DTR, the detector initialised again and the kept
// calibration sent again, one frequency per command.
//
// Commands go through the device base's typed exchange with nothing appended (the detector frames
// a command by its braces) and the device base's pause before the reply line. The texts and the
// reading of replies are in wire.h, the numbers in numeric.h. A reading's data is handed on as
// the device gave it; only a voltage that is no number raises (it cannot be scaled to mV). The
// link's own operations (getConnAvailable, initConnection with reboot, closeConnection) are
// those of the library's serial connection, or of a script's connection object, reached through
// the same C++ interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/device.h"
#include "qrndev/powerprobe/numeric.h"
#include "qrndev/powerprobe/wire.h"

namespace quelvor::linkhub {
class DevConnection;
class RebootableLink;
}  // namespace quelvor::linkhub

namespace quelvor::powerprobe {

using commonkit::RetPtr;
using qrndev::DevInitState;
using qrnpublic::RetCode;

// The last dotted part of the module's import name, which the constructor logs.
inline constexpr const char* kModuleShortName = "powerprobe";

// The constructor takes exactly the four values sn, address, device type and connection;
// ValueError for any other number of them.
void checkConstructorArgCount(std::size_t given);

class PowerDetector : public qrndev::Device {
public:
    // The interface is always the serial port; the argument is there for the shared binding of
    // device classes and is not used.
    PowerDetector(std::string sn, std::string address, std::int64_t devtype,
                  std::shared_ptr<linkhub::CommandLink> connection,
                  std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    // Sets the four table entries of kCommandTable (replacing entries of the same key); the
    // base's entries are not added.
    void initDevCmd() override;
    // Logs "<module> init".
    void onCreated() override;
    // Sends initPdDev; an accepted reply (wire.h: initAccepted) reaches ST_INIT_OK. The
    // argument is not used. Any failure on the way is ERROR_DEV_NOT_INIT, logged with it.
    RetPtr instanceInit(bool isCustomCalibration) override;
    // The reply to the initialisation: the table entry initPdDev (a script's class may define an
    // operation of that name, which then answers instead).
    virtual linkhub::Reply initReply() { return sendEntry("initPdDev"); }

    // Voltage in mV (the reading times 1000); ERROR_PD_SOURCE when no source is connected.
    // TypeError for a reading that is no number.
    RetPtr getVoltageValue(const Value& freq);
    // Power in dBm; ERROR_PD_CALI when the detector is not calibrated.
    RetPtr getPowerValue(const Value& freq);
    // Takes config (frequency key -> calibration map) into the cache, then sends it unchanged;
    // the entries stay cached when the send fails. The result carries no data.
    RetPtr setCaliConfig(const support::Map& config);
    // Closes the link and recovers (reopen with a reset, initialise, re-send the calibration);
    // ERROR "Reboot failed" when the recovery failed or the device refused its initialisation.
    // ERROR_METHOD_NOT_SUPPORT in web mode, where there is no local link to reset.
    RetPtr reboot();

    // The command text of cmdId with data as its one argument (logged at debug level).
    std::string genCmd(const Value& cmdId, const Value& data = Value(std::string())) const;
    // A reading: recovers a dropped link first (not in web mode), sends the command, and turns
    // the sentinels of commands 4 and 5 into their errors.
    RetPtr getPDValue(const Value& cmdId, const Value& freq);
    // Reopens the link with a device reset, initialises the device and sends the cache again.
    // A reopening that fails is ERROR_COMM_INIT; an initialisation the device refuses leaves the
    // device at ST_DEV_INIT and the cache unsent, and the recovery answers OK.
    RetPtr recoverInitAndCali();
    // Sends each cached frequency in its own command, in cache order; ERROR_PD_CALI at the
    // first the device refuses.
    RetPtr reCaliConfig();

    // Frequency key -> calibration map, in the order the keys were first given.
    const support::Map& caliCache() const { return caliCache_; }
    // Replaces the whole cache (a script that assigns the attribute, to empty it say).
    void setCaliCache(support::Map cache) { caliCache_ = std::move(cache); }

    std::string typeName() const override { return "PD"; }

private:
    // The link's own operations; AttributeError (TypeError for a link that cannot reboot the
    // device) when the connection does not offer them, as a call by name would.
    linkhub::DevConnection& devLink(const char* operation) const;
    linkhub::RebootableLink& rebootableLink() const;
    bool linkAvailable() const;
    // The recovery; `initialised` tells whether the device took its initialisation.
    RetPtr recover(bool& initialised);
    RetPtr refuse(RetCode code, const std::string& message) const;

    support::Map caliCache_;
};

// Registers the detector for its device type (DEV_PD_COMPORT over COMPORT), with the Python
// module and class scripts see.
void registerPowerDetector();

}  // namespace quelvor::powerprobe
