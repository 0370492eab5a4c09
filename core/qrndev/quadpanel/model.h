// The record of a multi-panel variant: what a variant class sets on the cell when the object is
// made (chains, frequency, table preloading, time-out, default TC) and how its command table
// differs from the cell's. The family keeps its records as constants (variants.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/model.h"

namespace quelvor::quadpanel {

enum class VariantKind { Evb, Elite, Xelt };

struct QuinselModel {
    std::string className;  // the class scripts see ("QuinselCellElite")
    VariantKind kind = VariantKind::Evb;
    std::vector<int> chainIcMap{1};
    double freq = 28;
    bool freqIsInt = true;
    bool preLoadTable = true;
    std::optional<double> connTimeout;               // seconds; none keeps the link's
    std::optional<arraybase::TcValues> planeTc;      // per plane default TC of every IC
    std::vector<arraybase::CommandChange> commands;  // after the cell's table
    // The variant's firmware does the read-back itself: getOperatingConfig answers empty.
    bool readsConfig = true;
};

}  // namespace quelvor::quadpanel
