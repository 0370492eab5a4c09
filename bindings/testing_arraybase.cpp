// quelvor._native._testing, the hooks of the beamformer family's benchmarks and tests: a
// measuring entry of the numeric core, which times one beam of a synthetic 64-channel box inside
// C++ so the figure holds no interpreter overhead; and the synthetic table and kit given to a
// device as its managers.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <cmath>
#include <map>

#include "linkhub/connection.h"
#include "qrndev/arraybase/numeric.h"
#include "qrndev/arraybase/strell.h"
#include "support/binding.h"
#include "support/gil.h"

namespace quelvor::bindings {

using namespace nb::literals;
namespace ab = arraybase;

namespace {

// The synthetic box of the benchmark: 16 ICs of 4 channels on one chain, every common step
// usable, element data for the gain 10 dB at every 5-degree phase. bench/ builds the same table
// with numpy from the same formulas.
ab::Layout benchLayout(int ics = 16) {
    ab::Layout l;
    l.numBoard = ics;
    l.chainIcMap = {ics};
    l.icOrder.clear();
    for (int i = 0; i < ics; ++i) l.icOrder.push_back(i);
    return l;
}

ab::CalibrationTable benchTable(const ab::Layout& l) {
    ab::CalibrationTable t;
    for (int b = 1; b <= l.numBoard; ++b) {
        std::vector<double> off;
        for (int j = 0; j < l.chPerIc; ++j) off.push_back(std::fmod(b * 1.7 + j * 0.9, 5.0));
        t.tx.boardOffsets.push_back(off);
        std::vector<ab::ModeCalibration::ComRange> ranges;
        for (int s = 0; s < 16; ++s) ranges.push_back({s, 0.0, 20.0});
        t.tx.comRanges.push_back(ranges);
        for (int s = 0; s < 16; ++s)
            for (int ch = 1; ch <= l.chPerIc; ++ch)
                for (int ph = 0; ph < 360; ph += 5)
                    t.tx.addElement(
                        b, s, ch, 10.0, ph,
                        {(s + ch) % 16, (ph / 5 + b) % 64, std::abs(s - 7) * 0.1 + ch * 0.01,
                         ((ph / 5 + b + s) % 3) * 0.1});
    }
    return t;
}

// The synthetic table and a fixed kit as a device's managers, for the end-to-end benchmarks:
// the device core's own cost without the cost of a table kept in Python.
class BenchCalibration : public ab::CalibrationProvider {
public:
    explicit BenchCalibration(const ab::Layout& l) : table_(benchTable(l)), ics_(l.totalIcs()) {}
    commonkit::RetPtr parse(const support::Value&) override { return commonkit::okRet(); }
    ab::TcConfig tcConfig() override {
        return {std::vector<ab::TcValues>(static_cast<std::size_t>(ics_), {8, 6, 2, 11})};
    }
    std::optional<std::pair<double, double>> dynamicRange(ab::ICMode, std::string_view) override {
        return std::pair{0.0, 20.0};
    }
    std::pair<double, double> boardComDR(ab::ICMode, int, std::string_view) override {
        return {0.0, 20.0};
    }
    double boardEleDR(ab::ICMode, int, std::string_view) override { return 20.0; }
    commonkit::RetPtr frequencyList() override {
        return commonkit::okRet(support::Value(support::List{support::Value(28)}));
    }
    // No ranges for the beam store: the benchmark hands it its own.
    ab::BeamRanges beamRanges() override { return {}; }
    void boardsOffset(std::span<const int> b, std::string_view m, int c,
                      std::vector<std::vector<double>>& o) override {
        table_.boardsOffset(b, m, c, o);
    }
    void searchComStepDR(int b, std::string_view m, double lo, double hi,
                         std::vector<std::int64_t>& o) override {
        table_.searchComStepDR(b, m, lo, hi, o);
    }
    void comData(std::string_view m, int f, int c, std::span<const int> ch,
                 const std::vector<std::vector<double>>& g,
                 const std::vector<std::vector<double>>& p,
                 const std::vector<std::vector<std::int64_t>>& l,
                 std::vector<std::vector<ab::ComCandidate>>& o) override {
        table_.comData(m, f, c, ch, g, p, l, o);
    }
    bool elementGroups(std::string_view m, int b, std::span<const int> ch,
                       std::span<const double> g, std::span<const double> p,
                       std::vector<const ab::StepEntries*>& o) override {
        return table_.elementGroups(m, b, ch, g, p, o);
    }

private:
    ab::CalibrationTable table_;
    int ics_;
};

class BenchKit : public ab::KitProvider {
public:
    explicit BenchKit(int channels) {
        info_.dx = info_.dy = 5.0;
        info_.steeringLow = -60;
        info_.steeringHigh = 60;
        info_.offsetTx.assign(static_cast<std::size_t>(channels), 0.0);
        info_.offsetRx = info_.offsetTx;
    }
    commonkit::RetPtr selectedKit(ab::KitInfo& out) override {
        out = info_;
        return commonkit::okRet();
    }
    const ab::KitInfo* selectedKitInPlace() override { return &info_; }
    commonkit::RetPtr parse() override { return commonkit::okRet(); }
    commonkit::RetPtr select(const std::string&) override { return commonkit::okRet(); }

private:
    ab::KitInfo info_;
};

// A link that accepts every command at once (the integer 0 that a device answers to a write),
// without a socket: a call through it costs the device core's own work alone. The benchmarks
// time the same call on it and over the real link, so the exchange's share can be shown.
class InstantLink : public linkhub::CommandLink {
public:
    // Commands with a text reply answer `reply` when one is given; all others the number 0.
    explicit InstantLink(std::optional<std::string> reply = std::nullopt)
        : reply_(std::move(reply)) {}
    commonkit::RetPtr sendCmd(const support::Value&, const support::Value&,
                              const support::Value&) override {
        return commonkit::okRet(support::Value(0));
    }
    void setConnTimeout(const support::Value&) override {}
    std::string typeName() const override { return "InstantLink"; }
    linkhub::Reply exchange(std::string_view, commonkit::RspType rsp, linkhub::Pause) override {
        if (reply_ && rsp == commonkit::RspType::RSP_STRING) return linkhub::Reply::ok(*reply_);
        return linkhub::Reply::ok(framing::Number(std::uint64_t{0}));
    }

private:
    std::optional<std::string> reply_;
};

}  // namespace

void bindArraybaseTesting(nb::module_& m) {
    // Benchmark hook: the device's link replaced by an instant one (True) or put back (False);
    // with `reply`, every text command answers that text.
    m.def(
        "use_instant_link",
        [](nb::handle dev, bool on, std::optional<std::string> reply) {
            auto& s = nb::cast<ab::Strell&>(dev);
            static std::map<const ab::Strell*, std::shared_ptr<linkhub::CommandLink>> saved;
            if (on) {
                if (!saved.count(&s)) saved[&s] = s.connection();
                s.setConnection(std::make_shared<InstantLink>(std::move(reply)));
            } else if (auto it = saved.find(&s); it != saved.end()) {
                s.setConnection(it->second);
                saved.erase(it);
            }
        },
        "dev"_a, "on"_a, "reply"_a.sig("None") = nb::none());

    // (seconds per beam, COM steps, gain steps, phase steps) of `iterations` beams at (theta,
    // phi) with gain 10 dB on the synthetic 64-channel box.
    m.def(
        "bench_beam_core",
        [](int iterations, double theta, double phi) {
            const ab::Layout l = benchLayout();
            ab::CalibrationTable table = benchTable(l);
            std::vector<double> kit;
            for (int n = 0; n < l.totalChannels(); ++n) kit.push_back(std::fmod(n * 0.3, 7.0));
            ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ui;
            ab::ConversionScratch scratch;
            const ab::ConversionContext ctx{l,       table,     ab::ICMode::TX, kit,
                                            nullptr, "DevCtrl", &scratch};
            GilRelease release;
            const auto start = std::chrono::steady_clock::now();
            for (int it = 0; it < iterations; ++it) {
                ab::phaseMatrixInto(l, ab::phaseSteps(28, 5.0, 5.0, theta, phi, 1), ui.phase);
                for (auto& ic : ui.gain[0]) std::fill(ic.begin(), ic.end(), 10.0);
                if (auto err = ab::convertChain(ctx, 0, 0, ui, dev))
                    throw std::runtime_error(err->message);
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::vector<double> com, gain, phase;
            for (std::size_t i = 0; i < dev.comStep[0].size(); ++i) {
                com.push_back(dev.comStep[0][i]);
                for (std::size_t j = 0; j < dev.gain[0][i].size(); ++j) {
                    gain.push_back(dev.gain[0][i][j]);
                    phase.push_back(dev.phase[0][i][j]);
                }
            }
            return std::make_tuple(took.count() / iterations, com, gain, phase);
        },
        "iterations"_a, "theta"_a, "phi"_a);

    // Benchmark hook: lays a device out as the synthetic box (`ics` ICs of 4 channels on one
    // chain, 16 by default) and gives it the synthetic table and a fixed kit as its managers.
    m.def(
        "install_bench_tables",
        [](nb::handle dev, int ics) {
            auto& s = nb::cast<ab::Strell&>(dev);
            s.layout = benchLayout(ics);
            s.cali = std::make_shared<BenchCalibration>(s.layout);
            s.kit = std::make_shared<BenchKit>(s.layout.totalChannels());
        },
        "dev"_a, "ics"_a.sig("16") = 16);
}

}  // namespace quelvor::bindings
