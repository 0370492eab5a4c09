// UDDeltaFreqTableManager: the delta frequency of one up/down-converter box (how far the LO and
// IF frequencies must lie apart for loop-back EVM), one integer read from "<SN>.csv" in the
// files folder taken at construction; 0 without a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "commonkit.h"
#include "support/logging.h"

namespace quelvor::qrndev::calibstore {

// The largest delta file that is read (16 MiB; the file holds one number). A larger one, like
// one that cannot be read or is no regular file, is the parse's error result.
inline constexpr std::size_t kMaxDeltaFileBytes = std::size_t{16} << 20;

class UDDeltaFreqTableManager {
public:
    explicit UDDeltaFreqTableManager(std::string sn);

    // Reads the delta file: OK (value found), WARNING (no file, or no value row) or ERROR
    // (unreadable, or the value is not an integer). Never throws for the state of the file.
    commonkit::RetPtr parse();
    commonkit::RetPtr getUDDeltaFreq() const;

    const std::string& sn() const { return sn_; }
    const std::filesystem::path& defaultDir() const { return defaultDir_; }
    const support::Value& deltaFreq() const { return deltaFreq_; }

private:
    support::Logger logger_{"UDDeltaTbl"};
    std::string sn_;
    std::filesystem::path defaultDir_;
    support::Value deltaFreq_{0};
};

}  // namespace quelvor::qrndev::calibstore
