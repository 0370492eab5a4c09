// The table managers of a Strell object as scripts see them (_cali_mgt, _aakit_mgt, _beam_mgt).
// The device core makes and calls the library's managers in C++ (core/qrndev/arraybase/tables.h);
// this file hands those to Python as the bound manager objects, and where a script puts an
// object of its own in a manager's place (anything but the library's class itself), wraps that
// object in an adapter that reaches it through its Python operations.
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/arraybase/strell.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// A script's calibration manager: the operations the device core uses, called by name.
class PyCalibration : public arraybase::CalibrationProvider, public PyHeld {
public:
    explicit PyCalibration(nb::object manager) : mgr(std::move(manager)) {}
    nb::object pyObject() const override { return mgr; }
    PyObject* held() const noexcept override { return mgr.ptr(); }

    commonkit::RetPtr parse(const support::Value& freq) override;
    arraybase::TcConfig tcConfig() override;
    support::Value tcTable() override;
    std::optional<std::pair<double, double>> dynamicRange(arraybase::ICMode mode,
                                                          std::string_view plane) override;
    std::pair<double, double> boardComDR(arraybase::ICMode mode, int boardIdx,
                                         std::string_view plane) override;
    std::vector<std::pair<double, double>> boardComDRPlanes(
        arraybase::ICMode mode, int boardIdx, std::span<const std::string_view> planes) override;
    double boardEleDR(arraybase::ICMode mode, int boardIdx, std::string_view plane) override;
    commonkit::RetPtr frequencyList() override;
    arraybase::BeamRanges beamRanges() override;
    support::Value caliTable() override;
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
};

class PyKit : public arraybase::KitProvider, public PyHeld {
public:
    explicit PyKit(nb::object manager) : mgr(std::move(manager)) {}
    nb::object pyObject() const override { return mgr; }
    PyObject* held() const noexcept override { return mgr.ptr(); }

    commonkit::RetPtr selectedKit(arraybase::KitInfo& out) override;
    commonkit::RetPtr parse() override;
    commonkit::RetPtr select(const std::string& name) override;
    commonkit::RetPtr defineKit(const arraybase::KitDefinition& kit) override;
    commonkit::RetPtr kitRecord() override;
    nb::object mgr;
};

class PyBeams : public arraybase::BeamProvider, public PyHeld {
public:
    explicit PyBeams(nb::object manager) : mgr(std::move(manager)) {}
    nb::object pyObject() const override { return mgr; }
    PyObject* held() const noexcept override { return mgr.ptr(); }

    commonkit::RetPtr beam(qrnpublic::RFMode mode, std::int64_t beamId, int boards, int channels,
                           arraybase::StoredBeam& out) override;
    void updateFreq(const support::Value& freq, const arraybase::BeamRanges& ranges) override;
    void updateAAKit(const std::string& kitName) override;
    commonkit::RetPtr load(const support::Value& freq, const std::string& kitName) override;
    commonkit::RetPtr save() override;
    nb::object mgr;
};

// The manager attributes: the bound object of the library's manager, the script's own object
// of an adapter, or None.
nb::object calibrationObject(const arraybase::Strell& s);
nb::object kitObject(const arraybase::Strell& s);
nb::object beamsObject(const arraybase::Strell& s);
// A manager set by a script: an object of the library's class itself is called in C++, any
// other object through its Python operations; None clears the manager.
void setCalibration(arraybase::Strell& s, nb::handle manager);
void setKit(arraybase::Strell& s, nb::handle manager);
void setBeams(arraybase::Strell& s, nb::handle manager);

// The collector's view of the managers a device holds.
int visitManagers(const arraybase::Strell& s, visitproc visit, void* arg);
void clearManagers(arraybase::Strell& s);

// Installs the forwarded table operations on the class (their table, proxy_methods, is
// returned) and the host's hooks of the device core (table-database failures raised by a
// script's manager, the kit table a script holds).
nb::list installForwardedTables(nb::handle cls);
// The module function _proxy_method and the type of the operations it makes.
nb::object proxyMethod(nb::handle srcClass, nb::handle methodName, nb::handle attrName);
void bindProxyMethod(nb::module_& m);
void installTableHooks();
// The operation the bound class Strell holds under `name`: the forwarding one, unless a script
// replaced it there.
nb::object forwardedOperation(const char* name);

}  // namespace quelvor::bindings
