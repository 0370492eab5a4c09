// The single-polarisation beamformer boxes as data. Three hardware forms (the board, the light
// box, the single box) differ from the beamformer core only in geometry, chain layout, IC order
// and whether a frequency change reloads the beam table; each comes in three band classes that
// differ only in frequency, default temperature compensation and the further device types whose
// antenna-kit files they accept. So each model is one record, and one routine applies a record
// to the core's settings; the device-type registry names the model's class for its types.
//
// A form may also switch operations off: its disabled operations answer ERROR_NOT_SUPPORT with
// "<operation> is not supported in <class>" (disabledResult), on the bound class and on any
// script subclass decorated the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"

namespace quelvor::arraycard {

using arraybase::Layout;
using arraybase::TcConfig;
using arraybase::TcValues;
using commonkit::RetPtr;
using qrnpublic::QRNDevType;

// A hardware form: what its constructor sets on top of the core's defaults.
struct BoxForm {
    std::string name;    // the form's class name ("Tavlo")
    std::string module;  // its module ("arraycard"), the last part of the package path
    int boards = 1;
    int icsPerBoard = 1;
    int channelsPerIc = 4;
    std::vector<int> chainIcMap;           // ICs on each control chain
    bool reverseIcOrder = false;           // chain positions carry the ICs last to first
    bool loadBeamTable = true;             // a frequency change also reloads the beam table
    std::vector<std::string> disabledOps;  // operations the form switches off
    bool hasTcSetter = false;              // the board's own setTCConfig
};

// A band class: a form at one band.
struct BoxVariant {
    std::string className;  // "Tavlo28A"
    const BoxForm* form = nullptr;
    std::optional<std::int64_t> freq;  // GHz; none keeps the core's 28
    TcValues defaultTc{};
    std::vector<QRNDevType> acceptedTypes;    // added to the device's own type, in order
    std::vector<QRNDevType> registeredTypes;  // device types the registry gives this class
};

const BoxForm& tavloForm();
const BoxForm& strellLiteForm();
const BoxForm& strellOneForm();
// The nine band classes, in definition order within each module.
std::span<const BoxVariant> boxVariants();
const BoxVariant* findBoxVariant(std::string_view className);
const BoxVariant* boxVariantForType(std::int64_t devtype);

// What a model sets on the core (the rest stays as the core's constructor left it).
struct BoxSettings {
    Layout layout;
    TcConfig tcDefault;
    std::int64_t freq = 28;
    bool loadBeamTable = true;
    // The accepted device types: QRNDevType member -> its number, in insertion order.
    std::vector<std::pair<QRNDevType, std::int64_t>> supportDevTypes;
};

// Applies the form, then the band, for a device of type devtype: the form's geometry and the
// device's own type, then the band's frequency, a default TC table of the form's chains (one
// list per IC, each its own) and the band's types (an existing entry is overwritten in place).
// Throws ValueError when devtype names no QRNDevType member; nothing is changed then.
void applyBoxForm(const BoxForm& form, std::int64_t devtype, BoxSettings& s);
void applyBoxVariant(const BoxVariant& v, std::int64_t devtype, BoxSettings& s);

// Registers every band class for its device types (module path "quelvor.qrndev.<module>").
void registerBoxVariants();

// The answer of a switched-off operation, and the stub's help text and qualified name.
RetPtr disabledResult(std::string_view operation, std::string_view className);
std::string disabledDoc(std::string_view className);
std::string disabledQualName(std::string_view operation, std::string_view className);
bool isDisabled(const BoxForm& form, std::string_view operation);

}  // namespace quelvor::arraycard
