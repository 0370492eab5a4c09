// The wait for a reference source to lock after a device was told to switch to it, shared by
// the families whose devices switch a reference clock (the multi-panel slot cell, the
// converters): the status is polled kPause apart until two polls in a row pass, or the elapsed
// time reaches the time-out.
//
// Elapsed time counts the pauses only, as a decimal sum of the exact value of the double 0.3,
// rounded after each pause to `precision` significant digits, and is turned into the nearest
// double for the time-out check and the message. The precision decides the count where a sum
// lies at a tie between two doubles: six pauses are 1.8 s at 28 digits (the decimal module's
// default context, the multi-panel cell's), and the double below 1.8 exactly (kExactDigits, the
// converters'), so a time-out of 1.8 s ends after 7 polls or 8.
#pragma once

#include <functional>
#include <string_view>
#include <variant>

#include "commonkit.h"
#include "support/decimal.h"
#include "support/value.h"

namespace quelvor::qrndev {

class DeviceLogger;

class RefLockWait {
public:
    static constexpr double kPause = 0.3;
    // Digits enough for the sum of any number of pauses to stay exact: each pause adds the
    // exact value of the double nearest 0.3, 54 significant digits.
    static constexpr int kExactDigits = 200;

    // One poll of the status: true when it passed (the exchange succeeded and the status is the
    // one waited for), false when it did not, or a result that ends the wait with it (a status
    // the family cannot read).
    using Poll = std::function<std::variant<bool, commonkit::RetPtr>()>;
    // Whether the elapsed seconds have reached the time-out, compared as the family compares.
    using TimedOut = std::function<bool(double elapsed)>;

    explicit RefLockWait(int precision = support::Decimal::kDefaultPrecision)
        : precision_(precision) {}

    // The whole wait: OK once two polls in a row passed (logged as "Reference source changed to
    // <source> successfully"), ERROR_REF_CHANGE "Reference source changing timeout for <s>s"
    // when the time-out is reached first, or the result a poll ended the wait with.
    commonkit::RetPtr run(const Poll& poll, const TimedOut& timedOut, const DeviceLogger& log,
                          const support::Value& source);

    // The steps of run: one poll's outcome (true when the change is now confirmed), the elapsed
    // time as a double, and one pause counted.
    bool poll(bool passed);
    double elapsed() const { return elapsed_.toDouble(); }
    void paused() { elapsed_ = elapsed_.add(support::Decimal(kPause), precision_); }

private:
    int precision_;
    support::Decimal elapsed_;
    bool confirmed_ = false;
};

}  // namespace quelvor::qrndev
