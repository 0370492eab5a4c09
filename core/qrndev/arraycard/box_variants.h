// The single-polarisation beamformer boxes as data. Three hardware forms (the board, the light
// box, the single box) differ from the beamformer core only in geometry, chain layout, IC order
// and whether a frequency change reloads the beam table; each comes in three band classes that
// differ only in frequency, default temperature compensation and the further device types whose
// antenna-kit files they accept. So each model class is one record (arraybase::StrellModel),
// made from its form and band, and given to the core at construction: the core applies it in its
// second phase. The device-type registry names the band class of each device type, and
// makeBoxVariant makes the object of a device type from C++.
//
// A form may also switch operations off: its disabled operations answer ERROR_NOT_SUPPORT with
// "<operation> is not supported in <class>" (disabledResult), on the bound class and on any
// script subclass decorated the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/arraybase/model.h"
#include "qrndev/arraybase/strell.h"

namespace quelvor::arraycard {

using arraybase::StrellModel;
using arraybase::TcValues;
using commonkit::RetPtr;
using qrnpublic::QRNDevType;

// A hardware form: its class and what its constructor sets on top of the core's defaults.
struct BoxForm {
    std::string className;  // "Tavlo"
    std::string module;     // "arraycard", the last part of the package path
    int boards = 1;
    int icsPerBoard = 1;
    int channelsPerIc = 4;
    std::vector<int> chainIcMap;              // ICs on each control chain
    std::optional<std::vector<int>> icOrder;  // chain positions' ICs; none keeps the core's [0]
    bool reloadBeamTable = true;              // a frequency change also reloads the beam table
    std::vector<std::string> disabledOps;     // operations the form switches off
    std::vector<arraybase::CommandChange> commands;  // the form's command-table differences
};

// A band class: a form at one band.
struct BoxBand {
    std::string className;  // "Tavlo28A"
    const BoxForm* form = nullptr;
    arraybase::ModelBand band;
    std::vector<QRNDevType> registeredTypes;  // device types the registry gives this class
};

const BoxForm& tavloForm();
const BoxForm& strellLiteForm();
const BoxForm& strellOneForm();
// The nine band classes, in definition order within each module.
std::span<const BoxBand> boxBands();
const BoxBand* findBoxBand(std::string_view className);
const BoxBand* boxBandForType(std::int64_t devtype);

// The records the core is made with: a form's own class, and a band class (its form's record
// with the band added). One record per class, made once.
const StrellModel& formModel(const BoxForm& form);
const StrellModel& bandModel(const BoxBand& band);

// The object of a device type: the band class the registry names for it, made with its record
// and through both construction phases. ValueError for a type of no band class.
std::shared_ptr<arraybase::Strell> makeBoxVariant(
    std::int64_t devtype, std::string sn, std::string address,
    std::shared_ptr<linkhub::CommandLink> connection,
    std::optional<qrnpublic::DevInterface> interface = std::nullopt);

// Registers every band class for its device types (module path "quelvor.qrndev.<module>").
void registerBoxVariants();

// The answer of a switched-off operation, and the stub's help text and qualified name.
RetPtr disabledResult(std::string_view operation, std::string_view className);
std::string disabledDoc(std::string_view className);
std::string disabledQualName(std::string_view operation, std::string_view className);
bool isDisabled(const BoxForm& form, std::string_view operation);

// The board's setTCConfig: four values [TXC, TXQ, RXC, RXQ] into the working TC table at the
// board's IC, then the chain command. ERROR_BF_TC for a list of another length, a board below
// 1, or a table without that IC (before start-up); a refused send leaves the entry as the device
// has it. The board's own operation: on a core built as no board (another form, one of its
// bands, a bare or multi-panel core) it throws the TypeError of a descriptor of Tavlo given an
// object of another class (descriptorRefusal), before anything is read, changed or sent.
RetPtr setTcConfig(arraybase::Strell& s, const std::vector<std::int64_t>& config,
                   std::int64_t board);

}  // namespace quelvor::arraycard
