// The one exchange-with-retries routine of the local connections (TCP, serial port, USB-to-SPI
// bridge). A connection supplies its steps: whether its link is usable, how it reconnects, one
// try of the exchange, which failures count for another try (and what they leave as the
// result), and the result when every try is used up. The routine owns the loop, so the three
// connections agree on how tries are counted.
#pragma once

#include <optional>

#include "linkhub/reply.h"
#include "support/errors.h"

namespace quelvor::linkhub {

// What a failed try leads to.
enum class FailureAction {
    Retry,      // the try counts; the next one follows (the steps closed the link if needed)
    Return,     // the run ends with the result the steps left
    Propagate,  // the failure leaves the run as it is
};

class RetrySteps {
public:
    virtual ~RetrySteps() = default;
    // True when the link can be used as it is; otherwise reconnect() runs before the try.
    virtual bool linkUsable() = 0;
    // Reopens the link. False when that failed: the try counts, with whatever it left in
    // result.
    virtual bool reconnect(std::optional<Reply>& result) = 0;
    // One try on a usable link: true when it ends the run, with its reply in result (made there,
    // so a reply is not moved from one holder to the next on every exchange); false for another
    // try, with whatever the try leaves behind in result.
    virtual bool attempt(std::optional<Reply>& result) = 0;
    // A try (or a reconnection) threw: says what follows, after setting result.
    virtual FailureAction onFailure(const Error& e, std::optional<Reply>& result) = 0;
    // The result once every try is used up (result: what the last tries left, if anything).
    virtual Reply exhausted(std::optional<Reply> result) = 0;
};

// Runs up to `tries` tries of steps.
Reply runWithRetries(int tries, RetrySteps& steps);

}  // namespace quelvor::linkhub
