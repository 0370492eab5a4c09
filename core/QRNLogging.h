// The package's logging configuration. It is data only (JSON, applied through the same checked
// loader as the link service's configuration files, so nothing in it can run code); its log
// files go into the process-wide log folder registered in _Utils.
#pragma once

#include <string>

namespace quelvor::qrnlogging {

class QRNLogging {
public:
    // The configuration as JSON text, with every relative handler file name placed in logDir.
    static std::string configText(const std::string& logDir);
    // Applies the configuration with the log folder registered now.
    void applyLogger() const;
};

}  // namespace quelvor::qrnlogging
