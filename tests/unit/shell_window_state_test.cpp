// The page zoom of the platform windows and the stored size and state of "main".
#include <cmath>

#include "commands/desktop_state.hpp"
#include "shell/page_alert.hpp"
#include "shell_test_support.hpp"

namespace zano::shell::testing {
namespace {

// Steps round to the nearest tenth, then clamp to the range 0.5 to 2.0, and a reset always gives
// 1.0. For example, 1.234 + 0.1 = 1.334 becomes 1.3, 0.96 − 0.1 = 0.86 becomes 0.9, 0.3 + 0.1 is
// lifted to 0.5, and 2.4 − 0.1 is capped at 2.0.
TEST(ZoomRuleTest, StepsLandOnTenthsWithinTheBounds) {
    struct Case {
        double current;
        // An empty step stands for a reset.
        std::optional<double> step;
        double expected;
    };
    const Case cases[] = {
        {1.0, 0.1, 1.1},   {1.0, -0.1, 0.9},  {1.9, 0.1, 2.0},   {2.0, 0.1, 2.0},  {0.6, -0.1, 0.5},
        {0.5, -0.1, 0.5},  {1.234, 0.1, 1.3}, {0.96, -0.1, 0.9}, {0.7, 0.1, 0.8},  {0.3, 0.1, 0.5},
        {2.4, -0.1, 2.0},  {1.73, {}, 1.0},   {0.5, {}, 1.0},    {2.0, {}, 1.0},
    };
    for (const auto& c : cases) {
        // The optional step chooses between a signed step and a reset.
        ZoomChange change = c.step ? ZoomChange::by(*c.step) : ZoomChange::reset();
        // Exactly the nearest double of the tenth, as a stored value read back would be.
        EXPECT_EQ(next_zoom(c.current, change), c.expected) << c.current << " " << c.step.value_or(0);
    }
    // Ten steps from actual size reach the upper bound exactly.
    double zoom = 1.0;
    // Repeated steps from 1.0 must not pile up floating-point error: the tenth step lands exactly
    // on 2.0.
    for (int i = 0; i < 10; ++i) zoom = next_zoom(zoom, ZoomChange::by(0.1));
    EXPECT_EQ(zoom, 2.0);
}

// The alert shows zoom × 100 rounded to a whole percentage. For example, 0.125 gives 12.5, which
// rounds up to 13.
TEST(ZoomRuleTest, AlertTextRoundsThePercentage) {
    EXPECT_EQ(zoom_alert_text(1.1), "Zoom : 110 %");
    EXPECT_EQ(zoom_alert_text(0.9), "Zoom : 90 %");
    EXPECT_EQ(zoom_alert_text(2.0), "Zoom : 200 %");
    EXPECT_EQ(zoom_alert_text(0.5), "Zoom : 50 %");
    EXPECT_EQ(zoom_alert_text(1.0), "Zoom : 100 %");
    EXPECT_EQ(zoom_alert_text(0.7), "Zoom : 70 %");     // 70.0000…01 or 69.99…: both round to 70
    EXPECT_EQ(zoom_alert_text(0.125), "Zoom : 13 %");   // an exact half goes away from zero
}

class ZoomTest : public ShellTest {
protected:
    // Reads window.zoom from the written file. With no file it returns NaN, which equals no
    // expected value, so such a check fails.
    double stored_zoom() const {
        auto written = written_settings();
        return written ? (*written)["window"]["zoom"].get<double>() : NAN;
    }
    // NaN for a missing window, so the check fails instead of matching.
    double zoom_of(const std::string& label) const {
        auto w = app_->window(label);
        return w ? w->zoom : NAN;
    }
    // The zoom alerts shown in the page of `label`, in order.
    std::vector<std::string> alerts(const std::string& label) const {
        // Each script is compared with the Info alert for "Zoom : N %" for every N from 0 to 300.
        // Scripts that match none are left out.
        std::vector<std::string> out;
        for (const auto& script : app_->scripts(label))
            for (int percent = 0; percent <= 300; ++percent) {
                std::string text = "Zoom : " + std::to_string(percent) + " %";
                if (script == page_alert_script(AlertKind::Info, text)) out.push_back(text);
            }
        return out;
    }
    // Counts set_webview_zoom requests across all windows, to show whether any zoom was applied.
    std::size_t zoom_calls() const {
        std::size_t n = 0;
        for (const auto& r : app_->records()) n += r.op == "set_webview_zoom";
        return n;
    }
};

// Three platform windows are open with only window-1 focused. Each step is saved and applied to
// all three, while the settings window stays at 1.0.
TEST_F(ZoomTest, StepsAreSavedAndAppliedToEveryPlatformWindowButSettings) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    ASSERT_TRUE(app_->build_window(external_window("window-1", platform::PageAddress::external(kServer))));
    ASSERT_TRUE(app_->build_window(external_window("popup-2", platform::PageAddress::external(kServer))));
    app_->set_focused(kMainLabel, false);
    app_->set_focused("popup-2", false);
    app_->set_focused("window-1", true);

    // The eleventh step is already at the cap, so it stays at 2.0 yet still gives an alert.
    const double ups[] = {1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.0};
    for (double expected : ups) {
        change_zoom(*app_, ZoomChange::by(0.1));
        EXPECT_EQ(stored_zoom(), expected);
        for (const char* label : {"main", "window-1", "popup-2"}) EXPECT_EQ(zoom_of(label), expected) << label;
        // The settings window is never zoomed.
        EXPECT_EQ(zoom_of(kSettingsLabel), 1.0);
    }
    // The alerts go to the focused further window only.
    EXPECT_EQ(alerts("window-1"), (std::vector<std::string>{"Zoom : 110 %", "Zoom : 120 %", "Zoom : 130 %",
                                                            "Zoom : 140 %", "Zoom : 150 %", "Zoom : 160 %",
                                                            "Zoom : 170 %", "Zoom : 180 %", "Zoom : 190 %",
                                                            "Zoom : 200 %", "Zoom : 200 %"}));
    // "main" is unfocused, so it gets no alert while window-1 has the focus.
    EXPECT_TRUE(alerts(kMainLabel).empty());
    EXPECT_TRUE(app_->scripts(kSettingsLabel).empty());

    // With no platform window focused the alert goes to "main".
    app_->set_focused("window-1", false);
    // The reset happens with no platform window focused, so its "100 %" alert goes to "main" and
    // heads the list below.
    change_zoom(*app_, ZoomChange::reset());
    EXPECT_EQ(stored_zoom(), 1.0);
    // The last step is clamped at 0.5.
    const double downs[] = {0.9, 0.8, 0.7, 0.6, 0.5, 0.5};
    for (double expected : downs) {
        change_zoom(*app_, ZoomChange::by(-0.1));
        EXPECT_EQ(stored_zoom(), expected);
        EXPECT_EQ(zoom_of("main"), expected);
    }
    EXPECT_EQ(alerts(kMainLabel), (std::vector<std::string>{"Zoom : 100 %", "Zoom : 90 %", "Zoom : 80 %",
                                                            "Zoom : 70 %", "Zoom : 60 %", "Zoom : 50 %",
                                                            "Zoom : 50 %"}));
}

// With no platform window, steps are still saved and the settings window gets neither a zoom nor
// an alert.
TEST_F(ZoomTest, WithoutPlatformWindowTheZoomIsStillSavedAndTheNextWindowTakesIt) {
    change_zoom(*app_, ZoomChange::by(0.1));
    change_zoom(*app_, ZoomChange::by(0.1));
    EXPECT_EQ(stored_zoom(), 1.2);
    EXPECT_EQ(zoom_of(kSettingsLabel), 1.0);
    EXPECT_TRUE(app_->scripts(kSettingsLabel).empty());

    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // The new "main" takes the stored zoom.
    EXPECT_EQ(zoom_of(kMainLabel), 1.2);
    // Focus on "main" makes it the source for the copy below.
    app_->set_focused(kMainLabel, true);
    ASSERT_TRUE(open_new_platform_window(*app_));
    EXPECT_EQ(zoom_of("window-1"), 1.2);
}

// The file is replaced by nothing yet, so the next write is the one that fails.
TEST_F(ZoomTest, AFailedSaveKeepsTheZoomInMemoryOnlyAndTouchesNoWindow) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // Counts taken before the failed change, so it can be shown to add nothing.
    const std::size_t applied = zoom_calls();
    const std::size_t scripts = app_->scripts(kMainLabel).size();
    // A file where the configuration directory should be: the write cannot happen.
    std::filesystem::remove_all(dir_.path() / "config");
    { std::ofstream(dir_.path() / "config") << "x"; }

    // The save fails, so no window is zoomed and no alert is shown, but the 1.1 stays in memory.
    change_zoom(*app_, ZoomChange::by(0.1));
    EXPECT_EQ(zoom_calls(), applied);
    EXPECT_EQ(app_->scripts(kMainLabel).size(), scripts);
    EXPECT_EQ(zoom_of(kMainLabel), 1.0);
    EXPECT_EQ(settings::settings_snapshot(*state_).window.zoom, 1.1);

    // The next successful write carries on from the zoom in memory.
    std::filesystem::remove(dir_.path() / "config");
    // This step starts from the 1.1 in memory and reaches 1.2, which is saved and applied.
    change_zoom(*app_, ZoomChange::by(0.1));
    EXPECT_EQ(stored_zoom(), 1.2);
    EXPECT_EQ(zoom_of(kMainLabel), 1.2);
}

// Each test starts from a stored 1000 by 700, not maximized, at zoom 1.0, with "main" open. The
// file written by the opening is removed so only what follows is seen.
class MainWindowStateTest : public ShellTest {
protected:
    void SetUp() override {
        auto initial = two_servers();
        initial.window = {1000, 700, false, 1.0};
        start(std::move(initial));
        ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
        std::filesystem::remove(settings_file());  // what the opening wrote
    }
    // Null JSON when nothing was written.
    nlohmann::json stored_window() const {
        auto written = written_settings();
        return written ? (*written)["window"] : nlohmann::json();
    }
};

// The physical size 2880 by 1840 at scale 2.0 is stored as the logical 1440 by 920.
TEST_F(MainWindowStateTest, ClosingStoresTheLogicalSizeAndRaisesTheSettings) {
    app_->set_inner_size(kMainLabel, {2880, 1840}, 2.0);
    const std::size_t from = mark();
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_FALSE(app_->find_window(kMainLabel));
    EXPECT_EQ(stored_window(), nlohmann::json::parse(R"({"width":1440.0,"height":920.0,"maximized":false,"zoom":1.0})"));
    // The settings window is focused and asked to refresh its state.
    EXPECT_TRUE(contains(ops_since(from, kSettingsLabel), "focus_window"));
    EXPECT_EQ(app_->scripts(kSettingsLabel).back(), "window.refreshDesktopState&&window.refreshDesktopState()");

    // The next "main" opens at that size.
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // The next "main" opens at the stored logical size.
    auto main = app_->window(kMainLabel);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->options.inner_size.width, 1440);
    EXPECT_EQ(main->options.inner_size.height, 920);
    EXPECT_FALSE(main->options.maximized);
}

// The division by the scale is stored unrounded. For example, 1001 / 1.5 gives 667.33….
TEST_F(MainWindowStateTest, OddSizesAreStoredAsComputed) {
    app_->set_inner_size(kMainLabel, {1001, 777}, 1.5);
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_EQ(stored_window()["width"].get<double>(), 1001.0 / 1.5);
    EXPECT_EQ(stored_window()["height"].get<double>(), 777.0 / 1.5);
}

// A maximized window keeps the earlier 1000 by 700 instead of its maximized size, and only the
// flag is stored.
TEST_F(MainWindowStateTest, MaximisedKeepsThePreviousSize) {
    app_->set_inner_size(kMainLabel, {3000, 2000}, 1.0);
    app_->set_maximized(kMainLabel, true);
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_EQ(stored_window(), nlohmann::json::parse(R"({"width":1000.0,"height":700.0,"maximized":true,"zoom":1.0})"));

    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // The next "main" opens maximized.
    EXPECT_TRUE(app_->window(kMainLabel)->options.maximized);
}

// When the size query fails, the stored 1000 by 700 is kept and only the flag is written.
TEST_F(MainWindowStateTest, FailedQueriesFallBack) {
    // No size: only the maximised state is stored (and written).
    app_->set_inner_size(kMainLabel, {3000, 2000}, 1.0);
    app_->set_maximized(kMainLabel, false);
    app_->fail(Operation::WindowInnerSize);
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_EQ(stored_window(), nlohmann::json::parse(R"({"width":1000.0,"height":700.0,"maximized":false,"zoom":1.0})"));

    // No maximised state and no scale: not maximised, and the size taken as logical.
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->fail(Operation::WindowInnerSize, "");
    // When the maximized query fails, the window counts as not maximized even though it is
    // maximized. With no scale factor, 1200 by 900 is stored as is, not divided by 2.0.
    app_->fail(Operation::IsWindowMaximized);
    app_->fail(Operation::WindowScaleFactor);
    app_->set_maximized(kMainLabel, true);
    app_->set_inner_size(kMainLabel, {1200, 900}, 2.0);
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_EQ(stored_window(), nlohmann::json::parse(R"({"width":1200.0,"height":900.0,"maximized":false,"zoom":1.0})"));
}

// Resizing, moving, focus and scale events store nothing. Neither the file nor the window state in
// memory changes.
TEST_F(MainWindowStateTest, OnlyTheCloseRequestStoresAnything) {
    app_->set_inner_size(kMainLabel, {2000, 1500}, 1.0);
    for (auto kind : {platform::WindowEventKind::Resized, platform::WindowEventKind::Moved,
                      platform::WindowEventKind::Focused, platform::WindowEventKind::Unfocused,
                      platform::WindowEventKind::ScaleFactorChanged})
        app_->fire_window_event(kMainLabel, kind);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(settings::settings_snapshot(*state_).window, (settings::WindowState{1000, 700, false, 1.0}));
}

// The save fails, yet "main" closes, the settings window is refreshed, and memory holds the new
// 1600 by 1000.
TEST_F(MainWindowStateTest, AFailedWriteStillClosesAndRaisesTheSettings) {
    app_->set_inner_size(kMainLabel, {1600, 1000}, 1.0);
    std::filesystem::remove_all(dir_.path() / "config");
    { std::ofstream(dir_.path() / "config") << "x"; }
    EXPECT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_FALSE(app_->find_window(kMainLabel));
    EXPECT_EQ(app_->scripts(kSettingsLabel).back(), "window.refreshDesktopState&&window.refreshDesktopState()");
    EXPECT_EQ(settings::settings_snapshot(*state_).window, (settings::WindowState{1600, 1000, false, 1.0}));
}

}  // namespace
}  // namespace zano::shell::testing
