// The fast-beam mix-in: the set-up sequence, fast parallel mode and the lazy store.
#include "qrndev/quicksteer/quick_steer.h"

#include <exception>

#include "QRNPublic_duo.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::quicksteer {

QUELVOR_DEFINE_ENUM(StartEndEnum, "StartEndEnum", "qrndev.quicksteer", IntEnum,
                    QUELVOR_STARTENDENUM_MEMBERS)

using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::RetCode;

RetPtr withPatternSetup(PatternStorage& storage, const std::function<RetPtr()>& op,
                        SetupOptions options) {
    RetPtr result;
    bool applyWanted = true;
    std::exception_ptr pending;
    try {
        // A failed enable skips the erase and op, yet leaves applyWanted true, so the apply still
        // runs after the disable.
        result = storage.setPatternStorage(true);
        if (result->ok()) {
            result = storage.erasePatterns();
            if (result->ok()) {
                result = op();
                // Only a failing op or erase consults the option. A success always applies.
                if (!result->ok()) applyWanted = options.applyAfterFailure;
            } else {
                applyWanted = options.applyAfterFailure;
            }
        }
    } catch (...) {
        // Passed on after the closing steps, unless one of them throws in its place.
        pending = std::current_exception();
        applyWanted = options.applyAfterFailure;
    }
    // The disable runs on every path. If it throws, that exception replaces pending and the apply
    // is skipped.
    RetPtr closed = storage.setPatternStorage(false);
    if (applyWanted) {
        RetPtr applied = storage.applyPatterns();
        // The apply's result counts only when the disable succeeded, so the first failing closing
        // step is the one kept.
        if (closed->ok()) closed = applied;
    }
    if (pending) std::rethrow_exception(pending);
    // A failure of the enable, erase or op wins over any closing-step failure.
    if (result->ok() && !closed->ok()) return closed;
    return result;
}

const std::shared_ptr<steerbank::SteerBank>& QuickSteer::beamPatternMgr() {
    // If createBeamPatternMgr throws, mgr_ stays empty and the next call retries.
    if (!mgr_) mgr_ = createBeamPatternMgr();
    return mgr_;
}

support::Map FastBeamControl::fbsCmdDict() {
    support::Map m;
    m.items.reserve(kCommandTable.size());
    for (const qrndev::EntrySpec<>& c : kCommandTable)
        m.items.push_back({Value(c.key), Value(support::Tuple{{Value(c.command), Value(c.kind)}})});
    return m;
}

RetPtr FastBeamControl::getFastParallelMode() {
    linkhub::Reply r = sendFastBeamEntry("_getExtCtrl", std::nullopt);
    if (!r.isOk()) return std::move(r).toRet();
    // Any non-zero integer reads as on.
    return okRet(Value(support::pyIntOf(r.dataValue()).truthy()));
}

RetPtr FastBeamControl::setFastParallelMode(bool enable, const Value& fbsMode) {
    // Bools count as integers, as do members of an integer enum.
    const bool integer = fbsMode.isBool() || fbsMode.isInteger() ||
                         (fbsMode.isEnum() && fbsMode.asEnum().info->isInt());
    if (!integer)
        throw TypeError("Argument 'fbs_mode' has incorrect type (expected int, got " +
                        fbsMode.typeName() + ")");
    const std::string arg =
        std::string(enable ? "1" : "0") + "," + support::str(support::pyIntOf(fbsMode));
    linkhub::Reply r = sendFastBeamEntry("_setExtCtrl", arg);
    if (!r.isOk()) return std::move(r).toRet();
    // The flag changes only after an OK reply.
    keepExternalControl(enable);
    return okRet();
}

RetPtr FastBeamControl::eraseFastBeamConfig() {
    // With a no-op op, a failed erase leaves applyAfterFailure false, so the apply is skipped.
    return withPatternSetup(*this, [] { return okRet(); }, {.applyAfterFailure = false});
}

RetPtr FastBeamControl::syncFastBeamConfig() {
    // Default options apply the store even when the reboot fails.
    return withPatternSetup(*this, [this] { return rebootDevice(); });
}

RetPtr FastBeamControl::setPatternStorage(bool on) {
    return sendFastBeamEntry("_setBeamPatternEnable", on ? "1" : "0").toRet();
}

RetPtr FastBeamControl::erasePatterns() {
    return sendFastBeamEntry("_eraseBeamPattern", std::nullopt, kPatternSettleSeconds).toRet();
}

RetPtr FastBeamControl::applyPatterns() {
    return sendFastBeamEntry("_applyBeamPatternToBFIC", std::nullopt, kPatternSettleSeconds)
        .toRet();
}

}  // namespace quelvor::quicksteer
