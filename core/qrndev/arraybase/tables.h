// The library's own table managers (calibstore) seen through the device core's provider
// interfaces (strell.h): the core calls them in C++, without any host language. A host that lets
// scripts put objects of their own in a manager's place supplies its own providers for those.
#pragma once

#include <memory>

#include "qrndev/arraybase/strell.h"
#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/beam_table.h"
#include "qrndev/calibstore/calibration.h"

namespace quelvor::arraybase {

// The name of common step n in the calibration manager's look-ups ("COM_<n>"), and the step a
// name gives: its text (str() of another value) must be "COM_" and a decimal integer within 64
// bits, else ValueError "not a common step name: <text>".
std::string commonStepName(std::int64_t step);
std::int64_t commonStepOf(const Value& name);

// The arguments of the calibration manager's element-data look-up (_getComData), made once for
// the library's manager and a script's alike: the channel numbers, the gains per IC, the phases
// per IC as int() of each (ValueError or OverflowError for one that is not a number or
// infinite, as int() raises) and the candidate steps per IC by name. The managers number boards
// from the first chain: any other first board is refused (std::out_of_range).
struct ComDataArgs {
    support::List channels, gains, phases, comList;
};
ComDataArgs comDataArgs(int firstBoard, std::span<const int> channels,
                        const std::vector<std::vector<double>>& gains,
                        const std::vector<std::vector<double>>& phases,
                        const std::vector<std::vector<std::int64_t>>& comList);

class ManagedCalibration : public CalibrationProvider {
public:
    explicit ManagedCalibration(std::shared_ptr<qrndev::calibstore::CalibrationTableManager> m)
        : mgr_(std::move(m)) {}
    const std::shared_ptr<qrndev::calibstore::CalibrationTableManager>& manager() const {
        return mgr_;
    }

    RetPtr parse(const Value& freq) override;
    TcConfig tcConfig() override;
    Value tcTable() override;
    std::optional<std::pair<double, double>> dynamicRange(ICMode mode,
                                                          std::string_view plane) override;
    std::pair<double, double> boardComDR(ICMode mode, int boardIdx,
                                         std::string_view plane) override;
    std::vector<std::pair<double, double>> boardComDRPlanes(
        ICMode mode, int boardIdx, std::span<const std::string_view> planes) override;
    double boardEleDR(ICMode mode, int boardIdx, std::string_view plane) override;
    RetPtr frequencyList() override;
    BeamRanges beamRanges() override;
    Value caliTable() override;
    void boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                      std::vector<std::vector<double>>& out) override;
    void searchComStepDR(int board, std::string_view mode, double lo, double hi,
                         std::vector<std::int64_t>& out) override;
    void comData(std::string_view mode, int firstBoard, int chip, std::span<const int> channels,
                 const std::vector<std::vector<double>>& gains,
                 const std::vector<std::vector<double>>& phases,
                 const std::vector<std::vector<std::int64_t>>& comList,
                 std::vector<std::vector<ComCandidate>>& out) override;

private:
    std::shared_ptr<qrndev::calibstore::CalibrationTableManager> mgr_;
};

class ManagedKit : public KitProvider {
public:
    explicit ManagedKit(std::shared_ptr<qrndev::calibstore::AAKitTableManager> m)
        : mgr_(std::move(m)) {}
    const std::shared_ptr<qrndev::calibstore::AAKitTableManager>& manager() const { return mgr_; }

    RetPtr selectedKit(KitInfo& out) override;
    RetPtr parse() override;
    RetPtr select(const std::string& name) override;
    RetPtr defineKit(const KitDefinition& kit) override;
    RetPtr kitRecord() override;

private:
    std::shared_ptr<qrndev::calibstore::AAKitTableManager> mgr_;
};

class ManagedBeams : public BeamProvider {
public:
    explicit ManagedBeams(std::shared_ptr<calibstore::BeamPatternTableManager> m)
        : mgr_(std::move(m)) {}
    const std::shared_ptr<calibstore::BeamPatternTableManager>& manager() const { return mgr_; }

    RetPtr beam(RFMode mode, std::int64_t beamId, int boards, int channels,
                StoredBeam& out) override;
    void updateFreq(const Value& freq, const BeamRanges& ranges) override;
    void updateAAKit(const std::string& kitName) override;
    RetPtr load(const Value& freq, const std::string& kitName) override;
    RetPtr save() override;

private:
    std::shared_ptr<calibstore::BeamPatternTableManager> mgr_;
};

// A stored beam record (the beam-table layout: beam_type, beam_config or channel_config) read
// into `out`; a CHANNEL beam of `boards` boards of `channels` channels. Throws KeyError for a
// missing member and TypeError for a value that is no number.
void readStoredBeam(const Value& record, int boards, int channels, StoredBeam& out);

// ---- what a host language installs ----------------------------------------------------------

// Gives the result a failure raised by a script's own manager carries when it is a failure of
// the table database (the host's error type), else nullptr. Without a host there is none.
using HostTableError = RetPtr (*)(const std::exception& e);
void setHostTableError(HostTableError hook);

// A kit table that a script holds as an object of its own is brought in line with the store
// before (pull) and after (push) each operation the device runs on it.
struct KitTableSync {
    void (*pull)(qrndev::calibstore::AAKitTableManager&) = nullptr;
    void (*push)(qrndev::calibstore::AAKitTableManager&) = nullptr;
};
void setKitTableSync(KitTableSync sync);

}  // namespace quelvor::arraybase
