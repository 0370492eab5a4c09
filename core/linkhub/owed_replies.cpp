#include "linkhub/owed_replies.h"

#include <utility>

namespace quelvor::linkhub {

void OwedReplies::wrote(std::uint64_t call, double now) {
    if (owed_.size() >= kMaxOwed) {
        owed_.pop_front();
        ++expired_;
    }
    owed_.push_back({call, now});
}

OwedReplies::Owner OwedReplies::attribute(std::uint64_t call, double now, double horizon) {
    while (!owed_.empty() && now - owed_.front().at > horizon) {
        owed_.pop_front();
        ++expired_;
    }
    if (owed_.empty()) return Owner::ThisCall;
    const std::uint64_t owner = owed_.front().call;
    owed_.pop_front();
    return owner < call ? Owner::EarlierCall : Owner::ThisCall;
}

void OwedReplies::takeDropped(std::uint64_t call) {
    while (!owed_.empty() && owed_.front().call < call) owed_.pop_front();
    if (!owed_.empty()) owed_.pop_front();
}

std::size_t OwedReplies::takeExpired() {
    return std::exchange(expired_, 0);
}

}  // namespace quelvor::linkhub
