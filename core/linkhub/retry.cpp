/*
 * Runs the shared try loop, where a try first reconnects if the link is unusable and then attempts
 * the exchange. A thrown Error lets the steps choose to retry, return or rethrow.
 */
#include "linkhub/retry.h"

namespace quelvor::linkhub {

Reply runWithRetries(int tries, RetrySteps& steps) {
    std::optional<Reply> result;
    for (int t = 0; t < tries; ++t) {
        try {
            if (!steps.linkUsable() && !steps.reconnect(result)) continue;
            if (steps.attempt(result)) return std::move(*result);
        } catch (const Error& e) {
            switch (steps.onFailure(e, result)) {
                case FailureAction::Retry:
                    continue;
                case FailureAction::Return:
                    // A Return with no result set gives a default OK reply.
                    return result ? std::move(*result) : Reply();
                case FailureAction::Propagate:
                    throw;
            }
        }
    }
    return steps.exhausted(std::move(result));
}

}  // namespace quelvor::linkhub
