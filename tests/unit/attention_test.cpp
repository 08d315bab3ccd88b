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

    for (Operation op : {Operation::SetBadgeCount, Operation::RequestUserAttention, Operation::SendNotification,
                         Operation::SetWindowTitle})
        app_->fail(op);
    title("(8) Kavo", "window-1");
    EXPECT_EQ(attention_->last_unread.load(), 8);

    // The settings window keeps its own title: it has no title handler.
    EXPECT_FALSE(app_->fire_title(shell::kSettingsLabel, "(3) Kavo"));
}

}  // namespace
}  // namespace zano::attention
