// The surface controller: construction, command table, module records and the pattern
// configuration, and the registration of both variants.
#include "qrndev/surfacectl/controller.h"

#include <algorithm>

#include "qrndev/registry.h"
#include "qrndev/surfacectl/wire.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::VER;
using support::LogLevel;

namespace {

// The message for both empty outcomes in readModuleRecords: the box replied with no modules, or
// this firmware and hardware give none.
constexpr const char* kNoModuleInfo = "No module information found, please check module connection";

// Removes every item whose key is text equal to `key`, duplicates included, and keeps the order of
// the rest. Items with non-text keys are never removed, and a missing key changes nothing.
void eraseKey(Map& m, std::string_view key) {
    auto& items = m.items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const support::MapItem& i) {
                                   return i.key.isText() && i.key.asText() == key;
                               }),
                items.end());
}

}  // namespace

// A null model falls back to the controller box's model, so `model_` is never null and every
// member may dereference it.
SurfaceController::SurfaceController(std::string sn, std::string address, std::int64_t devtype,
                                     std::shared_ptr<linkhub::CommandLink> connection,
                                     std::optional<qrnpublic::DevInterface> interface,
                                     const SurfaceModel* model)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), interface),
      model_(model ? model : &controllerModel()) {}

void SurfaceController::initDevCmd() {
    Device::initDevCmd();
    // The controller's table goes in after the base entries, and the removals come after both, so
    // a variant can drop entries from either.
    cmdList().set(kCommandTable);
    for (const std::string& key : model_->removedCommands) {
        // A model that names a command the table does not hold fails with KeyError here, not later
        // at send time.
        if (!cmdList().erase(key))
            throw KeyError(key);  // a variant removes only what its base table holds
    }
}

void SurfaceController::onCreated() {
    logger().debug("%s init", "surfacectl");
    setDfuSupport(true);
    // Both are cleared so a repeated call starts empty. This matters for the emplace_back calls
    // below, which would otherwise duplicate keys.
    freqConfig_.clear();
    pattern_.clear();
    // Firmware is read before hardware because readModuleRecords compares fwVer(). A failed query
    // leaves the firmware version unset.
    if (RetPtr fw = queryFWVer(); fw->ok()) setFwVer(VER(support::str(fw->RetData), false));
    if (RetPtr hw = queryHWVer(); hw->ok()) {
        // hwVer_ must be set before getRISModuleInfo, because readModuleRecords picks built-in
        // records by it.
        hwVer_ = VER(support::str(hw->RetData));
        // freqConfig_ was cleared above, so after a failure no module is logged and no default
        // pattern is cached.
        getRISModuleInfo();  // its failure leaves the configuration as it was
        logger().info("RIS controller: HW:%s, FW: %s", hwVer_->toText(), fwVer().toText());
        for (const auto& [key, config] : freqConfig_) {
            if (logger().isEnabledFor(LogLevel::INFO)) {
                // Indented by a tab of the log's own; the key is the controller's.
                support::LogLines line;
                // freqHz * 1e-09 turns Hz into GHz; for example, 28e9 Hz logs as "28.0 GHz".
                line.tab() << support::percentFormat("-[%s] %.1f GHz",
                                                     support::makeList(key, config.freqHz * 1e-09));
                logger().info(line);
            }
            // One all-zero pattern per configured module, in freqConfig_ order, sized by the
            // module's antennaSize rows and columns.
            pattern_.emplace_back(key, zeroPattern(config.antennaSize[0], config.antennaSize[1]));
        }
    }
    if (model_->logsInit) logger().debug("%s init", typeName());
    setDfuSupport(model_->dfuSupport);
}

RetPtr SurfaceController::refuse(RetCode code, const std::string& msg) const {
    // The message may quote a device's reply: the log line quotes it bounded.
    logger().error("%s", support::logQuoteText(msg));
    return makeRet(code, msg);
}

// A linear search by exact text. The first match wins, and an unconfigured key gives nullptr.
const ModuleConfig* SurfaceController::configOf(std::string_view key) const {
    for (const auto& [k, c] : freqConfig_)
        if (k == key) return &c;
    return nullptr;
}

// An existing key is replaced in place and keeps its position; a new key is appended at the end.
void SurfaceController::setCached(const std::string& key, Pattern pattern) {
    for (auto& [k, p] : pattern_) {
        if (k == key) {
            p = std::move(pattern);
            return;
        }
    }
    pattern_.emplace_back(key, std::move(pattern));
}

// When the key is absent, the caller's pattern moves into the cache and is then cleared. The
// caller always ends up holding either the cache's previous pattern or an empty one.
void SurfaceController::swapCached(const std::string& key, Pattern& pattern) {
    for (auto& [k, p] : pattern_) {
        if (k == key) {
            p.swap(pattern);
            return;
        }
    }
    pattern_.emplace_back(key, std::move(pattern));
    pattern.clear();
}

// ---- module records -----------------------------------------------------------------------------

Value SurfaceController::createDefaultModuleInfo(const Value& fMhz,
                                                 bool packageIncludeModId) const {
    std::optional<ModuleRecord> record;
    // Only integer or float values are looked up. Any other kind, or a frequency with no built-in
    // record, is logged and gives a None Value.
    if (fMhz.isInteger() || fMhz.isFloat()) record = builtInRecord(fMhz.asFloat());
    if (!record) {
        logger().error("Not support create module info for this freq:%sMHz!", fMhz);
        return Value();
    }
    if (!packageIncludeModId) return Value(recordMap(*record));
    Map wrapped;
    // The wrapped form files the record under module "1".
    wrapped.set("1", Value(recordMap(*record)));
    return Value(std::move(wrapped));
}

std::variant<Map, RetPtr> SurfaceController::readModuleRecords() {
    static const VER kBuiltInUpTo("0.0.0.5"), kModuleInfoFrom("0.0.0.4"), kHw28("0.0.0.0"),
        kHw47("0.0.0.1");
    Map records;
    if (fwVer() <= kBuiltInUpTo && hwVer_) {
        if (*hwVer_ == kHw28) {
            records = createDefaultModuleInfo(Value(std::int64_t{28000}), true).asMap();
        } else if (*hwVer_ == kHw47) {
            records = createDefaultModuleInfo(Value(std::int64_t{4700}), true).asMap();
        }
    }
    if (records.empty() && fwVer() >= kModuleInfoFrom) {
        linkhub::Reply r = sendEntry("_getModuleInfo");
        // A failed exchange is returned as the exchange's own result. A reply that fails to parse
        // becomes ERROR_RIS_MODULE with the parser's reason.
        if (!r.isOk()) return std::move(r).toRet();
        auto parsed = parseModuleInfo(qrndev::replyStr(r));
        if (const std::string* reason = std::get_if<std::string>(&parsed))
            return refuse(RetCode::ERROR_RIS_MODULE, "Invalid module information: " + *reason);
        records = std::move(std::get<Map>(parsed));
        if (records.empty()) return makeRet(RetCode::ERROR_RIS_MODULE, kNoModuleInfo);
        if (fwVer() == kBuiltInUpTo) {
            // This firmware reports the modules' keys and frequencies; the rest is built in.
            for (support::MapItem& item : records.items) {
                const Value* freq =
                    item.value.isMap() ? item.value.asMap().find(Value("freq")) : nullptr;
                std::optional<ModuleRecord> builtIn;
                if (freq && (freq->isInteger() || freq->isFloat()))
                    builtIn = builtInRecord(freq->asFloat());
                if (!builtIn)
                    return refuse(RetCode::ERROR_RIS_MODULE,
                                  "Invalid module information: module " + support::str(item.key) +
                                      ": no built-in record of freq " +
                                      (freq ? support::repr(*freq) : std::string("None")));
                item.value = Value(recordMap(*builtIn));
            }
        }
    }
    // Early firmware of other hardware reports no modules at all.
    if (records.empty()) return makeRet(RetCode::ERROR_RIS_MODULE, kNoModuleInfo);
    return records;
}

RetPtr SurfaceController::getRISModuleInfo() {
    // A model with a built-in frequency never asks the box. Its single record is normalised by
    // updateFreqConfig and returned as normalised.
    if (model_->builtInModuleMhz) {
        Value records = createDefaultModuleInfo(Value(*model_->builtInModuleMhz), true);
        if (auto reason = updateFreqConfig(records.asMap()))
            return refuse(RetCode::ERROR_RIS_MODULE, "Invalid module information: " + *reason);
        return okRet(std::move(records));
    }
    auto read = readModuleRecords();
    if (RetPtr* failed = std::get_if<RetPtr>(&read)) return *failed;
    Map& records = std::get<Map>(read);
    // The guard avoids building the Value copy of the map when INFO is off.
    if (logger().isEnabledFor(LogLevel::INFO)) logger().info("mymod: %s", Value(records));
    if (auto reason = updateFreqConfig(records))
        return refuse(RetCode::ERROR_RIS_MODULE, "Invalid module information: " + *reason);
    // This must run after updateFreqConfig, since it reads the "hw_ver" that updateFreqConfig
    // writes into each record.
    updateFeaturesConfig(records);
    return okRet(Value(std::move(records)));
}

RetPtr SurfaceController::benchNetInfo() {
    // The check compares the model by address, so only a controller constructed with the bench
    // model itself passes.
    if (model_ != &benchModel()) [[unlikely]]
        throw descriptorRefusal("getNetInfo", benchModel().className, typeName());
    return getNetInfo();
}

RetPtr SurfaceController::benchModuleInfo() {
    if (model_ != &benchModel()) [[unlikely]]
        throw descriptorRefusal("getRISModuleInfo", benchModel().className, typeName());
    // The qualified call skips virtual dispatch, so an override of getRISModuleInfo is not used
    // here.
    return SurfaceController::getRISModuleInfo();
}

std::optional<std::string> SurfaceController::updateFreqConfig(Map& modInfo) {
    // Every record is read and checked before anything changes.
    std::vector<std::pair<std::string, ModuleRecord>> read;
    for (const support::MapItem& item : modInfo.items) {
        if (!item.key.isText() || !isModuleKey(item.key.asText()))
            return "module key " + support::repr(item.key) + " is not a port number";
        auto record = readRecord(item.value);
        if (const std::string* reason = std::get_if<std::string>(&record))
            return "module " + item.key.asText() + ": " + *reason;
        read.emplace_back(item.key.asText(), std::get<ModuleRecord>(std::move(record)));
    }
    // This pass is reached only when every record was accepted. Entry i of `read` is item i of
    // modInfo, because the first pass added one entry per item in order.
    freqConfig_.clear();
    for (std::size_t i = 0; i < read.size(); ++i) {
        const ModuleRecord& r = read[i].second;
        ModuleConfig config = surfacectl::configOf(r);
        Map& record = modInfo.items[i].value.asMap();
        record.set("hw_ver", config.hwVer);
        record.set("fpga_ver", config.fpgaVer);
        // "freq_mhz" becomes the frequency range map of the record's freqMhz. The raw "freq" and
        // "driver_size" keys are then removed.
        record.set("freq_mhz", freqRangeMap(*freqRangeOf(static_cast<double>(r.freqMhz))));
        eraseKey(record, "freq");
        eraseKey(record, "driver_size");
        freqConfig_.emplace_back(read[i].first, std::move(config));
    }
    return std::nullopt;
}

void SurfaceController::updateFeaturesConfig(Map& modInfo) {
    for (support::MapItem& item : modInfo.items) {
        // Non-map values are skipped. A record without "hw_ver" gets "is_enable_findme": false.
        if (!item.value.isMap()) continue;
        Map& record = item.value.asMap();
        const Value* hw = record.find(Value("hw_ver"));
        Map features;
        features.set("is_enable_findme", hw != nullptr && findMeSupported(*hw));
        record.set("features", Value(std::move(features)));
    }
}

// ---- registration -------------------------------------------------------------------------------

void registerSurfaceControllers() {
    using qrnpublic::QRNDevType;
    // Both types are registered with the same factory and the LAN interface; only the model
    // differs.
    const std::pair<QRNDevType, const SurfaceModel*> types[] = {
        {QRNDevType::DEV_RIS, &controllerModel()},
        {QRNDevType::DEV_RIS_RDTOOL, &benchModel()},
    };
    for (const auto& [type, model] : types) {
        qrndev::registerDeviceType(
            {.type = static_cast<std::int64_t>(type),
             .interface = qrnpublic::DevInterface::LAN,
             .model = qrndev::ModelRecord::lasting(*model),
             .module = model->module,
             .className = model->className,
             .make = [](const qrndev::DeviceType& t,
                        const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
                 // The lambda captures nothing, so the model comes from the registered type
                 // record; each device is built with the model it was registered under.
                 return std::make_shared<SurfaceController>(
                     args.sn, args.address, t.type, args.connection, qrnpublic::DevInterface::LAN,
                     t.model.as<SurfaceModel>());
             }});
    }
}

}  // namespace quelvor::surfacectl
