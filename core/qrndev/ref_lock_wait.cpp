// The wait for a reference source to lock (see ref_lock_wait.h).
#include "qrndev/ref_lock_wait.h"

#include "qrndev/device.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::qrndev {

bool RefLockWait::poll(bool passed) {
    // Any failed poll resets the confirmation. Example: pass, fail, pass, pass returns true only
    // on the fourth.
    if (!passed) {
        confirmed_ = false;
        return false;
    }
    if (confirmed_) return true;
    confirmed_ = true;
    return false;
}

commonkit::RetPtr RefLockWait::run(const Poll& pollStatus, const TimedOut& timedOut,
                                   const DeviceLogger& log, const support::Value& source) {
    for (;;) {
        std::variant<bool, commonkit::RetPtr> outcome = pollStatus();
        if (auto* ended = std::get_if<commonkit::RetPtr>(&outcome)) return std::move(*ended);
        if (poll(std::get<bool>(outcome))) {
            log.info("Reference source changed to %s successfully", source);
            return commonkit::okRet();
        }
        // Elapsed counts completed pauses only, so the first check sees 0 s.
        const double seconds = elapsed();
        if (timedOut(seconds))
            return commonkit::makeRet(
                qrnpublic::RetCode::ERROR_REF_CHANGE,
                support::percentFormat("Reference source changing timeout for %1.1fs",
                                       {support::Value(seconds)}));
        support::Clock::sleep(kPause);
        // Counted after sleeping, so the next time-out check includes this pause.
        paused();
    }
}

}  // namespace quelvor::qrndev
