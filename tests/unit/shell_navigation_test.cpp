// The navigation and new-window handlers of platform windows, and the external opener.
#include "shell_test_support.hpp"

namespace zano::shell::testing {
namespace {

// The macOS microphone privacy pane address. The default fixture hands it to the opener even
// though its scheme is outside the web, mail and telephone list, while the Linux fixture ignores
// it.
constexpr const char* kMacMicrophone = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// The system record for the Linux fixture. Its opener is "xdg-open", which the Linux tests expect
// as the first element of every recorded opener call.
platform::OsInfo linux_info() {
    return {"Linux", "linux", "xdg-open", "linux", "x86_64", ""};
}

// A fixture that opens the platform window before each test, so "main" exists and the opener
// record starts empty. The microphone test relies on that empty start when it counts exactly one
// opening.
class NavigationTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // ASSERT inside SetUp stops the test when the window cannot be opened, so no case runs
        // against a missing main window.
        ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    }
    // What the handler of "main" (origin https://zano.example) answers for `url`, and the
    // addresses that reached the opener meanwhile.
    std::pair<std::optional<bool>, std::vector<std::string>> navigate(const std::string& url) {
        // Remembering the count before firing keeps the result to the opener calls made by this
        // one navigation. Earlier calls in the same test stay out.
        const auto before = opened().size();
        // The handler's verdict: true lets the window load the address, false keeps the current
        // page. A refused address may still have gone to the opener, which the loop below
        // collects.
        auto allowed = app_->fire_navigation(kMainLabel, url);
        std::vector<std::string> handed;
        auto all = opened();
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].size(), 2u);
            EXPECT_EQ(all[i][0], "open");
            handed.push_back(all[i].back());
        }
        return {allowed, handed};
    }
};

// One row of the origin table: the address, whether the window may load it, and whether it reaches
// the system opener.
struct NavigationCase {
    std::string url;
    bool loads;
    bool handed_to_system;
};

TEST_F(NavigationTest, OriginsDecideWhatStaysInTheWindow) {
    // The window's origin is scheme, host and port. Explicit port 443, an uppercase host and a
    // blob of the same origin all stay in the window. Port 8443 or plain http count as other web
    // origins and go out. about:blank loads, but about:blank with a fragment and about:srcdoc are
    // refused.
    const std::vector<NavigationCase> cases = {
        {"https://zano.example/kavo/", true, false},
        {"https://zano.example:443/kavo/", true, false},
        {"https://ZANO.example/", true, false},
        {"blob:https://zano.example/6f1c2a9e-2b1d-4c3e-9d8f-0a1b2c3d4e5f", true, false},
        // Other origins: the web ones and mail and telephone go to the system.
        {"https://zano.example:8443/", false, true},
        {"http://zano.example/", false, true},
        {"https://evil.example/__zano_desktop_server_settings__", false, true},
        {"mailto:support@zano.example?subject=Aide", false, true},
        {"tel:+33123456789", false, true},
        // Opaque origins and other schemes: refused, nothing opened.
        {"about:blank", true, false},
        {"about:srcdoc", false, false},
        {"about:blank#x", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"file:///etc/passwd", false, false},
        {"ftp://zano.example/pub/", false, false},
        {"blob:https://evil.example/6f1c2a9e", false, false},
        {"blob:null/6f1c2a9e", false, false},
        {"javascript:alert(1)", false, false},
        {"ws://zano.example/socket", false, false},
        {"not an address", false, false},
    };
    // SCOPED_TRACE puts the failing address into each message, since all rows share the same two
    // expectations.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto [allowed, handed] = navigate(c.url);
        EXPECT_EQ(allowed, c.loads);
        EXPECT_EQ(handed, c.handed_to_system ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
    // No row raises the server form, not even the other origin whose path spells the reserved
    // settings route: the route only counts on the window's own origin.
    EXPECT_TRUE(app_->scripts(kSettingsLabel).empty());
}

TEST_F(NavigationTest, TheReservedSettingsRouteRaisesTheServerForm) {
    // The page is captured so the test can show that the reserved route never replaced it.
    const std::string before = page(kMainLabel);
    // A query and a fragment do not hide the route. Each navigation raises the form once, so two
    // navigations leave two identical scripts.
    for (std::string url : {"https://zano.example/__zano_desktop_server_settings__",
                            "https://zano.example/__zano_desktop_server_settings__?from=toolbar#top"}) {
        SCOPED_TRACE(url);
        auto [allowed, handed] = navigate(url);
        EXPECT_EQ(allowed, false);
        EXPECT_TRUE(handed.empty());
    }
    EXPECT_EQ(page(kMainLabel), before);
    // Raising the form also shows and focuses the settings window, besides running the script in
    // it.
    auto settings_window = app_->window(kSettingsLabel);
    EXPECT_TRUE(settings_window->visible);
    EXPECT_TRUE(settings_window->focused);
    EXPECT_EQ(app_->scripts(kSettingsLabel),
              (std::vector<std::string>(2, "window.showServerSettings&&window.showServerSettings()")));
}

TEST_F(NavigationTest, NearMissesOfTheReservedRoutesAreOrdinaryPages) {
    // The reserved routes are matched exactly. A trailing slash, a change of case or a deeper path
    // makes them ordinary same-origin pages, which load and trigger nothing.
    for (std::string url : {"https://zano.example/__zano_desktop_server_settings__/",
                            "https://zano.example/__ZANO_desktop_server_settings__",
                            "https://zano.example/x/__zano_desktop_server_settings__",
                            "https://zano.example/__zano_update__/install/",
                            "https://zano.example/__zano_update__/Install"}) {
        SCOPED_TRACE(url);
        auto [allowed, handed] = navigate(url);
        EXPECT_EQ(allowed, true);
        EXPECT_TRUE(handed.empty());
    }
    EXPECT_TRUE(app_->scripts(kSettingsLabel).empty());
}

TEST_F(NavigationTest, TheInstallRouteIsRefusedInTheWindow) {
    // Without a gesture of the user the install route is refused and leaves no trace: nothing
    // opened, no form raised.
    auto [allowed, handed] = navigate("https://zano.example/__zano_update__/install");
    EXPECT_EQ(allowed, false);
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(app_->scripts(kSettingsLabel).empty());
}

TEST_F(NavigationTest, TheLoginRelayLeavesForTheSystemBrowser) {
    // A relay is the key "relais" present in the query of a path starting with "/connexion/", even
    // empty, without a value, after an empty pair or percent-encoded. It is not a relay when the
    // key differs in case or name, appears only as a value, or the path lacks the trailing slash
    // or has a prefix.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://zano.example/connexion/?relais=https%3A%2F%2Fsso.example%2F", true},
        {"https://zano.example/connexion/?relais=", true},
        {"https://zano.example/connexion/?relais", true},
        {"https://zano.example/connexion/?next=%2F&&relais=1", true},
        {"https://zano.example/connexion/?%72elais=1", true},
        {"https://zano.example/connexion/sso/?a=1&relais=2#f", true},
        {"https://zano.example/connexion/?RELAIS=1", false},
        {"https://zano.example/connexion/?relais2=1", false},
        {"https://zano.example/connexion/?next=relais", false},
        {"https://zano.example/connexion/?", false},
        {"https://zano.example/connexion/", false},
        {"https://zano.example/connexion?relais=1", false},
        {"https://zano.example/x/connexion/?relais=1", false},
    };
    for (const auto& [url, relayed] : cases) {
        SCOPED_TRACE(url);
        auto [allowed, handed] = navigate(url);
        // A relayed login is refused in the window and handed whole to the opener. Every other row
        // is an ordinary same-origin page that loads.
        EXPECT_EQ(allowed, !relayed);
        EXPECT_EQ(handed, relayed ? std::vector<std::string>{url} : std::vector<std::string>{});
    }
}

// ---- the user's gestures ----------------------------------------------------------------------

using Where = platform::UserGesture::Where;

TEST_F(NavigationTest, ActionsBeyondTheWindowNeedAGestureOfTheUser) {
    struct Case {
        std::string url;
        Where where;
        // Whether the gesture here does something other than load is what the spent check below
        // measures.
        bool acts;  // opens outside, raises the settings window or installs (the gesture is spent)
    };
    const std::vector<Case> cases = {
        {"https://docs.example/guide/", Where::None, false},
        {"https://docs.example/guide/", Where::Frame, true},
        {"mailto:a@zano.example", Where::None, false},
        {"https://zano.example/connexion/?relais=1", Where::None, false},
        {"https://zano.example/connexion/?relais=1", Where::MainFrame, true},
        {"https://zano.example/__zano_desktop_server_settings__", Where::None, false},
        {"https://zano.example/__zano_desktop_server_settings__", Where::Frame, true},
        // The installation: only from the user's click in the platform's own page.
        {"https://zano.example/__zano_update__/install", Where::None, false},
        {"https://zano.example/__zano_update__/install", Where::Frame, false},
        {"https://zano.example/__zano_update__/install", Where::MainFrame, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(static_cast<int>(c.where)));
        const auto opened_before = opened().size();
        const auto raised_before = app_->scripts(kSettingsLabel).size();
        // A default-constructed gesture carries nothing. fresh(where) makes an unspent gesture
        // tagged with where the click happened.
        auto gesture = c.where == Where::None ? platform::UserGesture() : platform::UserGesture::fresh(c.where);
        // Every row leaves the window or hits a reserved route, so the window never loads whatever
        // the gesture.
        EXPECT_EQ(app_->fire_navigation(kMainLabel, c.url, gesture), false);
        // spend() is called here after the handler, so it returns true only if the gesture was
        // still unused. Example: install from a plain Frame does not act, so the gesture survives
        // and spend() is true; install from MainFrame acts and leaves nothing to spend.
        EXPECT_EQ(gesture.spend(), c.where != Where::None && !c.acts) << "the gesture is spent when it acts";
        const bool acted = opened().size() > opened_before || app_->scripts(kSettingsLabel).size() > raised_before;
        // Installing adds nothing to the opener record or the settings scripts, so for those rows
        // only the spent gesture shows that it acted.
        if (!c.url.ends_with("/install")) {
            EXPECT_EQ(acted, c.acts);
        }
    }
    // Pages of the platform itself load without any gesture.
    EXPECT_EQ(app_->fire_navigation(kMainLabel, "https://zano.example/kavo/", platform::UserGesture()), true);
}

TEST_F(NavigationTest, OneGestureOpensOneThing) {
    // One gesture is shared by all ninety requests of the loop.
    auto gesture = platform::UserGesture::fresh(Where::MainFrame);
    for (int i = 0; i < 30; ++i) {
        (void)app_->fire_navigation(kMainLabel, "https://docs.example/" + std::to_string(i), gesture);
        // fire_new_window reports true even when it creates nothing. The effects are checked
        // through the opener record and the window counter.
        ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/call/" + std::to_string(i), gesture));
        ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://docs.example/new/" + std::to_string(i), gesture));
    }
    // Opening and pop-up creation run as queued tasks, so the test waits for them before counting.
    app_->wait_for_tasks();
    EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"open", "https://docs.example/0"}}));
    EXPECT_EQ(state_->window_counter.load(), 0u);

    // A new gesture, a new window; none without one.
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/call/1/", platform::UserGesture()));
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/call/2/",
                                      platform::UserGesture::fresh(Where::Frame)));
    app_->wait_for_tasks();
    EXPECT_EQ(page("popup-1"), "https://zano.example/kavo/call/2/");
    EXPECT_EQ(state_->window_counter.load(), 1u);
}

TEST_F(NavigationTest, ReservedRoutesAskedAsNewWindowsActBeforeAnyWindowExists) {
    // Reserved routes asked for as new windows run their action instead of creating a pop-up. The
    // settings form is raised at once, before any task is awaited.
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/__zano_desktop_server_settings__"));
    EXPECT_EQ(app_->scripts(kSettingsLabel),
              std::vector<std::string>{"window.showServerSettings&&window.showServerSettings()"});
    auto install = platform::UserGesture::fresh(Where::MainFrame);
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/__zano_update__/install", install));
    // The relay leaves for the opener, while the install request adds nothing there. No label
    // starting with "popup-" is created and the counter stays at zero.
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/connexion/?relais=1"));
    app_->wait_for_tasks();
    EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"open", "https://zano.example/connexion/?relais=1"}}));
    EXPECT_EQ(state_->window_counter.load(), 0u);
    for (const auto& label : windows()) EXPECT_FALSE(label.starts_with("popup-")) << label;
}

// ---- new windows -----------------------------------------------------------------------------

TEST_F(NavigationTest, SameOriginNewWindowsBecomeShellPopups) {
    // A zoom of 0.8 in the settings lets the test see that a new pop-up takes the stored zoom.
    settings::Settings s = memory();
    s.window.zoom = 0.8;
    replace_settings(s);
    ASSERT_TRUE(app_->fire_new_window(kMainLabel, "https://zano.example/kavo/call/42/"));
    app_->wait_for_tasks();
    auto popup = app_->window("popup-1");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->url, "https://zano.example/kavo/call/42/");
    // These pin the pop-up's window options; a change to them must update these expectations.
    EXPECT_EQ(popup->options.title, "ZANO");
    EXPECT_EQ(popup->options.inner_size.width, 1200);
    EXPECT_EQ(popup->options.inner_size.height, 800);
    ASSERT_TRUE(popup->options.min_inner_size);
    EXPECT_EQ(popup->options.min_inner_size->width, 640);
    EXPECT_EQ(popup->options.min_inner_size->height, 480);
    EXPECT_FALSE(popup->options.maximized);
    EXPECT_EQ(popup->zoom, 0.8);
    // The pop-up gets the main window's initialization script, so the page record also exists
    // inside pop-ups.
    EXPECT_EQ(popup->options.initialization_script, app_->window(kMainLabel)->options.initialization_script);
    EXPECT_TRUE(opened().empty());

    // The pop-up carries the asking window's origin: its own reserved route works, and it
    // opens pop-ups of its own.
    EXPECT_EQ(app_->fire_navigation("popup-1", "https://zano.example/__zano_desktop_server_settings__"), false);
    EXPECT_EQ(app_->scripts(kSettingsLabel).size(), 1u);
    ASSERT_TRUE(app_->fire_new_window("popup-1", "https://zano.example/cloud/"));
    app_->wait_for_tasks();
    // The counter continues across windows, so the pop-up's own pop-up is named "popup-2".
    EXPECT_EQ(page("popup-2"), "https://zano.example/cloud/");
}

TEST_F(NavigationTest, OtherNewWindowsGoToTheSystemOrNowhere) {
    // A new window for another origin never becomes a pop-up. Web and mail addresses go to the
    // opener; blank, empty, data and file addresses are dropped.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://docs.example/guide.pdf", true},
        {"mailto:a@zano.example", true},
        {"about:blank", false},
        {"", false},
        {"data:text/html,x", false},
        {"file:///home/user/secret.txt", false},
    };
    for (const auto& [url, handed_to_system] : cases) {
        SCOPED_TRACE(url);
        const auto before = opened().size();
        ASSERT_TRUE(app_->fire_new_window(kMainLabel, url));
        app_->wait_for_tasks();
        EXPECT_EQ(opened().size() - before, handed_to_system ? 1u : 0u);
        if (handed_to_system) {
            EXPECT_EQ(opened().back(), (std::vector<std::string>{"open", url}));
        }
    }
    for (const auto& label : windows()) EXPECT_FALSE(label.starts_with("popup-")) << label;
    EXPECT_EQ(state_->window_counter.load(), 0u);
}

// ---- the external opener ----------------------------------------------------------------------

TEST_F(NavigationTest, TheOpenerRefusesControlCharacters) {
    // Refused: C0 controls, DEL, C1 controls in UTF-8 (the bytes 0xC2 0x80 to 0xC2 0x9F), a tab
    // and CR LF. Allowed: the space, U+00A0 and other UTF-8 text. An address starting its path
    // with a dash is still handed over as one argument.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://zano.example/a\x01", false},
        {"https://zano.example/a\x1f", false},
        {"https://zano.example/a\x7f", false},
        {"https://zano.example/a\xc2\x80", false},   // U+0080
        {"https://zano.example/a\xc2\x85", false},   // U+0085, next line
        {"https://zano.example/a\xc2\x9f", false},   // U+009F
        {"https://zano.example/\tpath", false},
        {"mailto:a@zano.example\r\nBcc:b@zano.example", false},
        {"tel:+33 1 23 45 67 89", true},             // U+0020 is allowed
        {"https://zano.example/a\xc2\xa0", true},    // U+00A0
        {"https://zano.example/caf\xc3\xa9", true},
        {"https://zano.example/-rf", true},
    };
    for (const auto& [address, opens] : cases) {
        SCOPED_TRACE(address);
        const auto before = opened().size();
        open_external(*app_, address);
        // ASSERT here stops at the first row with a wrong count, so the back() check below never
        // reads a stale call.
        ASSERT_EQ(opened().size() - before, opens ? 1u : 0u);
        if (opens) {
            EXPECT_EQ(opened().back(), (std::vector<std::string>{"open", address}));
        }
    }
}

TEST_F(NavigationTest, OnlyWebMailAndTelephoneSchemesAreOpened) {
    // The scheme is compared without regard to case, and a localhost http address is accepted like
    // any other web address.
    for (std::string address : {"HTTPS://zano.example/", "http://localhost:8000/", "mailto:x@y", "tel:112"}) {
        const auto before = opened().size();
        open_external(*app_, address);
        EXPECT_EQ(opened().size() - before, 1u) << address;
    }
    // Every other scheme is refused, including other systems' settings addresses, the empty string
    // and "mailto" without a colon.
    for (std::string address : {"file:///etc/passwd", "ftp://zano.example/", "smb://server/share", "sms:+3312",
                                "javascript:alert(1)", "data:text/plain,x", "zano://localhost/index.html",
                                "ms-settings:privacy-microphone", "x-apple.systempreferences:", "", "mailto"}) {
        const auto before = opened().size();
        open_external(*app_, address);
        EXPECT_EQ(opened().size(), before) << address;
    }
}

TEST_F(NavigationTest, MailAddressesLoseTheirAttachmentFields) {
    // Fields named attach or attachment are dropped in any case and even when percent-encoded,
    // along with their values or with no value. The fragment is kept. Example:
    // "?subject=Aide&attachment=…&body=x" becomes "?subject=Aide&body=x". Look-alike keys,
    // matching values and an empty pair remain untouched.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mailto:a@zano.example?attach=/etc/passwd", "mailto:a@zano.example"},
        {"mailto:a@zano.example?subject=Aide&attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x",
         "mailto:a@zano.example?subject=Aide&body=x"},
        {"mailto:a@zano.example?ATTACH=a&Attachment=b&%61ttach=c&attach&subject=S#f", "mailto:a@zano.example?subject=S#f"},
        // Fields that only look alike stay, and so does an address without any field.
        {"mailto:a@zano.example?attachments=x&body=attach%3Dx&subject=attachment",
         "mailto:a@zano.example?attachments=x&body=attach%3Dx&subject=attachment"},
        {"mailto:a@zano.example?subject=a&&b=c", "mailto:a@zano.example?subject=a&&b=c"},
        {"mailto:a@zano.example", "mailto:a@zano.example"},
    };
    for (const auto& [address, handed] : cases) {
        SCOPED_TRACE(address);
        // A mail address is refused in the window and reaches the opener only in its cleaned form.
        auto [allowed, opened_now] = navigate(address);
        EXPECT_EQ(allowed, false);
        EXPECT_EQ(opened_now, std::vector<std::string>{handed});
    }
    // Only mail addresses have such fields.
    open_external(*app_, "https://docs.example/?attach=x");
    EXPECT_EQ(opened().back(), (std::vector<std::string>{"open", "https://docs.example/?attach=x"}));
}

TEST_F(NavigationTest, TheSystemsMicrophoneSettingsAreOpened) {
    // The check pins the constant's exact length, so any edit to the address shows up here.
    ASSERT_EQ(std::string(kMacMicrophone).size(), 74u);
    // A navigation to the exact pane address is refused in the window but reaches the opener.
    EXPECT_EQ(app_->fire_navigation(kMainLabel, kMacMicrophone), false);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened().back(), (std::vector<std::string>{"open", kMacMicrophone}));
    // A near miss of the address is no exception.
    open_external(*app_, std::string(kMacMicrophone) + "&x");
    open_external(*app_, "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera");
    EXPECT_EQ(opened().size(), 1u);
}

class LinuxNavigationTest : public ShellTest {
protected:
    // The same fixture, built with the Linux system record.
    LinuxNavigationTest() : ShellTest(linux_info()) {}
};

TEST_F(LinuxNavigationTest, AnotherSystemsMicrophoneSettingsAreIgnored) {
    open_external(*app_, kMacMicrophone);
    open_external(*app_, "ms-settings:privacy-microphone");
    // An empty microphone address on this system is no wildcard.
    open_external(*app_, "");
    // On this system neither settings address opens, nor does the empty string. An ordinary web
    // address still opens with "xdg-open".
    EXPECT_TRUE(opened().empty());
    open_external(*app_, "https://zano.example/");
    EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"xdg-open", "https://zano.example/"}}));
}

TEST_F(LinuxNavigationTest, ThePageRecordNamesTheSystem) {
    // The initialization script begins with a frozen page record giving the version, the system's
    // short name and the settings route. The test compares that prefix exactly.
    const std::string script = platform_initialization_script(*app_);
    EXPECT_TRUE(script.starts_with(
        "window.ZANODesktopShell=Object.freeze({version:\"0.4.0\",os:\"linux\","
        "settingsRoute:\"/__zano_desktop_server_settings__\"});\n"));
}

}  // namespace
}  // namespace zano::shell::testing
