/*
 * Applies a box form and then a band to an already-built Strell device, and sets one board's
 * temperature compensation. applyForm runs the form through applyBoxForm on a settings copy taken
 * from the device, writes back only the layout and beam-table flag, and returns the accepted-type
 * list. applyBand then sets the frequency and default TC and merges the band's accepted types into
 * that list, so applyForm must run first.
 */
#include "qrndev/arraycard/box_device.h"

#include <algorithm>

#include "qrndev/arraybase/layout.h"

namespace quelvor::arraycard {

namespace {

// Snapshot of the device fields applyBoxForm reads; freq is truncated to an integer, so 26.5 would
// become 26.
BoxSettings settingsOf(const arraybase::Strell& s) {
    BoxSettings st;
    st.layout = s.layout;
    st.tcDefault = s.tcDefault;
    st.freq = static_cast<std::int64_t>(s.freq);
    st.loadBeamTable = s.loadBeamTable;
    return st;
}

}  // namespace

std::vector<std::pair<QRNDevType, std::int64_t>> applyForm(arraybase::Strell& s,
                                                           const BoxForm& form) {
    s.logger().debug("%s init", form.module);
    BoxSettings st = settingsOf(s);
    applyBoxForm(form, s.devtype(), st);
    // Written back only after applyBoxForm returns, so a throw leaves the device as it was; st's
    // tcDefault and freq are not copied back.
    s.layout = st.layout;
    s.loadBeamTable = st.loadBeamTable;
    return st.supportDevTypes;
}

void applyBand(arraybase::Strell& s, const BoxVariant& band, const std::string& className,
               std::vector<std::pair<QRNDevType, std::int64_t>>& types) {
    s.logger().debug("%s init", className);
    if (band.freq) {
        s.freq = static_cast<double>(*band.freq);
        s.freqIsInt = true;
    }
    s.constructDefaultTC(band.defaultTc);
    BoxSettings st;
    st.supportDevTypes = std::move(types);
    // Each accepted type ends up once: an existing entry gets its value reset to the type's own
    // number, a missing one is appended, so [(A,a)] with accepted [A,B] gives [(A,a),(B,b)].
    for (QRNDevType t : band.acceptedTypes) {
        auto it = std::find_if(st.supportDevTypes.begin(), st.supportDevTypes.end(),
                               [t](const auto& e) { return e.first == t; });
        if (it != st.supportDevTypes.end())
            it->second = static_cast<std::int64_t>(t);
        else
            st.supportDevTypes.emplace_back(t, static_cast<std::int64_t>(t));
    }
    types = std::move(st.supportDevTypes);
}

RetPtr setTcConfig(arraybase::Strell& s, const std::vector<std::int64_t>& config,
                   std::int64_t board) {
    if (config.size() != 4)
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC,
                        "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]");
    if (board < 1)
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC, "Invalid board: " + std::to_string(board));
    // A board beyond the count maps to the first IC, as the board conversion gives it.
    const arraybase::BoardMapping at = arraybase::mapBoard(s.layout, board);
    const auto& order = s.layout.icOrder;
    if (at.ic < 0 || static_cast<std::size_t>(at.ic) >= order.size())
        return s.refuse(qrnpublic::RetCode::ERROR_BF_TC,
                        "No TC entry for board " + std::to_string(board));
    const int entry = order[static_cast<std::size_t>(at.ic)];
    if (at.chain < 0 || static_cast<std::size_t>(at.chain) >= s.tcConfig.size() || entry < 0 ||
        static_cast<std::size_t>(entry) >= s.tcConfig[static_cast<std::size_t>(at.chain)].size())
        return s.refuse(
            qrnpublic::RetCode::ERROR_BF_TC,
            "No TC entry for board " + std::to_string(board) + ": the device is not initialised");
    auto& values = s.tcConfig[static_cast<std::size_t>(at.chain)][static_cast<std::size_t>(entry)];
    // The table changes before the send, so the four values stay in it even when setTCChainConfig
    // refuses.
    for (std::size_t f = 0; f < 4; ++f) values[f] = config[f];
    return s.setTCChainConfig(at.chain);
}

}  // namespace quelvor::arraycard
