// Opening the platform in "main" and further windows, on the test double with a real settings
// directory.
#include "shell_test_support.hpp"

namespace zano::shell::testing {
namespace {

using OpenPlatformTest = ShellTest;

// ---- targets and routes -------------------------------------------------------------------

struct TargetCase {
    // Left empty, the flag is not passed. Otherwise it is handed to open_platform_command as the
    // offline choice.
    std::optional<bool> offline;
    // Left empty, no target is named, so the route comes from `offline` alone.
    std::optional<std::string> target;
    std::optional<std::string> address;  // the address of the new "main", or none
    // The exact refusal text expected when `address` is empty. It is unused for cases that open.
    std::string error;
};

// Each case closes "main" first, so every opening builds it anew and the markers are appended. An
// already open "main" on the same server would only be raised or moved, without markers.
TEST_F(OpenPlatformTest, TargetsChooseTheRouteOfTheNewMainWindow) {
    // This is a std::string copy of kMarkers, so that `+` can join it to the literals below.
    const std::string m = kMarkers;
    // Target names match exactly. A capital, a leading space, a prefix or an empty string is
    // refused with the same text. A named target also overrides a true `offline`.
    const std::vector<TargetCase> cases = {
        {std::nullopt, std::nullopt, "https://zano.example/?" + m, ""},
        {false, std::nullopt, "https://zano.example/?" + m, ""},
        {true, std::nullopt, "https://zano.example/mobile/offline/?" + m, ""},
        // A target wins: `offline` is not looked at.
        {true, "home", "https://zano.example/?" + m, ""},
        {std::nullopt, "outbox", "https://zano.example/mobile/outbox/?" + m, ""},
        {std::nullopt, "dashboards", "https://zano.example/dashboard/?" + m, ""},
        {std::nullopt, "mail", "https://zano.example/params/mail/?" + m, ""},
        {std::nullopt, "Dashboards", std::nullopt, "Destination inconnue."},
        {std::nullopt, " dashboards", std::nullopt, "Destination inconnue."},
        {std::nullopt, "go-dashboards", std::nullopt, "Destination inconnue."},
        {std::nullopt, "Home", std::nullopt, "Destination inconnue."},
        {false, "", std::nullopt, "Destination inconnue."},
    };
    for (const auto& c : cases) {
        // The trace reads like "home offline" or "<no target> online". It gets no suffix when
        // `offline` is left empty.
        SCOPED_TRACE(c.target.value_or("<no target>") + (c.offline ? (*c.offline ? " offline" : " online") : ""));
        (void)app_->close_window(kMainLabel);
        // Returns an expected-like result: truthy on success, with error() holding the refusal
        // text otherwise.
        auto opened = open_platform_command(*app_, c.offline, c.target);
        if (c.address) {
            // The page must equal the whole address, markers included, not just a prefix.
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(page(kMainLabel), *c.address);
        } else {
            // "main" was closed at the start of the case, so its absence proves that a refused
            // target builds nothing.
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.error);
            EXPECT_FALSE(app_->find_window(kMainLabel));
        }
    }
}

// Routes resolve against kServer like relative web addresses. "/a/../b/" collapses to "/b/" and a
// space becomes %20. The markers join an existing query with "&", or fill an empty one, and any
// fragment stays at the very end.
TEST_F(OpenPlatformTest, RoutesAreJoinedToTheServerBeforeTheMarkers) {
    const std::string m = kMarkers;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "https://zano.example/?" + m},
        {"/kavo/", "https://zano.example/kavo/?" + m},
        // The markers follow a query that the route brings; a fragment stays last.
        {"/a/?x=1&y=%C3%A9#part", "https://zano.example/a/?x=1&y=%C3%A9&" + m + "#part"},
        {"/a/?#part", "https://zano.example/a/?" + m + "#part"},
        {"/a b/", "https://zano.example/a%20b/?" + m},
        {"/a/../b/", "https://zano.example/b/?" + m},
    };
    // "main" is closed before each route, so each address is that of a fresh window with markers.
    for (const auto& [route, address] : cases) {
        SCOPED_TRACE(route);
        (void)app_->close_window(kMainLabel);
        // open_platform_at takes a route directly, bypassing the target names, and does not look
        // at `offline`.
        auto opened = open_platform_at(*app_, route);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(page(kMainLabel), address);
    }
}

// A route must be a path starting with one "/". The cases cover an empty route, a relative path,
// and host-like forms that start with two slashes or their backslash, tab and line-break variants.
TEST_F(OpenPlatformTest, InvalidRoutesAreRefusedWithoutAWindow) {
    // The last three would leave the server once joined: a backslash counts as a slash in web
    // addresses, and tabs and line breaks are dropped before parsing.
    for (std::string route : {"", "mobile/offline/", "//", "//evil.example/", "///x", "/\\evil.example/", "\\/evil.example/",
                              "/\t/evil.example/", "/\n/evil.example/"}) {
        SCOPED_TRACE(route);
        // Every refusal gives the same text, whichever rule the route breaks.
        auto opened = open_platform_at(*app_, route);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Page invalide.");
        // No window means the route is checked before "main" is built.
        EXPECT_FALSE(app_->find_window(kMainLabel));
    }
    // No settings file means that no server's opening time was stamped and written for a refused
    // route.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// The active server is checked before the target. A valid "dashboards" still fails. An empty
// address, a blank one and a plain-HTTP one each give their own text.
TEST_F(OpenPlatformTest, WithoutAUsableActiveServerNothingOpens) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Aucun serveur n’est encore configuré."},
        {"   ", "Indiquez l’adresse Web de votre institution."},
        {"http://zano.example/", "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment."},
    };
    for (const auto& [active, error] : cases) {
        SCOPED_TRACE(active);
        // Each case starts from the two servers with only the active address replaced.
        settings::Settings s = two_servers();
        s.active = active;
        // replace_settings installs a fresh state over the same directory without writing, as if
        // the settings had been loaded.
        replace_settings(s);
        auto opened = open_platform_command(*app_, std::nullopt, "dashboards");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), error);
        EXPECT_FALSE(app_->find_window(kMainLabel));
    }
}

// ---- the first opening ----------------------------------------------------------------------

TEST_F(OpenPlatformTest, FirstOpeningCreatesMainFromTheStoredWindowState) {
    // Taken before opening, so the stamp written for the server can be checked as no earlier than
    // this.
    const auto before = settings::unix_now();
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));

    auto main = app_->window(kMainLabel);
    ASSERT_TRUE(main);
    // The new "main" shows an external page, not an embedded one.
    EXPECT_EQ(main->options.page.kind, platform::PageAddress::Kind::External);
    EXPECT_EQ(main->url, std::string("https://zano.example/?") + kMarkers);
    EXPECT_EQ(main->options.title, "ZANO Desktop");
    // two_servers sets no window state, so 1440 by 920 and the 860 by 640 minimum are what a
    // default state gives.
    EXPECT_EQ(main->options.inner_size.width, 1440);
    EXPECT_EQ(main->options.inner_size.height, 920);
    ASSERT_TRUE(main->options.min_inner_size);
    EXPECT_EQ(main->options.min_inner_size->width, 860);
    EXPECT_EQ(main->options.min_inner_size->height, 640);
    EXPECT_FALSE(main->options.maximized);
    // Both the live zoom and the creation option start at actual size.
    EXPECT_EQ(main->zoom, 1.0);
    EXPECT_EQ(main->options.zoom, 1.0);
    // "main" gets an event handler at creation. Close requests reach it, as the later tests on
    // closing rely on.
    EXPECT_TRUE(main->on_event);

    // The settings window goes away, and the server's opening time is on disk.
    EXPECT_FALSE(app_->window(kSettingsLabel)->visible);
    // The file is parsed as JSON. An empty result means nothing was written.
    auto written = written_settings();
    ASSERT_TRUE(written);
    // Index 0 is kServer, the active server, so it is stamped. Index 1 is kOtherServer and keeps
    // 0.
    EXPECT_GE((*written)["servers"][0]["last_opened"].get<std::uint64_t>(), before);
    EXPECT_EQ((*written)["servers"][1]["last_opened"], 0);
}

TEST_F(OpenPlatformTest, FirstOpeningTakesSizeStateAndZoomFromTheSettings) {
    settings::Settings s = two_servers();
    // The fields are in the order width, height, maximized, zoom, as the checks below read them
    // back.
    s.window = {1000.5, 700.0, true, 1.3};
    replace_settings(s);
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    auto main = app_->window(kMainLabel);
    ASSERT_TRUE(main);
    // A fractional width is passed through unrounded.
    EXPECT_EQ(main->options.inner_size.width, 1000.5);
    EXPECT_EQ(main->options.inner_size.height, 700.0);
    EXPECT_TRUE(main->options.maximized);
    EXPECT_EQ(main->zoom, 1.3);
}

// A second server with kOtherServer's address is appended at index 2. Only index 1, the first
// match of the active address, is stamped.
TEST_F(OpenPlatformTest, OnlyTheFirstServerWithTheActiveAddressIsStamped) {
    settings::Settings s = two_servers();
    s.active = kOtherServer;
    s.servers.push_back(test_support::server(kOtherServer, "Doublon"));
    replace_settings(s);
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    auto written = written_settings();
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["servers"][0]["last_opened"], 0);
    EXPECT_NE((*written)["servers"][1]["last_opened"], 0);
    EXPECT_EQ((*written)["servers"][2]["last_opened"], 0);
    // The address keeps the active server's port.
    EXPECT_EQ(page(kMainLabel), std::string("https://other.example:8443/?") + kMarkers);
}

// A plain file is placed where the configuration directory should be, so saving the stamp must
// fail.
TEST_F(OpenPlatformTest, AFailedWriteDoesNotStopTheOpening) {
    // A file where the configuration directory should be: the directory cannot be created.
    settings::testing::write_file(dir_.path() / "config", "not a directory");
    // The failed save does not turn into a failed opening.
    auto opened = open_platform_at(*app_, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(app_->find_window(kMainLabel));
    // The settings window is hidden even when the save fails.
    EXPECT_FALSE(app_->window(kSettingsLabel)->visible);
    // The stamp stays in memory for the next successful write.
    EXPECT_NE(memory().servers[0].last_opened, 0u);
}

// Hiding the settings window is set to fail. That is decoration, so the opening still succeeds and
// the settings are still written.
TEST_F(OpenPlatformTest, DecoratingFailuresAreIgnored) {
    app_->fail(Operation::HideWindow);
    auto opened = open_platform_at(*app_, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(app_->find_window(kMainLabel));
    // The file exists, so the stamp was saved despite the failed hide.
    EXPECT_TRUE(written_settings());
}

// Building "main" fails with a given text, which is returned unchanged as the error.
TEST_F(OpenPlatformTest, AFailedCreationChangesNothing) {
    app_->fail(Operation::BuildWindow, "creation impossible");
    auto opened = open_platform_at(*app_, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "creation impossible");
    // The settings window stays visible, so hiding happens only after a successful build.
    EXPECT_TRUE(app_->window(kSettingsLabel)->visible);
    // Neither disk nor memory holds a stamp, so stamping also happens only after the build.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(memory(), two_servers());
}

// The settings window is closed beforehand. The opening must not depend on it.
TEST_F(OpenPlatformTest, WithoutTheSettingsWindowTheOpeningStillSucceeds) {
    ASSERT_TRUE(app_->close_window(kSettingsLabel));
    // Only the records made from this point on are inspected.
    auto before = mark();
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // With no settings window, no hide is asked for it.
    EXPECT_FALSE(contains(ops_since(before, kSettingsLabel), "hide_window"));
}

// ---- "main" already open ------------------------------------------------------------------

TEST_F(OpenPlatformTest, HomeOnTheSameServerOnlyRaisesMain) {
    // The first opening creates "main". The following steps give it a state that a raise must undo
    // or keep.
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // Same origin as kServer with a deeper path and a query, so "home" must leave the page alone.
    app_->set_page_url(kMainLabel, "https://zano.example/kavo/room/?x=1");
    app_->set_minimized(kMainLabel, true);
    app_->set_visible(kSettingsLabel, true);
    // The file written by the first opening is removed, so any new write would be seen.
    std::filesystem::remove(settings_file());
    auto before = mark();

    // "home" while "main" already shows this server only reads the page address, then unminimizes,
    // shows and focuses it. It does not navigate.
    ASSERT_TRUE(open_platform_command(*app_, std::nullopt, "home"));
    EXPECT_EQ(ops_since(before, kMainLabel),
              (std::vector<std::string>{"webview_url", "unminimize_window", "show_window", "focus_window"}));
    EXPECT_EQ(page(kMainLabel), "https://zano.example/kavo/room/?x=1");
    EXPECT_FALSE(app_->window(kMainLabel)->minimized);
    EXPECT_TRUE(app_->window(kMainLabel)->focused);
    // Nothing is stamped or written, and the settings window stays.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_TRUE(app_->window(kSettingsLabel)->visible);
    // Two windows are counted: the settings window and "main". No second platform window appears.
    EXPECT_EQ(windows().size(), 2u);
}

// A non-home target on the same origin navigates the existing "main" to the route's address
// without markers.
TEST_F(OpenPlatformTest, ARouteOnTheSameServerMovesMainWithoutMarkers) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    auto before = mark();
    ASSERT_TRUE(open_platform_command(*app_, std::nullopt, "offline"));
    // The navigate_webview step falls between reading the address and raising the window.
    EXPECT_EQ(ops_since(before, kMainLabel), (std::vector<std::string>{"webview_url", "navigate_webview",
                                                                        "unminimize_window", "show_window",
                                                                        "focus_window"}));
    EXPECT_EQ(page(kMainLabel), "https://zano.example/mobile/offline/");
}

// Each shown address differs from kServer by host, port or scheme, or is not a web page. Opening
// with or without a route is then refused with kOtherServerOpen.
TEST_F(OpenPlatformTest, MainOnAnotherOriginIsNeverRedirected) {
    const std::vector<std::string> shown = {
        "about:blank",
        "https://other.example:8443/dashboard/",
        "https://zano.example:8443/",
        "http://zano.example/",
        "data:text/html,x",
        "file:///tmp/x.html",
    };
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    for (const auto& current : shown) {
        SCOPED_TRACE(current);
        app_->set_page_url(kMainLabel, current);
        auto before = mark();
        // Both the server root and a route are tried against each shown address.
        for (std::optional<std::string> route : {std::optional<std::string>{}, std::optional<std::string>{"/kavo/"}}) {
            auto opened = open_platform_at(*app_, route);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), kOtherServerOpen);
        }
        EXPECT_EQ(page(kMainLabel), current);
        // Two webview_url records, one per attempt, show that each refusal only read the address.
        // No navigation or raise follows.
        EXPECT_EQ(ops_since(before, kMainLabel), (std::vector<std::string>{"webview_url", "webview_url"}));
    }
}

// The active server is switched to kOtherServer while "main" still shows kServer.
TEST_F(OpenPlatformTest, SwitchingTheActiveServerThenOpeningIsRefused) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    const std::string shown = page(kMainLabel);
    settings::Settings switched = memory();
    switched.active = kOtherServer;
    replace_settings(switched);
    // Even "home" is refused once the origins differ.
    auto opened = open_platform_command(*app_, std::nullopt, "home");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kOtherServerOpen);
    EXPECT_EQ(page(kMainLabel), shown);
    // The new active server is not stamped when the opening is refused.
    EXPECT_EQ(memory().servers[1].last_opened, 0u);
}

// A failing step of the existing "main" returns its framework text unchanged. The recorded
// operations stop at that step.
TEST_F(OpenPlatformTest, FailuresOfMainGiveTheFrameworkText) {
    struct Case {
        Operation op;
        // An empty route takes the raise path. "/kavo/" adds the navigation step.
        std::optional<std::string> route;
        std::vector<std::string> ops;  // what was asked of "main"
    };
    const std::vector<Case> cases = {
        {Operation::WebviewUrl, std::nullopt, {"webview_url"}},
        {Operation::NavigateWebview, "/kavo/", {"webview_url", "navigate_webview"}},
        {Operation::ShowWindow, std::nullopt, {"webview_url", "unminimize_window", "show_window"}},
        {Operation::FocusWindow, std::nullopt, {"webview_url", "unminimize_window", "show_window", "focus_window"}},
    };
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    for (const auto& c : cases) {
        // The operation's name labels the trace and builds the failure text that must come back.
        const std::string name(zano::testing::operation_name(c.op));
        SCOPED_TRACE(name);
        app_->fail(c.op, "échec de " + name);
        auto before = mark();
        auto opened = open_platform_at(*app_, c.route);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "échec de " + name);
        EXPECT_EQ(ops_since(before, kMainLabel), c.ops);
        // An empty text lifts the failure before the next case.
        app_->fail(c.op, "");
    }
    // Unminimizing is not in the cases above: its failure is tolerated and the opening still
    // succeeds.
    app_->fail(Operation::UnminimizeWindow);
    EXPECT_TRUE(open_platform_at(*app_, std::nullopt));
}

TEST_F(OpenPlatformTest, ClosingMainBringsTheSettingsWindowBack) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    ASSERT_FALSE(app_->window(kSettingsLabel)->visible);
    // Closing "main" through its close request brings the settings window back, focused, with
    // refreshDesktopState run in it once.
    ASSERT_TRUE(app_->fire_close_requested(kMainLabel));
    EXPECT_FALSE(app_->find_window(kMainLabel));
    auto settings_window = app_->window(kSettingsLabel);
    EXPECT_TRUE(settings_window->visible);
    EXPECT_TRUE(settings_window->focused);
    EXPECT_EQ(app_->scripts(kSettingsLabel),
              (std::vector<std::string>{"window.refreshDesktopState&&window.refreshDesktopState()"}));
    // A later opening creates "main" again, with the markers.
    ASSERT_TRUE(open_platform_at(*app_, "/kavo/"));
    EXPECT_EQ(page(kMainLabel), std::string("https://zano.example/kavo/?") + kMarkers);
}

// Focus, resize, move and blur events on "main" leave the settings window alone and hidden.
TEST_F(OpenPlatformTest, OtherEventsOfMainDoNothing) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    auto before = mark();
    for (auto kind : {platform::WindowEventKind::Focused, platform::WindowEventKind::Resized,
                      platform::WindowEventKind::Moved, platform::WindowEventKind::Unfocused})
        app_->fire_window_event(kMainLabel, kind);
    // No operation at all is recorded for the settings window.
    EXPECT_TRUE(ops_since(before, kSettingsLabel).empty());
    EXPECT_FALSE(app_->window(kSettingsLabel)->visible);
}

// ---- further windows ------------------------------------------------------------------------

TEST_F(OpenPlatformTest, NewWindowWithoutAPlatformWindowOpensMain) {
    // With no platform window open, a "new window" request opens "main" itself with the markers.
    ASSERT_TRUE(open_new_platform_window(*app_));
    EXPECT_EQ(page(kMainLabel), std::string("https://zano.example/?") + kMarkers);
    // Building "main" this way does not take a window number.
    EXPECT_EQ(state_->window_counter.load(), 0u);
}

// An unfocused popup is not used as the source when "main" is missing. "main" is opened instead.
TEST_F(OpenPlatformTest, NewWindowIgnoresUnfocusedPopupsWithoutMain) {
    ASSERT_TRUE(app_->build_window(external_window("popup-7", platform::PageAddress::external("https://zano.example/p/"))));
    app_->set_focused("popup-7", false);
    ASSERT_TRUE(open_new_platform_window(*app_));
    EXPECT_TRUE(app_->find_window(kMainLabel));
}

// With no server configured, the refusal text is the same as the one for opening.
TEST_F(OpenPlatformTest, NewWindowWithoutAServerGivesTheOpeningsText) {
    replace_settings(settings::Settings{});
    auto opened = open_new_platform_window(*app_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Aucun serveur n’est encore configuré.");
}

// Zoom 1.2 is stored before opening, so the copy can be checked for it.
TEST_F(OpenPlatformTest, NewWindowCopiesThePageOfTheActivePlatformWindow) {
    settings::Settings s = two_servers();
    s.window.zoom = 1.2;
    replace_settings(s);
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    // Without the focus, "main" is still the source of the copy.
    app_->set_focused(kMainLabel, false);

    // "main" without the focus is still the active platform window; its markers are copied.
    ASSERT_TRUE(open_new_platform_window(*app_));
    // The first copy gets number 1.
    auto copy = app_->window("window-1");
    ASSERT_TRUE(copy);
    // The copied address is main's current page, markers included, exactly as shown.
    EXPECT_EQ(copy->url, std::string("https://zano.example/?") + kMarkers);
    EXPECT_EQ(copy->options.title, "ZANO Desktop");
    // A copy opens at 1200 by 800, not at the stored size of "main", with the same minimum and
    // never maximized.
    EXPECT_EQ(copy->options.inner_size.width, 1200);
    EXPECT_EQ(copy->options.inner_size.height, 800);
    ASSERT_TRUE(copy->options.min_inner_size);
    EXPECT_EQ(copy->options.min_inner_size->width, 860);
    EXPECT_EQ(copy->options.min_inner_size->height, 640);
    EXPECT_FALSE(copy->options.maximized);
    EXPECT_EQ(copy->zoom, 1.2);
    // The copy gets a non-empty initialization script.
    EXPECT_FALSE(copy->options.initialization_script.empty());

    // A focused further window is the one copied.
    app_->set_focused(kMainLabel, false);
    app_->set_focused("window-1", true);
    // The focused copy shows another page of the server, so the next copy must take that page.
    app_->set_page_url("window-1", "https://zano.example/cloud/dossier/");
    ASSERT_TRUE(open_new_platform_window(*app_));
    // The second copy takes number 2 and the focused window's page, with no markers appended.
    EXPECT_EQ(page("window-2"), "https://zano.example/cloud/dossier/");
}

// "main" is moved to another origin before copying.
TEST_F(OpenPlatformTest, ACopyOfAnotherOriginKeepsThatOrigin) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    app_->set_page_url(kMainLabel, "https://sso.example/login");
    ASSERT_TRUE(open_new_platform_window(*app_));
    // The copy's own origin is where it opened: its pages stay in it.
    EXPECT_EQ(app_->fire_navigation("window-1", "https://sso.example/next"), true);
    EXPECT_EQ(app_->fire_navigation("window-1", "https://zano.example/"), false);
}

// A failure to read the source page leaves the window counter at 0. A build failure after the
// source is known still uses up number 1.
TEST_F(OpenPlatformTest, WindowNumbersAreUsedOnlyOnceTheSourceIsKnown) {
    ASSERT_TRUE(open_platform_at(*app_, std::nullopt));

    app_->fail(Operation::WebviewUrl, "adresse inconnue");
    auto opened = open_new_platform_window(*app_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "adresse inconnue");
    // No number is taken when the source address cannot be read.
    EXPECT_EQ(state_->window_counter.load(), 0u);
    app_->fail(Operation::WebviewUrl, "");

    // This failure comes after the source is read, so it consumes a number.
    app_->fail(Operation::BuildWindow, "création impossible");
    opened = open_new_platform_window(*app_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "création impossible");
    app_->fail(Operation::BuildWindow, "");

    ASSERT_TRUE(open_new_platform_window(*app_));
    // window-2 exists but window-1 does not, so the failed build used number 1.
    EXPECT_TRUE(app_->find_window("window-2"));
    EXPECT_FALSE(app_->find_window("window-1"));
}

}  // namespace
}  // namespace zano::shell::testing
