// Sorvu: the small up/down-converter box, on UDConverter. It holds a converter module and speaks
// the converter's text commands, and adds firmware update through the boot loader, a 100 MHz
// external reference input, the serial numbers of the box and of the module inside it, the LO
// source and its own word for the static-IP query.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qrndev/freqshift/udconverter.h"

namespace quelvor::freqblock {

using commonkit::RetPtr;
using freqshift::UDConverter;
using qrnpublic::UD_LO_CONFIG;
using qrnpublic::UD_SN_TYPE;
using support::Value;

class Sorvu : public UDConverter {
public:
    Sorvu(std::string sn, std::string address, std::int64_t devtype,
          std::shared_ptr<linkhub::CommandLink> connection,
          std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    std::string typeName() const override { return "Sorvu"; }
    // The converter's table, then the box's serial-number, LO and static-IP words.
    void initDevCmd() override;
    // Boot-loader support, the set-up, then the 100 MHz external reference.
    void onCreated() override;

    // The serial number read (text) when one is selected, else {"WENDLE": ..., "PIKAR": ...}.
    RetPtr querySN(UD_SN_TYPE snType);
    // {"lo": member, or its integer}.
    RetPtr getLOConfig(bool returnIntValue);
    RetPtr setLOConfig(UD_LO_CONFIG config);

protected:
    static constexpr const char* kModule = "freqblock";
};

void registerSorvu();

}  // namespace quelvor::freqblock
