// Command texts and reply parsers of the beamformer boxes (see wire.h).
#include "qrndev/arraybase/wire.h"

#include <fmt/format.h>

#include <stdexcept>

#include "support/pytext.h"

namespace quelvor::arraybase {

const CommandEntry* findCommand(std::string_view key) {
    for (const auto& e : kCommandTable)
        if (key == e.key) return &e;
    return nullptr;
}

std::string tddCommand(ICMode mode, std::optional<std::int64_t> slotBits) {
    const int v = static_cast<int>(mode);
    if (!slotBits) return fmt::format("TDD {}", v);
    return fmt::format("TDD {},{},{}", v, v, *slotBits);
}

std::optional<std::string> checkBeamId(const Layout& layout, std::int64_t beamId) {
    if (beamId == 0) return std::nullopt;
    const std::int64_t saving = layout.beamSavingCount;
    if (saving >= 1 && beamId >= 1 && beamId + saving - 1 <= layout.beamStorageLimit &&
        (beamId - 1) % saving == 0)
        return std::nullopt;
    return fmt::format("Invalid beam id: {}, beam memory holds ids 1 to {} in groups of {}", beamId,
                       layout.beamStorageLimit, saving);
}

std::int64_t beamSlot(const Layout& layout, std::int64_t beamId) {
    return layout.beamSavingCount > 0 ? beamId / layout.beamSavingCount : 0;
}

namespace {

void appendNumber(std::string& out, double v) {
    out += ',';
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(v));
}

void appendChannels(std::string& out, const ChannelGrid& g, int chain, int ic) {
    for (double v : g.at(static_cast<std::size_t>(chain)).at(static_cast<std::size_t>(ic)))
        appendNumber(out, v);
}

enum class Form { Live, LiveDual, Tdbs, Fbs };

void appendFields(std::string& out, Form form, const PlaneConfig& p, int chain, int ic) {
    const auto com = [&] {
        appendNumber(
            out, p.comStep.at(static_cast<std::size_t>(chain)).at(static_cast<std::size_t>(ic)));
    };
    switch (form) {
        case Form::Live:
            appendChannels(out, p.disable, chain, ic);
            appendChannels(out, p.phase, chain, ic);
            appendChannels(out, p.gain, chain, ic);
            com();
            break;
        case Form::LiveDual:
            appendChannels(out, p.disable, chain, ic);
            appendChannels(out, p.gain, chain, ic);
            com();
            appendChannels(out, p.phase, chain, ic);
            break;
        case Form::Tdbs:
            appendChannels(out, p.disable, chain, ic);
            appendChannels(out, p.gain, chain, ic);
            com();
            break;
        case Form::Fbs:
            appendChannels(out, p.phase, chain, ic);
            break;
    }
}

std::string buildText(const Layout& layout, Form form, std::string header, int chain,
                      const std::vector<const ModeConfig*>& configs) {
    std::string out = std::move(header);
    const int count = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    for (int p = 0; p < count; ++p) {
        const int ic = layout.icOrder.at(static_cast<std::size_t>(p));
        for (const ModeConfig* cfg : configs)
            for (const PlaneConfig& plane : cfg->planes) appendFields(out, form, plane, chain, ic);
    }
    return out;
}

}  // namespace

std::vector<WireCommand> chainCommands(const Layout& layout, ICMode mode, int chain,
                                       std::int64_t beamId,
                                       const std::vector<const ModeConfig*>& configs) {
    const int count = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    const int m = static_cast<int>(mode);
    if (beamId == 0) {
        if (layout.numPolarization > 1)
            return {{buildText(layout, Form::LiveDual, fmt::format("CH_MODULE_CTRL {}", m), chain,
                               configs),
                     false}};
        return {{buildText(layout, Form::Live,
                           fmt::format("MODULE_CTRL_ {},{},{}", count, m, chain), chain, configs),
                 false}};
    }
    const std::int64_t slot = beamSlot(layout, beamId);
    const bool closing = beamId + layout.beamSavingCount - 1 >= layout.beamStorageLimit;
    return {
        {buildText(layout, Form::Tdbs,
                   fmt::format("BEAM_PATTERN_STORE_TDBS_ {},{},{}", m, chain, slot), chain,
                   configs),
         true},
        {buildText(layout, Form::Fbs,
                   fmt::format("BEAM_PATTERN_STORE_FBS_ {},{},{}", m, chain, slot), chain, configs),
         !closing},
    };
}

// ---- temperature compensation -----------------------------------------------------------------

std::string tcCommand(const Layout& layout, const TcConfig& tc, int chain) {
    const int n = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    std::string out = fmt::format("TC_MODULE_CTRL_ {},{}", n, chain);
    for (int i = 0; i < n; ++i) {
        const auto& ic =
            tc.at(static_cast<std::size_t>(chain))
                .at(static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i))));
        for (std::int64_t v : ic) fmt::format_to(std::back_inserter(out), ",{}", v);
    }
    return out;
}

std::string readbackCommand(int chain) {
    return fmt::format("MODULE_READBACK:M{}", chain);
}

namespace {

std::vector<std::string_view> splitComma(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto cut = s.find(',', start);
        out.push_back(
            s.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos) return out;
        start = cut + 1;
    }
}

std::optional<std::int64_t> toInt(std::string_view field) {
    const auto v = support::pyInt(field);
    if (!v || v->kind() != support::Kind::Int) return std::nullopt;
    return v->asInt();
}

}  // namespace

bool hasTcValues(std::string_view reply) {
    return !reply.empty();
}

std::optional<TcConfig> parseTcParams(const Layout& layout, const TcConfig& current,
                                      std::string_view reply) {
    const auto fields = splitComma(reply);
    TcConfig out = current;
    std::size_t next = 0;
    for (int c = 0; c < layout.chainCount(); ++c) {
        for (int i = 0; i < layout.chainIcMap[static_cast<std::size_t>(c)]; ++i) {
            const auto pos =
                static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i)));
            if (static_cast<std::size_t>(c) >= out.size() ||
                pos >= out[static_cast<std::size_t>(c)].size())
                return std::nullopt;
            for (std::size_t f = 0; f < 4; ++f) {
                if (next >= fields.size()) return std::nullopt;
                const auto v = toInt(fields[next++]);
                if (!v || *v < 0 || *v > 31) return std::nullopt;
                out[static_cast<std::size_t>(c)][pos][f] = *v;
            }
        }
    }
    return out;
}

Readback parseReadback(const Layout& layout, int chain, std::string_view reply) {
    Readback rb;
    const std::string stripped = support::pyStrip(reply);
    const auto fields = splitComma(stripped);
    const int n = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    if (fields.size() != static_cast<std::size_t>(5 * n)) {
        rb.status = ReadbackStatus::BadCount;
        return rb;
    }
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i)));
        if (5 * k + 4 >= fields.size()) {
            rb.status = ReadbackStatus::BadField;
            return rb;
        }
        ReadbackIc ic;
        const auto t = toInt(fields[5 * k]);
        if (!t) {
            rb.status = ReadbackStatus::BadField;
            return rb;
        }
        ic.temperature = *t;
        for (std::size_t j = 1; j <= 4; ++j) {
            const auto v = toInt(fields[5 * k + j]);
            if (!v) {
                rb.status = ReadbackStatus::BadField;
                return rb;
            }
            ic.pdet[j - 1] = *v;
        }
        rb.ics.push_back(ic);
    }
    return rb;
}

}  // namespace quelvor::arraybase
