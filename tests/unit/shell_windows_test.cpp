// Platform window labels, the active platform window, window numbers, pop-ups and the script
// injected into platform pages.
#include "shell_test_support.hpp"

namespace zano::shell::testing {
namespace {

using PlatformWindowsTest = ShellTest;

// The rows show where each form stops. "main" must match whole. "popup-" and "window-" match as
// case-sensitive prefixes, so anything after the dash counts, even nothing or a second dash. A
// bare "popup", a plural "windows", a capital letter or a leading space does not count.
TEST(PlatformLabelTest, MainPopupAndFurtherWindowsAreRecognisedByTheirExactPrefix) {
    for (std::string label : {"main", "popup-", "window-", "popup-1", "window-12", "popup-x", "window--"})
        EXPECT_TRUE(is_platform_label(label)) << label;
    for (std::string label : {"settings", "Main", "MAIN", "main ", " main", "main-1", "windows", "popup", "window",
                              "Popup-1", "Window-1", " popup-1", ""})
        EXPECT_FALSE(is_platform_label(label)) << label;
}

// Focus decides first, and main is only a fallback when it exists. So while only the settings
// window is open, the answer is none even with the focus there.
TEST_F(PlatformWindowsTest, TheActiveWindowIsTheFocusedPlatformWindowElseMain) {
    // Only the settings window: no platform window, even when it has the focus.
    app_->set_focused(kSettingsLabel, true);
    EXPECT_EQ(active_platform_window(*app_), std::nullopt);

    // A pop-up built directly counts only while focused; unfocused, and with no main window yet,
    // there is nothing to fall back on.
    ASSERT_TRUE(app_->build_window(external_window("popup-3", platform::PageAddress::external("https://zano.example/"))));
    app_->set_focused("popup-3", false);
    EXPECT_EQ(active_platform_window(*app_), std::nullopt);
    app_->set_focused("popup-3", true);
    EXPECT_EQ(active_platform_window(*app_), "popup-3");

    // From here main exists, so it becomes the answer whenever no platform window reports the
    // focus.
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->set_focused(kMainLabel, false);
    app_->set_focused("popup-3", false);
    EXPECT_EQ(active_platform_window(*app_), kMainLabel);

    ASSERT_TRUE(app_->build_window(external_window("window-4", platform::PageAddress::external("https://zano.example/"))));
    app_->set_focused("window-4", true);
    EXPECT_EQ(active_platform_window(*app_), "window-4");

    // A focus query that fails counts as no focus.
    app_->fail(Operation::IsWindowFocused);
    // The failed query makes window-4 read as unfocused, so the fallback main is returned although
    // window-4 was set focused.
    EXPECT_EQ(active_platform_window(*app_), kMainLabel);
}

// Both kinds of further window take numbers from one counter. The menu-style open takes 1 and the
// page's new-window request takes 2, so the next open gets window-3 and never window-2.
TEST_F(PlatformWindowsTest, BothKindsOfFurtherWindowShareOneCounter) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->set_focused(kMainLabel, true);
    ASSERT_TRUE(open_new_platform_window(*app_));
    app_->set_focused("window-1", false);
    // The pop-up is made by a queued task, so the tasks must run before popup-2 exists to have its
    // focus set.
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/"));
    app_->wait_for_tasks();
    app_->set_focused("popup-2", false);
    ASSERT_TRUE(open_new_platform_window(*app_));
    EXPECT_EQ(windows(), (std::vector<std::string>{"main", "popup-2", "settings", "window-1", "window-3"}));
}

// The number is taken before the build is tried. The failed first request therefore uses up
// popup-1 and leaves no window, and the next success becomes popup-2.
TEST_F(PlatformWindowsTest, APopupThatCannotBeCreatedStillUsesItsNumber) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->fail(Operation::BuildWindow);
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/a/"));
    app_->wait_for_tasks();
    app_->fail(Operation::BuildWindow, "");
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/b/"));
    app_->wait_for_tasks();
    EXPECT_FALSE(app_->find_window("popup-1"));
    ASSERT_TRUE(app_->find_window("popup-2"));
    EXPECT_EQ(page("popup-2"), "https://zano.example/b/");
    // A pop-up that fails leaves the opener's page untouched: no script is run in main.
    EXPECT_TRUE(app_->scripts(kMainLabel).empty());
}

// All sixteen requests are queued before any runs, so their tasks race for numbers. Every label
// popup-1 to popup-16 must exist, each holding a different page, which shows no two tasks shared a
// number or overwrote one window.
TEST_F(PlatformWindowsTest, ConcurrentPopupsGetDistinctNumbers) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/p/" + std::to_string(i)));
    app_->wait_for_tasks();
    std::set<std::string> pages;
    for (int n = 1; n <= 16; ++n) {
        ASSERT_TRUE(app_->find_window("popup-" + std::to_string(n))) << n;
        pages.insert(page("popup-" + std::to_string(n)));
    }
    EXPECT_EQ(pages.size(), 16u);
}

TEST_F(PlatformWindowsTest, EveryPlatformWindowCarriesTheShellRecordThenTheToolbarFile) {
    auto toolbar = settings::testing::read_file(std::filesystem::path(ZANO_SOURCE_DIR) / "webui" / "platform-toolbar.js");
    ASSERT_TRUE(toolbar);
    ASSERT_FALSE(toolbar->empty());
    // The injected script is the frozen shell record (version, OS, settings route), a newline,
    // then the toolbar file verbatim, in that order; the whole string is compared.
    const std::string expected =
        "window.ZANODesktopShell=Object.freeze({version:\"0.4.0\",os:\"macos\","
        "settingsRoute:\"/__zano_desktop_server_settings__\"});\n" +
        *toolbar;
    EXPECT_EQ(platform_initialization_script(*app_), expected);

    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->set_focused(kMainLabel, true);
    ASSERT_TRUE(open_new_platform_window(*app_));
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/"));
    app_->wait_for_tasks();
    // The three windows come from three paths: the first open, the new-window command and a page's
    // pop-up request. Each must carry the same script, both handlers and the shared process
    // settings.
    for (std::string label : {"main", "window-1", "popup-2"}) {
        auto w = app_->window(label);
        ASSERT_TRUE(w) << label;
        EXPECT_EQ(w->options.initialization_script, expected) << label;
        EXPECT_TRUE(w->options.handlers.on_navigation) << label;
        EXPECT_TRUE(w->options.handlers.on_new_window) << label;
        // All three join the one web process of the server's windows.
        EXPECT_EQ(w->options.process_site, "https://zano.example") << label;
        EXPECT_FALSE(w->options.release_process_when_hidden) << label;
    }
    // The local settings window is no platform window and gets nothing injected; it shares its
    // web process with no page, and gives it back when hidden a while.
    auto settings_window = app_->window(kSettingsLabel);
    EXPECT_TRUE(settings_window->options.initialization_script.empty());
    EXPECT_TRUE(settings_window->options.process_site.empty());
    EXPECT_TRUE(settings_window->options.release_process_when_hidden);
}

TEST_F(PlatformWindowsTest, TheBuilderLeavesTitleSizesAndCreationToItsCaller) {
    auto address = url::parse_url("https://zano.example/a/?b=1#c");
    ASSERT_TRUE(address);
    // Only options come back. No window is built, the counter stays at 0, and title, minimum size
    // and zoom are left for the caller to set.
    platform::WindowOptions options = build_platform_window(*app_, "window-9", *address, url::url_origin(*address));
    EXPECT_EQ(options.label, "window-9");
    EXPECT_EQ(options.page.kind, platform::PageAddress::Kind::External);
    EXPECT_EQ(options.page.value, "https://zano.example/a/?b=1#c");
    EXPECT_TRUE(options.title.empty());
    EXPECT_FALSE(options.min_inner_size);
    EXPECT_FALSE(options.zoom);
    EXPECT_FALSE(app_->find_window("window-9"));
    EXPECT_EQ(state_->window_counter.load(), 0u);
    // The handlers hold the origin they were given, not the address.
    EXPECT_TRUE(options.handlers.on_navigation("https://zano.example/other/", {}));
    EXPECT_FALSE(options.handlers.on_navigation("https://other.example/", {}));
}

}  // namespace
}  // namespace zano::shell::testing
