// quelvor._native.qrndev.freqcase: the up/down-converter box Wendle, a UDConverter with its own
// frequency commands, static IP and state text. The operations it shares with UDConverter come
// from the base's binding and run Wendle's hooks; the state operations take the box's own items.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/freqcase/wendle.h"
#include "qrndev/freqshift_py.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using freqcase::Wendle;
using qrnpublic::UDState;
using support::Value;

// Defines Wendle on m from bindConverterBox and adds the box's static-IP and state operations,
// plus two private attributes that the Python side of the class reads.
void bindFreqcase(nb::module_& m) {
    // The returned class object is reused for the chain of defs below.
    auto cls = bindConverterBox<Wendle>(
        m, "Wendle",
        "The up/down-converter box: newline-ended text commands, static IP, and the state as one "
        "text of digits.");
    // Each lambda calls the core method directly and returns its result as it is. Arguments are
    // taken as handles so that the coerce and enum readers decide what is accepted.
    cls.def(
           "queryStaticIP", [](Wendle& d) { return d.queryStaticIP(); },
           nb::sig("def queryStaticIP(self) -> quelvor.commonkit.RetType"),
           "Reads the box's static IP address. RetData (OK): the address text. "
           "ERROR_FW_NOT_SUPPORT below firmware 3.0.2.2 (nothing is "
           "sent). " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "resetStaticIP",
            [](Wendle& d, nb::handle reboot) { return d.resetStaticIP(truth(reboot)); },
            "reboot"_a.none() = false,
            nb::sig("def resetStaticIP(self, reboot: bool = False) -> quelvor.commonkit.RetType"),
            "Resets the box's static IP address to its default; reboot restarts the box. Returns "
            "OK, ERROR_FW_NOT_SUPPORT below firmware 3.0.2.2. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getUDState",
            [](Wendle& d, nb::handle item) {
                // The item defaults to UDState::NO_SET, which the docstring describes as returning
                // the whole state map rather than one item's integer.
                return d.getUDState(toEnum<UDState>(item, "getUDState", "item"));
            },
            "item"_a.none() = UDState::NO_SET,
            nb::sig("def getUDState(self, item: quelvor.QRNPublic.UDState | int = "
                    "quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType"),
            "Reads the box's state, waiting up to 3.3 s for the PLO to lock. RetData (OK): the "
            "state map for NO_SET, else the integer of that item. ERROR_UD_STATE for a state "
            "text of another length (\"Invalid state: ...\"), with a code other than 0 "
            "(\"Unknown UD state:...\") or with a character that is no digit; "
            "ERROR_PLO_UNLOCK (\"PLO unlock for 3.3s\") when the PLO does not "
            "lock. " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "setUDState",
            [](Wendle& d, nb::handle newState, nb::handle item) {
                // Unlike getUDState, item is not passed through toEnum here: both newState and
                // item go through toValue unchanged. A map, a member, an integer or any other
                // value therefore reaches setUDState, and the core judges it there.
                return d.setUDState(toValue(newState), toValue(item));
            },
            "newState"_a.none(), "item"_a.none() = UDState::NO_SET,
            nb::sig("def setUDState(self, newState: typing.Any, item: quelvor.QRNPublic.UDState | "
                    "int = "
                    "quelvor.QRNPublic.UDState.NO_SET) -> quelvor.commonkit.RetType"),
            "Writes the box's state: for NO_SET a map of every item to its value, else the value "
            "of item (SOURCE_100M: a UD_REF member or value). RetData (OK): the whole state map "
            "after the write. ERROR_UD_STATE (\"SetUDState exception\") for a map without "
            "every item, a value that does not write as one digit or a SOURCE_100M value that is "
            "no UD_REF (nothing is sent), and when the exchange fails; the state text the box "
            "returns is checked as getUDState checks it (ERROR_UD_STATE, ERROR_PLO_UNLOCK).")
        .def(
            "_Wendle__checkUDState",
            [](Wendle& d, nb::handle text, nb::handle item) {
                // The name _Wendle__checkUDState is how Python mangles __checkUDState inside class
                // Wendle, so self.__checkUDState in the class's Python code finds this entry. The
                // refusal message uses the names the Python side spells, __checkUDState and
                // item_get.
                return d.checkUDState(toValue(text),
                                      toEnum<UDState>(item, "__checkUDState", "item_get"));
            },
            "state_str"_a.none(),
            "item_get"_a.none().sig("quelvor.QRNPublic.UDState.NO_SET") = UDState::NO_SET)
        .def_prop_ro(
            "_Wendle__state", [](const Wendle& d) { return livePython(d.state()); },
            QUELVOR_ACCESSORS(Wendle, "_Wendle__state"))
        .def_prop_ro(
            "_delta_mgt",
            [](const Wendle& d) -> nb::object {
                // With no delta manager set, the property reads None instead of raising.
                // Freqshift's live fields behave differently and raise AttributeError when unset.
                if (!d.deltaManager()) return nb::none();
                // nb::cast needs the manager's C++ type to be registered with nanobind; otherwise
                // the cast raises.
                return nb::cast(d.deltaManager());
            },
            QUELVOR_ACCESSORS(Wendle, "_delta_mgt"));
}

}  // namespace quelvor::bindings
