// FpgaTool: programs and verifies the FPGA of a surface controller over its command link.
// Commands are CR LF terminated byte strings from one command table; the program command carries
// its page as an IEEE 488.2 definite-length block, and the read-back answers with one. The link
// is either the caller's (borrowed: never opened or closed here) or one the tool opened itself
// (fpga_link.h). A programming run erases, writes 16-byte pages, reads them back and compares
// SHA-256 digests of both sides; it is bounded as a whole and says why it stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commonkit.h"
#include "gateload/fpga_link.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::gateload {

using commonkit::RetPtr;

inline constexpr int kRecvSize = 1024;
inline constexpr const char* kFpgaFwVerMin = "0.1.0.6";
inline constexpr const char* kFpgaVerMinDev28 = "1.1.0.0";
inline constexpr const char* kFpgaVerMinDev32 = "0.2.3.4";
inline constexpr std::int64_t kDeviceWhitelist[] = {32};
inline constexpr std::size_t kPageSize = 16;
// A page the device keeps refusing is sent at most this many times in all.
inline constexpr int kMaxPageAttempts = 10;
// The default of the programming run's time limit, in seconds: erase, every page written and
// read back, and the closing commands. Generous for the largest images over a slow link; a run
// that reaches it stops and says so.
inline constexpr double kProgramTimeLimit = 1800.0;

// ---- the command table
// ---------------------------------------------------------------------------

enum class FpgaCommand {
    CtrlInit,
    GetId,
    GetVersion,
    CfgMode,
    Erase,
    RstPagePtr,
    Program,
    Read,
    Done,
    Refresh,
    Reinit,
    GetInfo,
    GetControlFwVer,
    GetSerialNumber,
};

// How a command goes out and how its reply is read.
enum class CommandForm {
    Plain,     // the word alone; text reply
    Argument,  // the word (with its trailing blank) and one argument; text reply
    Block,     // the word and a definite-length data block; text reply
    Raw,       // the word alone, written raw; the reply is one raw receive
};

struct CommandSpec {
    FpgaCommand id;
    std::string_view word;
    CommandForm form;
};

inline constexpr CommandSpec kCommands[] = {
    {FpgaCommand::CtrlInit, "FPGA_CTRL_INIT", CommandForm::Plain},
    {FpgaCommand::GetId, "FPGA_GET_ID", CommandForm::Plain},
    {FpgaCommand::GetVersion, "GET_FPGA_VER", CommandForm::Plain},
    {FpgaCommand::CfgMode, "FPGA_CFG_MODE ", CommandForm::Argument},
    {FpgaCommand::Erase, "FPGA_ERASE ", CommandForm::Argument},
    {FpgaCommand::RstPagePtr, "FPGA_RST_PAGE_PTR ", CommandForm::Argument},
    {FpgaCommand::Program, "FPGA_PROGRAM ", CommandForm::Block},
    {FpgaCommand::Read, "FPGA_READ", CommandForm::Raw},
    {FpgaCommand::Done, "FPGA_DONE", CommandForm::Plain},
    {FpgaCommand::Refresh, "FPGA_REFRESH", CommandForm::Plain},
    {FpgaCommand::Reinit, "REINIT_RF_MODULE", CommandForm::Plain},
    {FpgaCommand::GetInfo, "GET_FE_INFO", CommandForm::Plain},
    {FpgaCommand::GetControlFwVer, "GET_FW_VER", CommandForm::Plain},
    {FpgaCommand::GetSerialNumber, "GET_SN", CommandForm::Plain},
};
const CommandSpec& commandSpec(FpgaCommand id);

// ---- settings
// ------------------------------------------------------------------------------------

// The settings the tool reads when an operation uses them (a script may change them between
// calls). The defaults are the constants above.
class FpgaSettings {
public:
    virtual ~FpgaSettings() = default;
    // The image key base; nothing when the setting holds something other than text.
    virtual std::optional<std::string> imageKeyBase() const;
    virtual bool deviceSupported(std::int64_t deviceType) const;
    virtual std::string fpgaVerMinDev32() const { return kFpgaVerMinDev32; }
    virtual std::string fpgaFwVerMin() const { return kFpgaFwVerMin; }
    // Seconds a whole programming run may take (the test clock scales it).
    virtual double programTimeLimit() const { return kProgramTimeLimit; }
};

// ---- the tool
// ------------------------------------------------------------------------------------

// The outcome of one programming run: whether the read-back matched, and when the run stopped
// before the comparison, why.
struct RunOutcome {
    bool verified = false;
    std::string stopReason;  // empty when the run got to the comparison
};

class FpgaTool {
public:
    FpgaTool(FpgaLinkPtr link, bool ownsLink,
             std::shared_ptr<const FpgaSettings> settings = std::make_shared<FpgaSettings>());

    FpgaLinkPtr conn_;
    bool ownsConn_;
    std::shared_ptr<const FpgaSettings> settings_;
    // Called with (phase, done, total) during a programming run, when set.
    std::function<void(const char* phase, std::int64_t done, std::int64_t total)> progress;

    // Exchanges: text mode gives the reply (or the empty text), raw mode the reply's bytes
    // without its first 4 and last 2.
    Value getRecv(bool logPrint, const Value& size, bool isdecode);
    Value sendCmd(std::string_view cmd, bool logPrint, const Value& size, bool isdecode);

    // A command of the table in text mode, without or with its argument (bytes as they are,
    // anything else in its text form).
    Value command(FpgaCommand id);
    Value command(FpgaCommand id, const Value& arg);
    bool fpgaProgram(std::string_view block);
    std::string fpgaRead();

    bool programFile(const std::string& imagePath, std::int64_t deviceType) {
        return programRun(imagePath, deviceType).verified;
    }
    RunOutcome programRun(const std::string& imagePath, std::int64_t deviceType);
    bool checkUpdateFile(const std::string& imagePath);
    bool checkFileHeader(const std::string& imagePath);
    bool checkControlFwVersion();
    RetPtr initFpga(std::int64_t deviceType, bool disableFwCheck);
    RetPtr processFpgaUpdate(const std::optional<std::string>& imagePath, std::int64_t deviceType);
    void disconnect();

private:
    class Run;
    std::string programFrame(std::string_view block) const;
    // The FPGA version after an update, by device type; an error result when the device's
    // module records cannot be read.
    std::optional<Value> updatedVersion(std::int64_t deviceType, RetPtr& failure);

    support::Logger log_{"FPGA"};
};

// The suffix of a path's last element as pathlib gives it ("" when there is none).
std::string pathSuffix(std::string_view path);

}  // namespace quelvor::gateload
