// The table managers of a Strell object seen through the device core's provider interfaces:
// each wraps the Python-visible manager object and reaches it through its Python operations.
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/arraybase/strell.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// `owner` is the device's Python object (for its frequency, layout and forwarded operations);
// the device outlives none of these, so it is held without a reference.
class PyCalibration : public arraybase::CalibrationProvider {
public:
    PyCalibration(nb::object manager, nb::handle owner) : mgr(std::move(manager)), owner(owner) {}
    commonkit::RetPtr parse(double freq) override;
    arraybase::TcConfig tcConfig() override;
    std::optional<std::pair<double, double>> dynamicRange(arraybase::ICMode mode,
                                                          std::string_view plane) override;
    std::pair<double, double> boardComDR(arraybase::ICMode mode, int boardIdx,
                                         std::string_view plane) override;
    double boardEleDR(arraybase::ICMode mode, int boardIdx, std::string_view plane) override;
    commonkit::RetPtr frequencyList() override;
    void boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                      std::vector<std::vector<double>>& out) override;
    void searchComStepDR(int board, std::string_view mode, double lo, double hi,
                         std::vector<std::int64_t>& out) override;
    void comData(std::string_view mode, int firstBoard, int chip, std::span<const int> channels,
                 const std::vector<std::vector<double>>& gains,
                 const std::vector<std::vector<double>>& phases,
                 const std::vector<std::vector<std::int64_t>>& comList,
                 std::vector<std::vector<arraybase::ComCandidate>>& out) override;
    nb::object mgr;
    nb::handle owner;
};

class PyKit : public arraybase::KitProvider {
public:
    PyKit(nb::object manager, nb::handle owner) : mgr(std::move(manager)), owner(owner) {}
    commonkit::RetPtr selectedKit(arraybase::KitInfo& out) override;
    commonkit::RetPtr parse() override;
    commonkit::RetPtr select(const std::string& name) override;
    nb::object mgr;
    nb::handle owner;
};

class PyBeams : public arraybase::BeamProvider {
public:
    PyBeams(nb::object manager, nb::handle owner) : mgr(std::move(manager)), owner(owner) {}
    commonkit::RetPtr beam(qrnpublic::RFMode mode, std::int64_t beamId,
                           arraybase::StoredBeam& out) override;
    void updateFreq() override;
    void updateAAKit(const std::string& kitName) override;
    commonkit::RetPtr load(const std::string& kitName) override;
    commonkit::RetPtr save() override;
    nb::object mgr;
    nb::handle owner;
};

}  // namespace quelvor::bindings
