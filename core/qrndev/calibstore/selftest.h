// The table module's self-test: run when the module is started as the main program. It
// exercises the calibration reader in web mode against the table database named by the
// environment (MONGO_DB_API_URL) for one 28 GHz device and prints what the database gives.
#pragma once

#include <functional>
#include <string>

namespace quelvor::qrndev::calibstore {

// The device the self-test asks the database about.
constexpr const char* kSelfTestSn = "D2230E013-28";

// Runs the exercise, after applying the logging configuration file "logging.conf" of the
// current folder with applyLogConfig; gives the exit status (-1, as the module's main program
// ends with), or throws when a step lets an error through.
int selfTestMain(const std::function<void(const std::string&)>& applyLogConfig);

}  // namespace quelvor::qrndev::calibstore
