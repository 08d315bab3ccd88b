// When the launcher badge goes to the session bus.
//
// The badge is a LauncherEntry signal that the bus hands to every one of its clients, and a
// page can change its title, and with it the badge, thousands of times a second. So the badge
// is sent only when it differs from the last one sent, and at most once per interval: a change
// that comes sooner waits for the interval's end, each later change replacing the one waiting,
// and the one waiting then goes out if it still differs. The launcher thus ends on the latest
// badge, at most one interval late.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace zano::gtk {

// A count to show, or nullopt for no badge.
using Badge = std::optional<std::int64_t>;

// The badge is the same as the one sent, or a send already waits for the interval's end and
// will carry it: nothing to do now.
struct HoldBadge {
    bool operator==(const HoldBadge&) const = default;
};
struct SendBadgeNow {
    Badge badge;
    bool operator==(const SendBadgeNow&) const = default;
};
// Call `BadgePacer::due` once this time has passed.
struct SendBadgeLater {
    std::chrono::steady_clock::duration after;
    bool operator==(const SendBadgeLater&) const = default;
};
using BadgeDecision = std::variant<HoldBadge, SendBadgeNow, SendBadgeLater>;

// Decides when badges go out. Pure: the caller gives the time and carries out the decision
// (the backend sends the signal and keeps the timer, on the main thread).
class BadgePacer {
public:
    using time_point = std::chrono::steady_clock::time_point;

    explicit BadgePacer(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    // The badge is to be `badge` from `now` on.
    BadgeDecision change(Badge badge, time_point now);
    // The time a SendBadgeLater gave has passed: the badge to send now, or nullopt when the
    // one waiting came back to the badge sent.
    std::optional<Badge> due(time_point now);

private:
    std::chrono::steady_clock::duration interval_;
    std::optional<Badge> sent_;  // nothing sent yet: the launcher's badge is unknown
    time_point sent_at_{};
    bool timer_ = false;
    Badge waiting_;
};

}  // namespace zano::gtk
