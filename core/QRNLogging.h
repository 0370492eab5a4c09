// The package's logging configuration. It is data only (JSON, applied through the same checked
// loader as the link service's configuration files, so nothing in it can run code); its log
// files go into the process-wide log folder registered in _Utils.
#pragma once

#include <string>
#include <vector>

namespace quelvor::qrnlogging {

class QRNLogging {
public:
    // The configuration as JSON text, with every relative handler file name placed in logDir;
    // the loggers named in deviceLoggers write to the log file as the library's named loggers do.
    static std::string configText(const std::string& logDir,
                                  const std::vector<std::string>& deviceLoggers = {});
    // Applies the configuration with the log folder registered now, for the loggers of every
    // registered device class.
    void applyLogger() const;
};

}  // namespace quelvor::qrnlogging
