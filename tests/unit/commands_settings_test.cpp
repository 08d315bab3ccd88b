// The desktop state and the in-place settings commands (select, remove, automatic opening),
// on real settings files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/desktop_state.hpp"
#include "commands_test_support.hpp"

namespace zano::commands::testing {
namespace {

// The fixed quick-entry list that every written desktop state ends with. It is kept as a bare
// "quick" member so that expectations can append it after the platform_open key and a comma, then
// close the object with a brace.
const std::string kQuickJson =
    R"("quick":[{"id":"dashboards","label":"Tableaux de bord"},{"id":"tasks","label":"Mes tâches et attributions"},)"
    R"({"id":"requests","label":"Requêtes"},{"id":"team","label":"Kavo"},{"id":"cloud","label":"Cloud"},)"
    R"({"id":"mail","label":"Webmail"},{"id":"agenda","label":"Agenda"},{"id":"bureau","label":"Outils du bureau"}])";

// Two stored servers with A first and active. A has non-zero last_ok, latency and last_opened; B
// has zeros except last_opened. Tests compare against a fresh call to this function to prove that
// nothing changed.
Settings two_servers() {
    return ServerSettings()
        .server("https://a.example.org/", "A", 1700000000, 120, 1700000100)
        .server("https://b.example.org:8443/", "B", 0, 0, 1700000200)
        .active("https://a.example.org/");
}

// Reduces settings to the ordered server URLs, so removal cases can check both order and
// duplicates in one comparison.
std::vector<std::string> urls(const Settings& s) {
    std::vector<std::string> out;
    for (const auto& server : s.servers) out.push_back(server.url);
    return out;
}

// The non-empty prefix shows that write_desktop_state appends to the text it is given rather than
// replacing it.
std::string written(const DesktopState& state) {
    std::string out = "prefix:";
    write_desktop_state(state, out);
    return out;
}

// ---- the desktop state ------------------------------------------------------------------

TEST(DesktopState, EmptySettingsStillListTheQuickEntries) {
    // An empty Settings still writes active as "", auto_open as true and an empty server array;
    // version and os come from the fake application's defaults.
    zano::testing::FakeApp app;
    EXPECT_EQ(written(build_desktop_state(app, Settings{})),
              R"(prefix:{"active":"","auto_open":true,"servers":[],"version":"0.4.0","os":"macOS",)"
              R"("platform_open":false,)" + kQuickJson + "}");
}

TEST(DesktopState, ServersAreWrittenInStoredOrderWithEscapesAndUtf8) {
    zano::testing::FakeApp app;
    const Settings s = ServerSettings()
                           .server("https://b.example.org:8443/", "Caf\xC3\xA9 \"Nord\" \\ \t\x01",
                                   18446744073709551615u, 42, 7)
                           .server("https://a.example.org/", "a.example.org")
                           .active("https://b.example.org:8443/")
                           .auto_open(false);
    // The servers appear in stored order, with B before A, even though A is also present.
    EXPECT_EQ(written(build_desktop_state(app, s)),
              "prefix:{\"active\":\"https://b.example.org:8443/\",\"auto_open\":false,\"servers\":["
              "{\"url\":\"https://b.example.org:8443/\",\"label\":\"Caf\xC3\xA9 \\\"Nord\\\" \\\\ \\t\\u0001\","
              "\"last_ok\":18446744073709551615,\"last_latency_ms\":42,\"last_opened\":7},"
              "{\"url\":\"https://a.example.org/\",\"label\":\"a.example.org\",\"last_ok\":0,"
              "\"last_latency_ms\":0,\"last_opened\":0}],"
              "\"version\":\"0.4.0\",\"os\":\"macOS\",\"platform_open\":false," +
                  kQuickJson + "}");
}

// Only a window labelled exactly "main" counts. "mainframe" and the other labels leave
// platform_open false until "main" itself is built.
TEST(DesktopState, OnlyTheMainWindowMakesThePlatformOpen) {
    zano::testing::FakeApp app;
    auto open = [&](const std::string& label) {
        platform::WindowOptions options;
        options.label = label;
        options.page = platform::PageAddress::external("https://a.example.org/");
        ASSERT_TRUE(app.build_window(std::move(options)).has_value());
    };
    open("settings");
    open("window-1");
    open("popup-2");
    open("mainframe");
    EXPECT_FALSE(build_desktop_state(app, Settings{}).platform_open);
    open("main");
    EXPECT_TRUE(build_desktop_state(app, Settings{}).platform_open);
}

// Copies the default backend info and changes only its name, so the os field must be read from the
// backend rather than fixed.
TEST(DesktopState, TheOperatingSystemNameComesFromTheBackend) {
    auto linux_info = zano::testing::macos_info();
    linux_info.name = "Linux";
    zano::testing::FakeApp app(nullptr, linux_info);
    EXPECT_EQ(build_desktop_state(app, Settings{}).os, "Linux");
}

TEST(DesktopState, ActiveServerAddress) {
    EXPECT_EQ(settings::active_server_address("").error(), kNoServer);
    // Only the empty text means "no server": spaces go to the address rules.
    EXPECT_EQ(settings::active_server_address("   ").error(), kEmptyAddress);
    // A plain http address is refused with the HTTPS rule's message rather than being upgraded.
    EXPECT_EQ(settings::active_server_address("http://a.example.org/").error(), kNotPlainHttps);
    // The address is normalised, and href keeps the non-default port and the trailing slash.
    auto address = settings::active_server_address("https://b.example.org:8443/");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->href(), "https://b.example.org:8443/");
}

// Dumping the command's answer must equal the writer's output for the same settings, so the keys
// come out in the writer's order. Only reading the state never creates the settings file.
TEST(DesktopState, TheCommandAnswersWithKeysInWrittenOrder) {
    CommandsHarness h(two_servers());
    auto answer = h.call("desktop_state");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::string expected;
    write_desktop_state(build_desktop_state(h.app(), two_servers()), expected);
    EXPECT_EQ(answer->dump(), expected);
    EXPECT_FALSE(h.file_exists());
}

// ---- select_server ------------------------------------------------------------------------

TEST(SelectServer, SelectsTheStoredServerTheAddressNormalisesTo) {
    // The exact address, a bare host with port wrapped in spaces and a tab, and a prefixed,
    // mixed-case form with an extra path must all normalise to stored server B.
    for (const std::string typed : {"https://b.example.org:8443/", "  b.example.org:8443\t", "\xC2\xA0https://B.Example.ORG:8443/some/path"}) {
        SCOPED_TRACE(typed);
        CommandsHarness h(two_servers());
        auto answer = h.call("select_server", {{"url", typed}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["active"], "https://b.example.org:8443/");
        // Memory and file must both equal the initial settings with only active changed, so the
        // select also writes the file.
        Settings expected = two_servers();
        expected.active = "https://b.example.org:8443/";  // order and times untouched
        EXPECT_EQ(h.memory(), expected);
        EXPECT_EQ(h.file(), expected);
    }
}

// Each refusal leaves memory equal to two_servers and creates no settings file.
TEST(SelectServer, RefusalsChangeAndWriteNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://c.example.org/", kUnknownServer},
        {"b.example.org", kUnknownServer},  // the port is part of the address
        {"http://a.example.org/", kNotPlainHttps},
        {"https://user@a.example.org/", kNotPlainHttps},
        {"https://", kInvalidAddress},
        {" \t", kEmptyAddress},
    };
    // A fresh harness for each case, so a change from one refusal cannot hide another.
    for (const auto& [typed, message] : cases) {
        SCOPED_TRACE(typed);
        CommandsHarness h(two_servers());
        auto answer = h.call("select_server", {{"url", typed}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), message);
        EXPECT_EQ(h.memory(), two_servers());
        EXPECT_FALSE(h.file_exists());
    }
}

// ---- remove_server ------------------------------------------------------------------------

TEST(RemoveServer, RemovesEveryEntryOfTheKeyAndRepairsTheActiveServer) {
    // Each case gives the stored servers and the active URL, the text sent for removal, then the
    // expected remaining URLs in order and the expected active URL.
    struct Case {
        std::string name;
        std::vector<ServerProfile> servers;
        std::string active;
        std::string removed;
        std::vector<std::string> remaining;
        std::string active_after;
    };
    const auto a = server("https://a.example.org/", "A");
    const auto b = server("https://b.example.org:8443/", "B");
    const auto c = server("https://c.example.org/", "C");
    // Example from the first case: with {b, a, c} and a active, "a.example.org" normalises to a's
    // URL. That leaves {b, c}, and active moves to b because b is the first remaining server. In
    // the "last server" case, spaces and upper case are normalised away, so active becomes "".
    const Case cases[] = {
        {"active goes to the first remaining", {b, a, c}, a.url, "a.example.org", {b.url, c.url}, b.url},
        {"not active leaves active", {a, b, c}, a.url, "https://c.example.org/x", {a.url, b.url}, a.url},
        {"last server leaves none", {a}, a.url, " https://A.example.org ", {}, ""},
        {"every duplicate goes", {a, b, a}, b.url, a.url, {b.url}, b.url},
        {"unknown address removes nothing", {a, b}, a.url, "https://z.example.org/", {a.url, b.url}, a.url},
        {"refused text removes nothing", {a, b}, a.url, "http://a.example.org/", {a.url, b.url}, a.url},
        // A text the rules refuse is matched exactly as received.
        {"refused text is its own key", {a, server("not an address", "legacy")}, a.url, "not an address", {a.url}, a.url},
        {"refused text is not trimmed", {a, server("not an address", "legacy")}, a.url, "not an address ",
         {a.url, "not an address"}, a.url},
        {"no active server stays none", {a, b}, "", a.url, {b.url}, ""},
    };
    // Both the answer and memory must agree on the active URL and the server count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings initial;
        initial.servers = c.servers;
        initial.active = c.active;
        CommandsHarness h(initial);
        auto answer = h.call("remove_server", {{"url", c.removed}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(urls(h.memory()), c.remaining);
        EXPECT_EQ(h.memory().active, c.active_after);
        EXPECT_EQ((*answer)["active"], c.active_after);
        EXPECT_EQ((*answer)["servers"].size(), c.remaining.size());
        // The file is rewritten even when nothing was removed.
        EXPECT_EQ(h.file(), h.memory());
    }
}

// ---- set_auto_open --------------------------------------------------------------------------

TEST(SetAutoOpen, StoresTheChoice) {
    // Each run starts from the opposite value, so a command that ignored its argument would fail.
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Settings initial = two_servers();
        initial.auto_open = !enabled;
        CommandsHarness h(initial);
        auto answer = h.call("set_auto_open", {{"enabled", enabled}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["auto_open"], enabled);
        EXPECT_EQ(h.memory().auto_open, enabled);
        EXPECT_EQ(h.file(), h.memory());
    }
}

// ---- claim_auto_open ------------------------------------------------------------------------

// Whatever the page does in between, the run's first asking alone can be answered true.
TEST(ClaimAutoOpen, OnlyTheRunsFirstAskingMayOpen) {
    // Each case gives the auto_open setting, whether servers exist, whether "main" is already
    // open, and the expected first answer from the settings window.
    struct Case {
        const char* why;
        bool auto_open;
        bool with_server;
        bool platform_open;
        bool first_answer;
    };
    // Only the first case meets all three conditions. In the "switched off" case the first answer
    // is false, yet later calls still answer false once everything is enabled, so a false first
    // answer also uses up the run's claim.
    const Case cases[] = {
        {"due: on, a server, the platform closed", true, true, false, true},
        {"switched off", false, true, false, false},
        {"no server yet (the first-run form)", true, false, false, false},
        {"the platform is already open", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Settings initial = c.with_server ? two_servers() : Settings{};
        initial.auto_open = c.auto_open;
        CommandsHarness h(initial);
        if (c.platform_open) h.open_window("main", "https://a.example.org/");
        // A refused asking does not spend the run's one opening.
        auto refused = h.call("claim_auto_open", Json::object(), "main");
        ASSERT_FALSE(refused.has_value());
        // Uses the default "settings" window; this is the asking whose answer is checked.
        auto first = h.call("claim_auto_open");
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(*first, Json(c.first_answer));

        // Later in the run everything calls for the opening; it is not given again.
        ASSERT_TRUE(h.call("set_auto_open", {{"enabled", true}}).has_value());
        if (!c.with_server) {
            ASSERT_TRUE(change_settings(h.state(), [](Settings& s) { s = two_servers(); }).has_value());
        }
        if (c.platform_open) (void)h.app().close_window("main");
        ASSERT_FALSE(h.app().find_window("main"));
        // Asked twice, to show that the answer stays false after the first refusal as well.
        for (int again = 0; again < 2; ++again) {
            auto later = h.call("claim_auto_open");
            ASSERT_TRUE(later.has_value()) << later.error();
            EXPECT_EQ(*later, Json(false));
        }
        // Asking changes no setting.
        EXPECT_TRUE(h.memory().auto_open);
    }
}

// ---- failed writes ----------------------------------------------------------------------------

TEST(InPlaceCommands, AFailedWriteIsReportedAndTheChangeStaysInMemory) {
    // Each case names a command and its arguments, plus a check that the state answered afterwards
    // shows that command's change.
    struct Case {
        std::string command;
        Json args;
        std::function<void(const Json& state)> shows_change;
    };
    // Removing A while it is active moves active to B, leaving one server, as the removal rules
    // above require.
    const Case cases[] = {
        {"select_server", {{"url", "b.example.org:8443"}},
         [](const Json& s) { EXPECT_EQ(s["active"], "https://b.example.org:8443/"); }},
        {"remove_server", {{"url", "a.example.org"}},
         [](const Json& s) {
             EXPECT_EQ(s["active"], "https://b.example.org:8443/");
             EXPECT_EQ(s["servers"].size(), 1u);
         }},
        {"set_auto_open", {{"enabled", false}}, [](const Json& s) { EXPECT_EQ(s["auto_open"], false); }},
    };
    // The two directory breakages and the message each must produce; both apply to every command.
    const std::pair<WriteFailure, std::string> failures[] = {
        {WriteFailure::DirectoryIsAFile, kDirectoryUnavailable},
        {WriteFailure::TempIsADirectory, kNotWritable},
    };
    for (const auto& c : cases) {
        for (const auto& [failure, message] : failures) {
            SCOPED_TRACE(c.command + " " + message);
            CommandsHarness h(two_servers());
            // The breakage is set up before the command, so the command's own write is the one
            // that fails.
            h.break_writes(failure);
            auto answer = h.call(c.command, c.args);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), message);
            EXPECT_FALSE(h.file_exists());

            // The state still shows the change, so a failed write neither rolls back memory nor
            // blocks later reads.
            auto state = h.call("desktop_state");
            ASSERT_TRUE(state.has_value()) << state.error();
            c.shows_change(*state);

            // The next successful write stores it.
            std::filesystem::remove_all(h.config_dir());
            // Sends the current auto_open value, so this call changes nothing by itself but makes
            // the state be written again.
            ASSERT_TRUE(h.call("set_auto_open", {{"enabled", (*state)["auto_open"].get<bool>()}}).has_value());
            EXPECT_EQ(h.file(), h.memory());
            // Memory differs from the initial settings, so the file now holds the change whose
            // earlier write failed.
            EXPECT_NE(h.memory(), two_servers());
        }
    }
}

}  // namespace
}  // namespace zano::commands::testing
