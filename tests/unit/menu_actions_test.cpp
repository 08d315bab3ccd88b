// The menu's actions: how an item's id is matched, which window each action reaches, and what
// happens when no platform window serves.
#include <string>
#include <vector>

#include "commands/desktop_state.hpp"
#include "menu/menu.hpp"
#include "shell_test_support.hpp"

namespace zano::menu {
namespace {

using shell::kMainLabel;
using shell::kSettingsLabel;
using shell::testing::kServer;
using shell::testing::ShellTest;
using zano::testing::Operation;

constexpr const char* kRefresh = "window.refreshDesktopState&&window.refreshDesktopState()";
constexpr const char* kServerForm = "window.showServerSettings&&window.showServerSettings()";

class MenuActionsTest : public ShellTest {
protected:
    // The main window open on the server's root, the settings window focused.
    void open_main() {
        ASSERT_TRUE(shell::open_platform_at(*app_, std::nullopt));
        app_->set_page_url(kMainLabel, kServer);
        app_->set_focused(kMainLabel, false);
        app_->set_focused(kSettingsLabel, true);
    }
    void open_further_window(const std::string& label, bool focused) {
        ASSERT_TRUE(app_->build_window(
            shell::testing::external_window(label, platform::PageAddress::external("https://zano.example/x/"))));
        app_->set_focused(label, focused);
    }
    // The operations `id` made, as "op label detail" lines, queries left out.
    std::vector<std::string> effects(const std::string& id) {
        const std::size_t from = mark();
        on_menu_event(*app_, id);
        std::vector<std::string> out;
        auto records = app_->records();
        for (std::size_t i = from; i < records.size(); ++i) {
            const auto& r = records[i];
            if (r.op == "is_window_focused" || r.op == "webview_url") continue;
            out.push_back(r.op + " " + r.label + (r.detail.empty() ? "" : " " + r.detail));
        }
        return out;
    }
    static std::vector<std::string> raised(const std::string& script) {
        return {"unminimize_window settings", "show_window settings", "focus_window settings",
                "eval_in_webview settings " + script};
    }
};

TEST_F(MenuActionsTest, IdsMatchExactlyAndGoItemsOpenTheirSection) {
    open_main();
    struct Case {
        const char* id;
        const char* page;  // where "main" is afterwards; nullptr: the id did nothing at all
    };
    const Case cases[] = {
        {"go-team", "https://zano.example/kavo/"},
        {"go-analysis", "https://zano.example/analyse/"},  // a shortcut without the quick-access mark
        {"go-meet_code", "https://zano.example/kavo/code/"},
        {"home", "https://zano.example/"},
        {"offline", "https://zano.example/mobile/offline/"},
        {"outbox", "https://zano.example/mobile/outbox/"},
        {"go-", nullptr},
        {"go-Team", nullptr},
        {"GO-team", nullptr},
        {"go-home", nullptr},  // "home" is no navigation entry
        {"go-team ", nullptr},
        {"go- team", nullptr},
        {"team", nullptr},
        {"Home", nullptr},
        {" home", nullptr},
        {"zoom", nullptr},
        {"go", nullptr},
        {"", nullptr},
        {"quit", nullptr},
        {"about", nullptr},
    };
    for (const auto& c : cases) {
        app_->set_page_url(kMainLabel, "https://zano.example/elsewhere/");
        auto done = effects(c.id);
        if (!c.page) {
            EXPECT_TRUE(done.empty()) << "'" << c.id << "' did " << ::testing::PrintToString(done);
            continue;
        }
        EXPECT_EQ(page(kMainLabel), c.page) << c.id;
        EXPECT_EQ(done.front(), std::string("navigate_webview main ") + c.page) << c.id;
    }
}

TEST_F(MenuActionsTest, PageActionsReachTheFocusedPlatformWindowElseMainElseNothing) {
    struct Case {
        const char* id;
        std::string op;  // what the window receives
    };
    const std::vector<Case> cases = {
        {"back", "eval_in_webview {} history.back()"},
        {"forward", "eval_in_webview {} history.forward()"},
        {"reload", "eval_in_webview {} location.reload()"},
        {"search", "eval_in_webview {} " + std::string(kSearchScript)},
        {"assistant", "eval_in_webview {} " + std::string(kAssistantScript)},
        {"copy-link", "eval_in_webview {} " + std::string(kCopyLinkScript)},
        {"print", "print_webview {}"},
    };
    auto on = [](std::string op, const std::string& label) { return op.replace(op.find("{}"), 2, label); };

    // No platform window: nothing, and the settings window is not raised.
    for (const auto& c : cases) EXPECT_TRUE(effects(c.id).empty()) << c.id;

    // The settings window focused, "main" open: "main".
    open_main();
    for (const auto& c : cases) EXPECT_EQ(effects(c.id), std::vector<std::string>{on(c.op, "main")}) << c.id;

    // A further window with the focus: that one.
    open_further_window("window-2", true);
    for (const auto& c : cases) EXPECT_EQ(effects(c.id), std::vector<std::string>{on(c.op, "window-2")}) << c.id;

    // A failed evaluation or print is ignored: nothing else happens.
    app_->fail(Operation::EvalInWebview);
    app_->fail(Operation::PrintWebview);
    for (const auto& c : cases) EXPECT_EQ(effects(c.id), std::vector<std::string>{on(c.op, "window-2")}) << c.id;
}

TEST_F(MenuActionsTest, CentreActionsAlwaysGoToMainAndElseRaiseTheSettings) {
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"center", kCenterScript}, {"sync", kSyncScript}, {"prepare", kPrepareScript}};

    // Only a focused further window: no "main", so the settings window refreshes.
    open_further_window("window-1", true);
    for (const auto& [id, script] : cases) EXPECT_EQ(effects(id), raised(kRefresh)) << id;

    open_main();
    app_->set_focused("window-1", true);
    for (const auto& [id, script] : cases) {
        // Shown and focused, never un-minimised, then the script.
        EXPECT_EQ(effects(id), (std::vector<std::string>{"show_window main", "focus_window main",
                                                         "eval_in_webview main " + std::string(script)}))
            << id;
    }

    // Show and focus failures do not matter; a refused evaluation raises the settings.
    app_->fail(Operation::ShowWindow);
    app_->fail(Operation::FocusWindow);
    EXPECT_TRUE(run_center_script(*app_, std::string(kCenterScript)));
    app_->fail(Operation::EvalInWebview);
    EXPECT_FALSE(run_center_script(*app_, std::string(kCenterScript)));
    auto done = effects("center");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), "eval_in_webview settings " + std::string(kRefresh));
}

TEST_F(MenuActionsTest, OpeningActionsRaiseTheSettingsWhenTheyFail) {
    // "home" opens "main" on the active server when it is not open.
    EXPECT_EQ(effects("home").front(), "build_window main https://zano.example/?zano_desktop=1&zano_client=desktop&"
                                       "zano_desktop_version=0.4.0");
    ASSERT_TRUE(app_->find_window(kMainLabel));
    ASSERT_TRUE(app_->close_window(kMainLabel));

    // No server configured: each opening fails and the settings window refreshes instead.
    (void)settings::change_settings(*state_, [](settings::Settings& s) { s.active.clear(); });
    for (const std::string id : {"home", "offline", "outbox", "go-dashboards", "new-window"})
        EXPECT_EQ(effects(id), raised(kRefresh)) << id;
    EXPECT_FALSE(app_->find_window(kMainLabel));

    // The server form, whatever is open.
    EXPECT_EQ(effects("server"), raised(kServerForm));
}

TEST_F(MenuActionsTest, NewWindowCopiesTheActivePage) {
    open_main();
    app_->set_page_url(kMainLabel, "https://zano.example/agenda/?zano_desktop=1");
    on_menu_event(*app_, "new-window");
    ASSERT_TRUE(app_->find_window("window-1"));
    EXPECT_EQ(page("window-1"), "https://zano.example/agenda/?zano_desktop=1");

    // A source address that cannot be read: no window, and the settings window refreshes.
    app_->set_focused("window-1", true);
    app_->fail(Operation::WebviewUrl);
    EXPECT_EQ(effects("new-window"), raised(kRefresh));
    EXPECT_FALSE(app_->find_window("window-2"));
}

TEST_F(MenuActionsTest, ZoomItemsStepByATenthOrReset) {
    const std::pair<const char*, double> steps[] = {
        {"zoom-in", 1.1}, {"zoom-in", 1.2}, {"zoom-out", 1.1}, {"zoom-reset", 1.0}, {"zoom-out", 0.9}, {"zoom-reset", 1.0}};
    for (const auto& [id, zoom] : steps) {
        on_menu_event(*app_, id);
        EXPECT_EQ(settings::settings_snapshot(*state_).window.zoom, zoom) << id;
    }
}

TEST(MenuScriptsTest, TheCopyLinkScriptIsOneTextOfEightLines) {
    EXPECT_EQ(kCopyLinkScript.size(), 747u);
    EXPECT_EQ(std::count(kCopyLinkScript.begin(), kCopyLinkScript.end(), '\n'), 7);
    EXPECT_FALSE(kCopyLinkScript.ends_with('\n'));
    EXPECT_EQ(kCopyLinkScript.find('\t'), std::string_view::npos);
    EXPECT_EQ(kCopyLinkScript.find('\r'), std::string_view::npos);
}

}  // namespace
}  // namespace zano::menu
