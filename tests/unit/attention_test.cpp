// Page-title attention: the reading of the platform's title convention, and the handler's
// badge, attention requests, notifications and window titles over sequences of titles.
#include "attention/attention.hpp"

#include <limits>

#include "shell_test_support.hpp"

namespace zano::attention {
namespace {

using shell::testing::ShellTest;
using zano::testing::Operation;

const std::string kCallBodyEnd = "\nOuvrez ZANO pour rejoindre ou refuser.";
const std::string kNoCaller = "Un appel ou une réunion Kavo vous attend.";

std::string risen(std::string added, std::string total) {
    return added + " nouvel(s) élément(s) : messages Kavo ou notifications (" + total + " non lu(s) au total).";
}

TEST(TitleReadingTest, TheConventionIsReadExactlyAsWritten) {
    const std::string caller100 = std::string(100, 'a');
    std::string accented100;
    for (int i = 0; i < 100; ++i) accented100 += "é";
    std::string accented80;
    for (int i = 0; i < 80; ++i) accented80 += "é";
    struct Case {
        std::string title;
        bool call;
        std::string caller;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {"(3) Kavo", false, "", 3},
        {"Kavo (3)", false, "", 0},  // not at the front
        {"(99+) Kavo", false, "", 99},
        {"(5++) Kavo", false, "", 5},
        {"(+5) Kavo", false, "", 5},
        {"(007) Kavo", false, "", 7},
        {"(-2) Kavo", false, "", -2},
        {"( 3) Kavo", false, "", 0},
        {"(3 ) Kavo", false, "", 0},
        {"(1 234) Kavo", false, "", 0},
        {"(1,234) Kavo", false, "", 0},
        {"() Kavo", false, "", 0},
        {"(+) Kavo", false, "", 0},
        {"(-) Kavo", false, "", 0},
        {"(+-5) Kavo", false, "", 0},  // a second sign
        {"(--5) Kavo", false, "", 0},
        {"(-+5) Kavo", false, "", 0},
        {"(3 Kavo", false, "", 0},
        {"(٣) Kavo", false, "", 0},  // digits of another script
        {"(99999999999999999999) Kavo", false, "", 0},
        {"(9223372036854775807) Kavo", false, "", std::numeric_limits<std::int64_t>::max()},
        {"(9223372036854775808) Kavo", false, "", 0},
        {"(-9223372036854775808) Kavo", false, "", std::numeric_limits<std::int64_t>::min()},
        {"(-9223372036854775809) Kavo", false, "", 0},
        {"  (3) Kavo", false, "", 3},
        {"\u00A0\u3000\t(3) Kavo", false, "", 3},  // Unicode white space, not only ASCII
        {"\u200B(3) Kavo", false, "", 0},          // a zero-width space is no white space
        {"(2)(3) Kavo", false, "", 2},
        {"", false, "", 0},
        {" \t ", false, "", 0},
        {"📞 Réunion équipe · (2) Kavo", true, "Réunion équipe", 2},
        {"📞Réunion équipe ·   (2) Kavo", true, "Réunion équipe", 2},  // blanks after the separator
        {"📞📞 (2) Kavo", true, "", 2},
        {"📞 📞 (2) Kavo", true, "", 0},  // only markers in a row are skipped
        {"📞 (2) Salle · Kavo", true, "", 2},
        {"📞 Salle (2) Kavo", true, "", 0},  // no separator: the caller stays unknown
        {"📞", true, "", 0},
        {"  📞 Anne · Kavo", true, "Anne", 0},
        {"📞 Anne · Paul · (4) Kavo", true, "Anne", 0},  // the first separator only
        {"📞 Anne ·(4) Kavo", true, "", 0},              // "·" without its blank is no separator
        {"Kavo 📞 Anne · (1)", false, "", 0},
        {"📞 " + caller100 + " · (1) Kavo", true, std::string(80, 'a'), 1},
        {"📞 " + accented100 + " · (1) Kavo", true, accented80, 1},
    };
    for (const auto& c : cases) {
        const TitleReading reading = read_title(c.title);
        EXPECT_EQ(reading.call, c.call) << c.title;
        EXPECT_EQ(reading.caller, c.caller) << c.title;
        EXPECT_EQ(reading.count, c.count) << c.title;
    }
}

TEST(TitleReadingTest, TheWindowTitleCarriesThePageTitleTrimmed) {
    EXPECT_EQ(window_title_for("(3) Kavo"), "(3) Kavo — ZANO");
    EXPECT_EQ(window_title_for("  (3) Kavo \u2003\n"), "(3) Kavo — ZANO");
    EXPECT_EQ(window_title_for("📞"), "📞 — ZANO");
    EXPECT_EQ(window_title_for("a\u00A0 b"), "a\u00A0 b — ZANO");
    EXPECT_EQ(window_title_for(""), "ZANO Desktop");
    EXPECT_EQ(window_title_for(" \u00A0\u2028\t"), "ZANO Desktop");
}

TEST(OutboxTest, OneNotificationInFlightAndTheRestMerged) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // A step adds a notice (and expects it back when it may go now) or reports the answer to
    // the one in flight (and expects the next to send).
    struct Step {
        std::optional<Notice> add;
        std::optional<Notice> expect;
    };
    auto add = [](Notice n, std::optional<Notice> sent = std::nullopt) { return Step{std::move(n), std::move(sent)}; };
    auto answer = [](std::optional<Notice> next = std::nullopt) { return Step{std::nullopt, std::move(next)}; };
    auto rise = [](std::int64_t from, std::int64_t to) { return Notice(RiseNotice{from, to}); };
    auto call = [](std::string caller) { return Notice(CallNotice{std::move(caller)}); };
    struct Case {
        std::string why;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"an idle outbox sends at once, and again once answered",
         {add(rise(0, 1), rise(0, 1)), answer(), add(rise(1, 2), rise(1, 2)), answer()}},
        {"a flood of the same rise becomes one notification",
         {add(rise(1, 2), rise(1, 2)), add(rise(1, 2)), add(rise(1, 2)), add(rise(1, 2)), answer(rise(1, 2)),
          answer()}},
        {"a fall between two rises: from the first start to the latest count",
         {add(rise(0, 1), rise(0, 1)), add(rise(3, 5)), add(rise(4, 6)), answer(rise(3, 6)), answer()}},
        {"a later rise from a lower count starts there, so the rise stays positive",
         {add(rise(0, 1), rise(0, 1)), add(rise(3, 5)), add(rise(1, 2)), answer(rise(1, 2)), answer()}},
        {"the extreme counts merge without overflow",
         {add(rise(0, 1), rise(0, 1)), add(rise(kMin, 0)), add(rise(-1, kMax)), answer(rise(kMin, kMax)), answer()}},
        {"the latest call replaces the one waiting, an empty caller included",
         {add(call("Anne"), call("Anne")), add(call("Bob")), add(call("")), answer(call("")), answer()}},
        {"kinds keep the order they came in, merged in place",
         {add(rise(0, 1), rise(0, 1)), add(call("Anne")), add(rise(1, 2)), add(call("Bob")), add(rise(1, 3)),
          answer(call("Bob")), answer(rise(1, 3)), answer(), add(call("Eve"), call("Eve")), answer()}},
        {"an answer with nothing in flight changes nothing", {answer(), add(rise(0, 1), rise(0, 1)), answer()}},
        {"an answer that sends the next notice keeps the window busy: a notice added then waits",
         {add(rise(0, 1), rise(0, 1)), add(call("Anne")), answer(call("Anne")), add(rise(1, 2)), add(call("Bob")),
          answer(rise(1, 2)), answer(call("Bob")), answer()}},
    };
    for (const auto& c : cases) {
        Outbox outbox;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto got = step.add ? outbox.add(*step.add) : outbox.answered();
            EXPECT_EQ(got, step.expect) << c.why << ", step " << i;
        }
        EXPECT_TRUE(outbox.idle()) << c.why;
    }
}

TEST(OutboxTest, TheMergedTextsSayTheRiseAndTheLatestTotal) {
    EXPECT_EQ(notification_text(RiseNotice{1, 3}), (NotificationText{"ZANO", risen("2", "3")}));
    EXPECT_EQ(notification_text(RiseNotice{std::numeric_limits<std::int64_t>::min(), -1}),
              (NotificationText{"ZANO", risen("9223372036854775807", "-1")}));
    EXPECT_EQ(notification_text(CallNotice{""}), (NotificationText{"ZANO — Appel entrant", kNoCaller + kCallBodyEnd}));
    // A caller's text is handed over as it is: the backend knows whether the service reads markup.
    EXPECT_EQ(notification_text(CallNotice{"<b>Anne</b> & co"}),
              (NotificationText{"ZANO — Appel entrant", "<b>Anne</b> & co" + kCallBodyEnd}));
}

class AttentionTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        app_->manage_state(attention_);
        ASSERT_TRUE(shell::open_platform_at(*app_, std::nullopt));
        app_->set_focused(shell::kMainLabel, false);
    }

    // What one title did: the last badge, the attention requests and the notifications it
    // caused, and the window title it left.
    struct Effect {
        std::optional<std::int64_t> badge;
        std::vector<std::string> attention;
        std::vector<std::pair<std::string, std::string>> notifications;
        std::string window_title;
    };
    Effect title(const std::string& text, const std::string& label = shell::kMainLabel) {
        const auto from = app_->records().size();
        const auto notes_from = app_->notifications().size();
        EXPECT_TRUE(app_->fire_title(label, text));
        app_->wait_for_tasks();
        Effect effect;
        const auto badges = app_->badges();
        if (!badges.empty()) effect.badge = badges.back();
        const auto records = app_->records();
        for (std::size_t i = from; i < records.size(); ++i)
            if (records[i].op == "request_user_attention") effect.attention.push_back(records[i].detail);
        const auto notes = app_->notifications();
        effect.notifications.assign(notes.begin() + static_cast<std::ptrdiff_t>(notes_from), notes.end());
        effect.window_title = app_->window(label)->title;
        return effect;
    }

    std::shared_ptr<Attention> attention_ = std::make_shared<Attention>();
};

TEST_F(AttentionTest, SequencesOfTitlesInABackgroundWindow) {
    using Notes = std::vector<std::pair<std::string, std::string>>;
    using Kinds = std::vector<std::string>;
    const auto none = std::optional<std::int64_t>();
    struct Step {
        std::string title;
        std::optional<std::int64_t> badge;
        Kinds attention;
        Notes notifications;
        std::string window_title;
    };
    const std::vector<Step> steps = {
        {"(3) Kavo", 3, {"informational"}, {{"ZANO", risen("3", "3")}}, "(3) Kavo — ZANO"},
        {"(5) Kavo", 5, {"informational"}, {{"ZANO", risen("2", "5")}}, "(5) Kavo — ZANO"},
        {"(4) Kavo", 4, {}, {}, "(4) Kavo — ZANO"},  // a fall is not announced
        {"Kavo", none, {}, {}, "Kavo — ZANO"},
        {"Kavo (3)", none, {}, {}, "Kavo (3) — ZANO"},
        {"(-5) Kavo", none, {}, {}, "(-5) Kavo — ZANO"},
        {"(-2) Kavo", none, {"informational"}, {{"ZANO", risen("3", "-2")}}, "(-2) Kavo — ZANO"},
        {"(0) Kavo", none, {"informational"}, {{"ZANO", risen("2", "0")}}, "(0) Kavo — ZANO"},
        // A call that begins wins over the count that rises with it; the rise is absorbed.
        {"📞 Réunion équipe · (2) Kavo",
         2,
         {"critical"},
         {{"ZANO — Appel entrant", "Réunion équipe" + kCallBodyEnd}},
         "📞 Réunion équipe · (2) Kavo — ZANO"},
        {"📞 Réunion équipe · (2) Kavo", 2, {}, {}, "📞 Réunion équipe · (2) Kavo — ZANO"},
        {"📞📞 (2) Kavo", 2, {}, {}, "📞📞 (2) Kavo — ZANO"},  // still the same call
        {"(2) Kavo", 2, {}, {}, "(2) Kavo — ZANO"},           // the call ended
        {"📞📞 (2) Kavo", 2, {"critical"}, {{"ZANO — Appel entrant", kNoCaller + kCallBodyEnd}}, "📞📞 (2) Kavo — ZANO"},
        {"📞", none, {}, {}, "📞 — ZANO"},
        {"  (3) Kavo  ", 3, {"informational"}, {{"ZANO", risen("3", "3")}}, "(3) Kavo — ZANO"},
        {" \t", none, {}, {}, "ZANO Desktop"},
        {"", none, {}, {}, "ZANO Desktop"},
        // The difference of two extreme counts exceeds the signed range but is written exactly.
        {"(-9223372036854775808) a", none, {}, {}, "(-9223372036854775808) a — ZANO"},
        {"(9223372036854775807) b",
         std::numeric_limits<std::int64_t>::max(),
         {"informational"},
         {{"ZANO", risen("18446744073709551615", "9223372036854775807")}},
         "(9223372036854775807) b — ZANO"},
    };
    for (const auto& step : steps) {
        const Effect effect = title(step.title);
        EXPECT_EQ(effect.badge, step.badge) << step.title;
        EXPECT_EQ(effect.attention, step.attention) << step.title;
        EXPECT_EQ(effect.notifications, step.notifications) << step.title;
        EXPECT_EQ(effect.window_title, step.window_title) << step.title;
    }
}

TEST_F(AttentionTest, AWindowInFrontOrOfUnknownFocusIsNotInterruptedAndItsRiseIsAbsorbed) {
    app_->set_focused(shell::kMainLabel, true);
    Effect effect = title("(3) Kavo");
    EXPECT_EQ(effect.badge, 3);
    EXPECT_TRUE(effect.attention.empty());
    EXPECT_TRUE(effect.notifications.empty());
    EXPECT_EQ(effect.window_title, "(3) Kavo — ZANO");
    effect = title("📞 Anne · (3) Kavo");
    EXPECT_TRUE(effect.attention.empty());
    EXPECT_TRUE(effect.notifications.empty());
    EXPECT_EQ(attention_->last_unread.load(), 3);
    EXPECT_TRUE(attention_->in_call.load());

    // In the background now: the same call and the count already seen announce nothing,
    // only a further rise does.
    app_->set_focused(shell::kMainLabel, false);
    effect = title("📞 Anne · (3) Kavo");
    EXPECT_TRUE(effect.notifications.empty());
    effect = title("(4) Kavo");
    EXPECT_EQ(effect.notifications, (std::vector<std::pair<std::string, std::string>>{{"ZANO", risen("1", "4")}}));

    // A focus query that fails counts as a window in front; the record, badge and title still change.
    app_->fail(Operation::IsWindowFocused);
    effect = title("(9) Kavo");
    EXPECT_EQ(effect.badge, 9);
    EXPECT_TRUE(effect.attention.empty());
    EXPECT_TRUE(effect.notifications.empty());
    EXPECT_EQ(effect.window_title, "(9) Kavo — ZANO");
    EXPECT_EQ(attention_->last_unread.load(), 9);
}

TEST_F(AttentionTest, PlatformErrorsAreIgnoredAndTheRecordIsSharedByAllPlatformWindows) {
    ASSERT_TRUE(shell::open_new_platform_window(*app_));
    app_->set_focused("window-1", false);
    title("(5) Kavo", "window-1");
    // "main" compares with the count that window-1 reported last.
    Effect effect = title("(6) Kavo");
    EXPECT_EQ(effect.notifications, (std::vector<std::pair<std::string, std::string>>{{"ZANO", risen("1", "6")}}));

    for (Operation op : {Operation::SetBadgeCount, Operation::RequestUserAttention, Operation::PostNotification,
                         Operation::SetWindowTitle})
        app_->fail(op);
    title("(8) Kavo", "window-1");
    EXPECT_EQ(attention_->last_unread.load(), 8);

    // A refused notification frees the window's turn all the same.
    app_->fail(Operation::PostNotification, "");
    effect = title("(9) Kavo", "window-1");
    EXPECT_EQ(effect.notifications, (std::vector<std::pair<std::string, std::string>>{{"ZANO", risen("1", "9")}}));

    // The settings window keeps its own title: it has no title handler.
    EXPECT_FALSE(app_->fire_title(shell::kSettingsLabel, "(3) Kavo"));
}

}  // namespace
}  // namespace zano::attention

namespace zano::attention {
namespace {

// Titles that arrive while a window's notification is with the service: the badge, the
// attention requests and the window title follow each one; the notifications wait and go out
// merged, one at a time, once the service answers.
TEST_F(AttentionTest, WhileAWindowsNotificationIsWithTheServiceTheNextOnesAreMerged) {
    ASSERT_TRUE(shell::open_new_platform_window(*app_));
    app_->set_focused("window-1", false);
    using Notes = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        std::string title;
        std::optional<std::int64_t> badge;
        std::vector<std::string> attention;
    };
    // Not drained between titles: the service's answer to the first stays queued.
    const std::vector<Step> flood = {
        {"(1) Kavo", 1, {"informational"}},
        {"(2) Kavo", 2, {"informational"}},
        {"(1) Kavo", 1, {}},
        {"📞 Anne · (1) Kavo", 1, {"critical"}},
        {"(1) Kavo", 1, {}},
        {"📞 Bob · (3) Kavo", 3, {"critical"}},
        {"(4) Kavo", 4, {"informational"}},
    };
    for (const auto& step : flood) {
        const auto from = app_->records().size();
        ASSERT_TRUE(app_->fire_title(shell::kMainLabel, step.title));
        EXPECT_EQ(app_->badges().back(), step.badge) << step.title;
        std::vector<std::string> attention;
        const auto records = app_->records();
        for (std::size_t i = from; i < records.size(); ++i)
            if (records[i].op == "request_user_attention") attention.push_back(records[i].detail);
        EXPECT_EQ(attention, step.attention) << step.title;
        EXPECT_EQ(app_->window(shell::kMainLabel)->title, window_title_for(step.title)) << step.title;
    }
    EXPECT_EQ(app_->notifications(), (Notes{{"ZANO", risen("1", "1")}}));

    // Another window is not held back by it.
    ASSERT_TRUE(app_->fire_title("window-1", "(6) Kavo"));
    EXPECT_EQ(app_->notifications().size(), 2u);

    // The answers come: what waited goes out one notification after the other, merged: the
    // call that began last, and the rise since the count its first rise started from.
    app_->wait_for_tasks();
    EXPECT_EQ(app_->notifications(), (Notes{{"ZANO", risen("1", "1")},
                                            {"ZANO", risen("2", "6")},
                                            {"ZANO", risen("3", "4")},
                                            {"ZANO — Appel entrant", "Bob" + kCallBodyEnd}}));
    EXPECT_TRUE(attention_->outboxes.empty());

    // Once answered, the window's next notification goes at once.
    ASSERT_TRUE(app_->fire_title(shell::kMainLabel, "(7) Kavo"));
    EXPECT_EQ(app_->notifications().back(), (std::pair<std::string, std::string>{"ZANO", risen("1", "7")}));
    app_->wait_for_tasks();
}

}  // namespace
}  // namespace zano::attention
