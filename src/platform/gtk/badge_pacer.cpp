/*
 * change sends at once, holds, or arms a single timer. While the timer is armed, each change only
 * replaces the waiting badge. due disarms the timer and sends the waiting badge unless it equals
 * the last one sent.
 */
#include "platform/gtk/badge_pacer.hpp"

namespace zano::gtk {

BadgeDecision BadgePacer::change(Badge badge, time_point now) {
    if (timer_) {
        waiting_ = badge;
        return HoldBadge{};
    }
    if (sent_ && *sent_ == badge) return HoldBadge{};
    if (!sent_ || now - sent_at_ >= interval_) {
        sent_ = badge;
        sent_at_ = now;
        return SendBadgeNow{badge};
    }
    waiting_ = badge;
    timer_ = true;
    return SendBadgeLater{sent_at_ + interval_ - now};
}

std::optional<Badge> BadgePacer::due(time_point now) {
    if (!timer_) return std::nullopt;
    timer_ = false;
    if (sent_ && *sent_ == waiting_) return std::nullopt;
    sent_ = waiting_;
    sent_at_ = now;
    return waiting_;
}

}  // namespace zano::gtk
