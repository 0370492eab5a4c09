// Command texts and reply parsers of the beamformer boxes (see wire.h).
#include "qrndev/arraybase/wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "qrndev/reply_readers.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

// Linear look-up in kCommandTable; an unknown key gives nullptr.
const qrndev::EntrySpec<>* findCommand(std::string_view key) {
    for (const auto& e : kCommandTable)
        if (key == e.key) return &e;
    return nullptr;
}

std::string tddCommand(ICMode mode, std::optional<std::int64_t> slotBits) {
    const int v = static_cast<int>(mode);
    // The mode's integer value is written once without slot bits and twice with them, e.g. "TDD
    // 1,1,5".
    if (!slotBits) return fmt::format("TDD {}", v);
    return fmt::format("TDD {},{},{}", v, v, *slotBits);
}

std::optional<std::string> checkBeamId(const Layout& layout, std::int64_t beamId) {
    // Id 0 is live control and always passes.
    if (beamId == 0) return std::nullopt;
    const std::int64_t saving = layout.beamSavingCount;
    // Valid ids start each group of `saving` slots. With limit 64 and saving 4, the valid ids are
    // 1, 5, …, 61 (61 <= 64-3), and 62 is refused. A saving below 1 refuses every id except 0.
    if (saving >= 1 && beamId >= 1 && beamId <= layout.beamStorageLimit - (saving - 1) &&
        (beamId - 1) % saving == 0)
        return std::nullopt;
    return fmt::format("Invalid beam id: {}, beam memory holds ids 1 to {} in groups of {}", beamId,
                       layout.beamStorageLimit, saving);
}

std::int64_t beamSlot(const Layout& layout, std::int64_t beamId) {
    // For example, id 5 with saving 4 gives slot 1, and id 1 gives slot 0. A zero saving count
    // gives slot 0.
    return layout.beamSavingCount > 0 ? beamId / layout.beamSavingCount : 0;
}

namespace {

enum class Form { Live, LiveDual, Tdbs, Fbs };

// The most characters one field takes: a comma and an int64 with its sign.
constexpr std::size_t kFieldWidth = 21;

// Writes a comma and then the value truncated toward zero, taking at most kFieldWidth characters;
// the caller must leave that much room.
char* putNumber(char* p, double v) {
    *p++ = ',';
    // A value beyond 64 bits (a flag of a table file, a step given as 2**63 - 1 and rounded up
    // on its way into the store) is held at the nearest bound; one that is not a number or
    // infinite raises as int() does.
    const std::int64_t n =
        std::fabs(v) < 0x1p63 ? static_cast<std::int64_t>(v) : support::truncHeld(v);
    // Flags and steps are below 100: one or two digits without the general conversion.
    if (n >= 0 && n < 10) {
        *p++ = static_cast<char>('0' + n);
        return p;
    }
    if (n >= 10 && n < 100) {
        *p++ = static_cast<char>('0' + n / 10);
        *p++ = static_cast<char>('0' + n % 10);
        return p;
    }
    return std::to_chars(p, p + kFieldWidth, n).ptr;
}

char* putChannels(char* p, const ChannelGrid& g, int chain, int ic) {
    for (double v : g.at(static_cast<std::size_t>(chain)).at(static_cast<std::size_t>(ic)))
        p = putNumber(p, v);
    return p;
}

// Field order per form: Live is disable, phase, gain, com; LiveDual is disable, gain, com, phase;
// Tdbs is disable, gain, com; Fbs is phase only. A bad chain or IC throws std::out_of_range from
// at().
char* putFields(char* p, Form form, const PlaneConfig& pl, int chain, int ic) {
    const auto com = [&](char* q) {
        return putNumber(
            q, pl.comStep.at(static_cast<std::size_t>(chain)).at(static_cast<std::size_t>(ic)));
    };
    switch (form) {
        case Form::Live:
            p = putChannels(p, pl.disable, chain, ic);
            p = putChannels(p, pl.phase, chain, ic);
            p = putChannels(p, pl.gain, chain, ic);
            return com(p);
        case Form::LiveDual:
            p = putChannels(p, pl.disable, chain, ic);
            p = putChannels(p, pl.gain, chain, ic);
            p = com(p);
            return putChannels(p, pl.phase, chain, ic);
        case Form::Tdbs:
            p = putChannels(p, pl.disable, chain, ic);
            p = putChannels(p, pl.gain, chain, ic);
            return com(p);
        case Form::Fbs:
            return putChannels(p, pl.phase, chain, ic);
    }
    return p;
}

// The fields one IC of one plane writes in `form`, at most.
std::size_t fieldsOf(Form form, const PlaneConfig& pl, int chain, int ic) {
    // Must count exactly what putFields writes, because buildText sizes its buffer from this
    // count. LiveDual writes the same fields as Live, only in a different order.
    const auto n = [&](const ChannelGrid& g) {
        return g.at(static_cast<std::size_t>(chain)).at(static_cast<std::size_t>(ic)).size();
    };
    switch (form) {
        case Form::Live:
        case Form::LiveDual:
            return n(pl.disable) + n(pl.phase) + n(pl.gain) + 1;
        case Form::Tdbs:
            return n(pl.disable) + n(pl.gain) + 1;
        case Form::Fbs:
            return n(pl.phase);
    }
    return 0;
}

// header, then the fields of every IC of the chain in command order, into `out` (its storage
// reused): written into a buffer with room for the widest numbers (never cleared), then copied.
// The buffer is the call's own: a thread-local one would be destroyed, where MinGW emulates
// thread-locals, after its storage was freed.
void buildText(std::string& out, const Layout& layout, Form form, std::string_view header,
               int chain, const std::vector<const ModeConfig*>& configs) {
    const int count = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    std::size_t fields = 0;
    // The first pass uses at() for every index, so the second pass can index icOrder without
    // checks.
    for (int p = 0; p < count; ++p) {
        const int ic = layout.icOrder.at(static_cast<std::size_t>(p));
        for (const ModeConfig* cfg : configs)
            for (const PlaneConfig& plane : cfg->planes) fields += fieldsOf(form, plane, chain, ic);
    }
    // For example, a 20-character header with 10 fields needs 20 + 10 * 21 = 230 bytes.
    const std::size_t need = header.size() + fields * kFieldWidth;
    const std::unique_ptr<char[]> room(new char[need]);
    char* const begin = room.get();
    char* p = std::copy(header.begin(), header.end(), begin);
    for (int k = 0; k < count; ++k) {
        const int ic = layout.icOrder[static_cast<std::size_t>(k)];
        for (const ModeConfig* cfg : configs)
            for (const PlaneConfig& plane : cfg->planes) p = putFields(p, form, plane, chain, ic);
    }
    // Only the characters actually written are copied, not the full reserved size.
    out.assign(begin, static_cast<std::size_t>(p - begin));
}

// A header of the form "NAME a,b,c" from whole numbers.
std::string_view header(std::array<char, 96>& buf, std::string_view name,
                        std::initializer_list<std::int64_t> values) {
    // The name, then a space before the first value and commas between values, e.g. "MODULE_CTRL_
    // 4,1,0". The view points into `buf`, which the next header call overwrites.
    char* p = std::copy(name.begin(), name.end(), buf.data());
    char sep = ' ';
    for (std::int64_t v : values) {
        *p++ = sep;
        sep = ',';
        p = std::to_chars(p, buf.data() + buf.size(), v).ptr;
    }
    return {buf.data(), static_cast<std::size_t>(p - buf.data())};
}

}  // namespace

void chainCommandsInto(const Layout& layout, ICMode mode, int chain, std::int64_t beamId,
                       const std::vector<const ModeConfig*>& configs,
                       std::vector<WireCommand>& out) {
    const int count = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    const int m = static_cast<int>(mode);
    std::array<char, 96> head{};
    // Id 0 gives one live command that is sent at once. Dual polarisation gives only the mode in
    // the header, while a single polarisation gives the IC count, mode and chain.
    if (beamId == 0) {
        out.resize(1);
        out[0].deferred = false;
        if (layout.numPolarization > 1)
            buildText(out[0].text, layout, Form::LiveDual, header(head, "CH_MODULE_CTRL", {m}),
                      chain, configs);
        else
            buildText(out[0].text, layout, Form::Live,
                      header(head, "MODULE_CTRL_", {count, m, chain}), chain, configs);
        return;
    }
    const std::int64_t slot = beamSlot(layout, beamId);
    // The group that reaches the storage limit closes the memory. With limit 64 and saving 4, id
    // 61 gives 61+3 >= 64, so its FBS command is not deferred, while id 57's is. The TDBS command
    // is always deferred.
    const bool closing = beamId + layout.beamSavingCount - 1 >= layout.beamStorageLimit;
    // resize reuses the vector's existing commands, so their text storage is kept across calls.
    out.resize(2);
    buildText(out[0].text, layout, Form::Tdbs,
              header(head, "BEAM_PATTERN_STORE_TDBS_", {m, chain, slot}), chain, configs);
    out[0].deferred = true;
    buildText(out[1].text, layout, Form::Fbs,
              header(head, "BEAM_PATTERN_STORE_FBS_", {m, chain, slot}), chain, configs);
    out[1].deferred = !closing;
}

std::vector<WireCommand> chainCommands(const Layout& layout, ICMode mode, int chain,
                                       std::int64_t beamId,
                                       const std::vector<const ModeConfig*>& configs) {
    std::vector<WireCommand> out;
    chainCommandsInto(layout, mode, chain, beamId, configs, out);
    return out;
}

// ---- temperature compensation -----------------------------------------------------------------

std::string tcCommand(const Layout& layout, const TcConfig& tc, int chain) {
    const int n = layout.chainIcMap.at(static_cast<std::size_t>(chain));
    // The header holds the chain's IC count and the chain; then each IC's TC values follow in
    // icOrder order.
    std::string out = fmt::format("TC_MODULE_CTRL_ {},{}", n, chain);
    for (int i = 0; i < n; ++i) {
        const auto& ic =
            tc.at(static_cast<std::size_t>(chain))
                .at(static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i))));
        for (std::int64_t v : ic) fmt::format_to(std::back_inserter(out), ",{}", v);
    }
    return out;
}

// For example, chain 3 gives "MODULE_READBACK:M3".
std::string readbackCommand(int chain) {
    return fmt::format("MODULE_READBACK:M{}", chain);
}

namespace {

// Empty fields are kept: "" gives one field, "a,,b" gives three, and a trailing comma gives an
// empty last field.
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

}  // namespace

bool hasTcValues(std::string_view reply) {
    return !reply.empty();
}

std::optional<TcConfig> parseTcParams(const Layout& layout, const TcConfig& current,
                                      std::string_view reply) {
    // Starts from `current`, so entries the layout does not name keep their values. Fields beyond
    // those consumed are ignored.
    const auto fields = splitComma(reply);
    TcConfig out = current;
    std::size_t next = 0;
    for (int c = 0; c < layout.chainCount(); ++c) {
        for (int i = 0; i < layout.chainIcMap[static_cast<std::size_t>(c)]; ++i) {
            const auto pos =
                static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i)));
            // `current` must already have a slot for every chain and IC position the layout names;
            // otherwise the reply is refused.
            if (static_cast<std::size_t>(c) >= out.size() ||
                pos >= out[static_cast<std::size_t>(c)].size())
                return std::nullopt;
            // Each IC takes four consecutive fields, read chain by chain and in icOrder within a
            // chain. A short reply, a non-integer or a value outside 0 to 31 gives nullopt.
            for (std::size_t f = 0; f < 4; ++f) {
                if (next >= fields.size()) return std::nullopt;
                const auto v = qrndev::textInteger(fields[next++]);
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
    // Exactly five fields per IC: a reply with a different count is refused before any field is
    // parsed.
    if (fields.size() != static_cast<std::size_t>(5 * n)) {
        rb.status = ReadbackStatus::BadCount;
        return rb;
    }
    for (int i = 0; i < n; ++i) {
        // IC k's fields sit at 5k to 5k+4, where k is its icOrder position rather than its place
        // in the reply; the check below refuses a k that lies outside the reply.
        const auto k = static_cast<std::size_t>(layout.icOrder.at(static_cast<std::size_t>(i)));
        if (5 * k + 4 >= fields.size()) {
            rb.status = ReadbackStatus::BadField;
            return rb;
        }
        ReadbackIc ic;
        const auto t = qrndev::textInteger(fields[5 * k]);
        if (!t) {
            rb.status = ReadbackStatus::BadField;
            return rb;
        }
        ic.temperature = *t;
        // The four values after the temperature fill pdet in order.
        for (std::size_t j = 1; j <= 4; ++j) {
            const auto v = qrndev::textInteger(fields[5 * k + j]);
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
