// When the launcher badge goes to the session bus: only a change, at most one per interval,
// and the latest value at the end of the interval.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/gtk/badge_pacer.hpp"

namespace zano::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 250ms;
const Badge kNone = std::nullopt;

TEST(BadgePacer, SendsChangesOnlyAndAtMostOnePerInterval) {
    // A step at `at` ms changes the badge (and expects a decision) or is the run-out of the
    // timer a SendBadgeLater asked for (and expects what it sends).
    struct Step {
        int at;
        std::optional<Badge> change;
        BadgeDecision decision;
        std::optional<Badge> due;
    };
    auto change = [](int at, Badge badge, BadgeDecision decision) { return Step{at, badge, decision, {}}; };
    auto due = [](int at, std::optional<Badge> sent) { return Step{at, {}, HoldBadge{}, sent}; };
    auto now = [](Badge badge) { return BadgeDecision(SendBadgeNow{badge}); };
    auto later = [](std::chrono::milliseconds after) { return BadgeDecision(SendBadgeLater{after}); };
    const BadgeDecision hold = HoldBadge{};
    struct Case {
        std::string why;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the first badge goes at once, no badge included: what the launcher shows is unknown",
         {change(0, kNone, now(kNone)), change(5, kNone, hold)}},
        {"the badge sent already sends nothing, however late",
         {change(0, 3, now(3)), change(10, 3, hold), change(60'000, 3, hold)}},
        {"a change once the interval is over goes at once",
         {change(0, 3, now(3)), change(250, 4, now(4)), change(1000, kNone, now(kNone))}},
        {"a change within the interval waits for its end, and the latest value goes then",
         {change(0, 1, now(1)), change(10, 2, later(240ms)), change(20, 1, hold), change(30, 2, hold),
          change(40, 7, hold), due(250, 7), change(260, 7, hold)}},
        {"a change back to the badge sent before the interval's end sends nothing",
         {change(0, 1, now(1)), change(10, 2, later(240ms)), change(20, 1, hold), due(250, std::nullopt),
          change(300, 2, now(2))}},
        {"after a send at the interval's end, the next change waits a whole interval from it",
         {change(0, 1, now(1)), change(100, 2, later(150ms)), due(251, 2), change(300, 3, later(201ms)),
          change(400, kNone, hold), due(452, kNone)}},
        {"a timer that runs out late still sends, and the interval starts again from its send",
         {change(0, 1, now(1)), change(1, 2, later(249ms)), due(5000, 2), change(5100, 3, later(150ms))}},
        {"a run-out with no timer asked for sends nothing", {due(0, std::nullopt), change(1, 1, now(1))}},
    };
    for (const auto& c : cases) {
        BadgePacer pacer(kInterval);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const Clock::time_point at = Clock::time_point(std::chrono::milliseconds(step.at));
            if (step.change) {
                EXPECT_EQ(pacer.change(*step.change, at), step.decision) << c.why << ", step " << i;
            } else {
                EXPECT_EQ(pacer.due(at), step.due) << c.why << ", step " << i;
            }
        }
    }
}

// A page flipping its count every millisecond for ten seconds, its timer run out when asked:
// a few sends a second, and the last one is the page's last count.
TEST(BadgePacer, AFloodSendsAFewBadgesASecondAndEndsOnTheLatest) {
    BadgePacer pacer(kInterval);
    std::vector<std::pair<Clock::time_point, Badge>> sent;
    constexpr auto kNoTimer = Clock::time_point::max();
    Clock::time_point timer = kNoTimer;
    const auto start = Clock::time_point(1h);
    constexpr int kFlips = 10'000;
    Badge last;
    for (int i = 0; i <= kFlips + 1000; ++i) {
        const auto now = start + std::chrono::milliseconds(i);
        if (now >= timer) {
            timer = kNoTimer;
            if (auto badge = pacer.due(now)) sent.emplace_back(now, *badge);
        }
        if (i >= kFlips) continue;  // the page is quiet: only the timer runs out
        last = i % 2 ? Badge(1) : Badge(2);
        if (i == kFlips - 1) last = kNone;
        const BadgeDecision decision = pacer.change(last, now);
        if (const auto* send = std::get_if<SendBadgeNow>(&decision)) sent.emplace_back(now, send->badge);
        if (const auto* wait = std::get_if<SendBadgeLater>(&decision)) {
            ASSERT_EQ(timer, kNoTimer) << "a second timer while one runs, at flip " << i;
            timer = now + wait->after;
        }
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().second, kNone);
    EXPECT_EQ(timer, kNoTimer);
    EXPECT_LE(sent.size(), kFlips / 250 + 1);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_GE(sent[i].first - sent[i - 1].first, kInterval) << "send " << i;
        EXPECT_NE(sent[i].second, sent[i - 1].second) << "send " << i;
    }
}

}  // namespace
}  // namespace zano::gtk
