// The setup hook and the local settings window on the test double, with a real
// configuration directory in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/setup.hpp"
#include "commands/early_check.hpp"
#include "platform/testing/fake_app.hpp"
#include "settings/settings.hpp"
#include "shell/settings_window.hpp"
#include "support/temp_dir.hpp"

namespace app = zano::app;
namespace platform = zano::platform;
namespace settings = zano::settings;
namespace shell = zano::shell;
using zano::testing::FakeApp;
using zano::testing::Operation;

namespace {

// What the start's check of the active server probed, in place of the network.
std::mutex probed_mutex;
// Addresses in the order they were probed. The probe may run on a task thread, so every access
// holds probed_mutex.
std::vector<std::string> probed;
// Records the address and answers a failure without touching the network; the timeout and clock
// are ignored.
zano::probe::ServerDiagnostic stand_in_probe(const zano::url::Url& address, std::chrono::milliseconds,
                                             const zano::probe::SteadyClock&) {
    std::lock_guard lock(probed_mutex);
    probed.push_back(address.href());
    return zano::probe::probe_failure(address.href(), "pas de réseau dans ce test");
}

// The setup hook with that stand-in as the application's probe.
platform::Status setup(FakeApp& app) {
    // The prober must be registered before setup_app runs so that setup finds it in the
    // application state.
    app.manage_state(std::make_shared<zano::probe::Prober>(zano::probe::Prober{stand_in_probe}));
    return app::setup_app(app);
}

class SetupTest : public ::testing::Test {
protected:
    // The user's configuration folder does not exist yet: a folder inside the temporary one.
    void SetUp() override {
        // base_ is the platform's configuration directory and dir_ the application's folder inside
        // it; neither exists when a test starts.
        base_ = temp_.path() / "config";
        dir_ = base_ / "org.zoni.desktop";
        app_.set_dir(platform::StandardDir::Config, base_);
    }

    // A start of `app` on an empty configuration folder, holding `settings_file` when given.
    void start_over(FakeApp& app, const char* settings_file) {
        // Removing base_ keeps files from an earlier case out of this one. The directory is set
        // again because app is a fresh FakeApp.
        std::filesystem::remove_all(base_);
        app.set_dir(platform::StandardDir::Config, base_);
        // A null settings_file means the start finds no settings file.
        if (settings_file) write("desktop-settings.json", settings_file);
    }

    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir_);
        // create_directories because dir_ may not exist yet.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        // A missing file reads as the empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // EXPECT rather than ASSERT, because this returns a value. If the state is missing, defaults
    // are returned and the test goes on to fail its comparisons.
    settings::Settings setup_and_get() {
        auto status = setup(app_);
        EXPECT_TRUE(status.has_value()) << status.error();
        auto state = app_.lookup_state<settings::AppState>();
        EXPECT_TRUE(state);
        return state ? settings::settings_snapshot(*state) : settings::Settings{};
    }

    zano::test_support::TempDir temp_;
    std::filesystem::path base_, dir_;
    FakeApp app_;
};

// Every value here is out of range or incomplete: version 7, width 500, height 10000, zoom 3.5,
// and servers missing most fields. StoredSettingsAreRepairedInMemoryOnly shows what each becomes.
const char* kTwoServers = R"({"version":7,"active":"https://b.example/","auto_open":false,
 "servers":[{"url":"https://a.example/","label":"A"},{"url":"https://b.example/","label":"B","last_ok":5}],
 "window":{"width":500,"height":10000,"maximized":true,"zoom":3.5}})";

}  // namespace

// A first start with no configuration folder uses the defaults, opens the settings window and
// writes nothing.
TEST_F(SetupTest, FirstStartUsesDefaultsAndCreatesNothing) {
    auto s = setup_and_get();
    EXPECT_EQ(s, settings::Settings{});
    EXPECT_FALSE(std::filesystem::exists(base_));
    auto w = app_.window("settings");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.title, "ZANO Desktop");
    EXPECT_EQ(w->options.page.kind, platform::PageAddress::Kind::Embedded);
    EXPECT_EQ(w->options.page.value, "index.html");
    EXPECT_EQ(w->options.inner_size.width, 980);
    EXPECT_EQ(w->options.inner_size.height, 680);
    ASSERT_TRUE(w->options.min_inner_size);
    EXPECT_EQ(w->options.min_inner_size->width, 420);
    EXPECT_EQ(w->options.min_inner_size->height, 560);
    EXPECT_TRUE(w->options.centered);
    EXPECT_TRUE(w->options.initialization_script.empty());
    EXPECT_TRUE(w->on_event);
    // The delayed update check: a thread of its own that sleeps eight seconds.
    app_.wait_for_tasks();
    // After the tasks finish there is exactly one thread and one sleep: the delayed update check.
    EXPECT_EQ(app_.threads().size(), 1u);
    EXPECT_EQ(app_.sleep_count(), 1u);
    // Even after the background work, reading settings created no folder.
    EXPECT_FALSE(std::filesystem::exists(base_));
}

// The repairs: version 7 becomes 1, width 500 is raised to 860, height 10000 is lowered to 4320,
// and zoom 3.5 to 2.0. The file on disk keeps its original text.
TEST_F(SetupTest, StoredSettingsAreRepairedInMemoryOnly) {
    write("desktop-settings.json", kTwoServers);
    auto s = setup_and_get();
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.active, "https://b.example/");
    EXPECT_FALSE(s.auto_open);
    ASSERT_EQ(s.servers.size(), 2u);
    EXPECT_EQ(s.window.width, 860);
    EXPECT_EQ(s.window.height, 4320);
    EXPECT_EQ(s.window.zoom, 2.0);
    EXPECT_TRUE(s.window.maximized);
    EXPECT_EQ(read("desktop-settings.json"), kTwoServers);

    // The next write stores version 1.
    auto state = app_.lookup_state<settings::AppState>();
    // A change that edits nothing still writes the file, so the repaired values reach the disk.
    ASSERT_TRUE(settings::change_settings(*state, [](settings::Settings&) {}));
    EXPECT_NE(read("desktop-settings.json").find("\"version\": 1,"), std::string::npos);
}

// The prepare_web_process detail is the active server's origin, with no trailing slash. With no
// active server nothing is prepared.
TEST_F(SetupTest, TheActiveServersPlatformIsPreparedAfterTheSettingsWindow) {
    // (stored settings, the site prepared or none)
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, nullptr},  // no settings file: nothing to prepare
        {kTwoServers, "https://b.example"},
        {R"({"active":"https://a.example:8443/","servers":[{"url":"https://a.example:8443/"}]})",
         "https://a.example:8443"},
        {R"({"active":"","servers":[]})", nullptr},
    };
    for (const auto& [file, site] : cases) {
        FakeApp app;
        start_over(app, file);
        ASSERT_TRUE(setup(app));
        std::vector<std::string> prepared;
        bool settings_built_first = false;
        for (const auto& record : app.records()) {
            // Set when some build_window is recorded before any prepare_web_process, so preparing
            // cannot come before the settings window.
            if (record.op == "build_window" && prepared.empty()) settings_built_first = true;
            if (record.op == "prepare_web_process") prepared.push_back(record.detail);
        }
        if (site) {
            EXPECT_EQ(prepared, std::vector<std::string>{site}) << file;
            EXPECT_TRUE(settings_built_first) << file;
        } else {
            EXPECT_TRUE(prepared.empty()) << (file ? file : "no file");
        }
        // Lets this case's background tasks finish before its FakeApp is destroyed at the end of
        // the iteration.
        app.wait_for_tasks();
    }
}

// The active server is probed even when auto_open is false, as in the second and third cases.
// EarlyCheck state exists only when there was an address to check.
TEST_F(SetupTest, TheActiveServerIsCheckedFromTheStart) {
    // (stored settings, the address checked or none)
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, nullptr},
        {kTwoServers, "https://b.example/"},
        {R"({"active":"https://a.example:8443/","auto_open":false,"servers":[{"url":"https://a.example:8443/"}]})",
         "https://a.example:8443/"},
        {R"({"active":"","servers":[]})", nullptr},
    };
    for (const auto& [file, address] : cases) {
        FakeApp app;
        start_over(app, file);
        {
            // Cleared under the lock, since an earlier case's probe may have recorded addresses.
            std::lock_guard lock(probed_mutex);
            probed.clear();
        }
        ASSERT_TRUE(setup(app));
        // The probe runs in a task, so its record exists only once the tasks have finished.
        app.wait_for_tasks();
        std::lock_guard lock(probed_mutex);
        if (address) {
            EXPECT_EQ(probed, std::vector<std::string>{address}) << file;
            EXPECT_TRUE(app.lookup_state<zano::commands::EarlyCheck>()) << file;
        } else {
            EXPECT_TRUE(probed.empty()) << (file ? file : "no file");
            EXPECT_FALSE(app.lookup_state<zano::commands::EarlyCheck>());
        }
    }
}

// Sources are tried in order: valid stored servers, then the legacy server-url.txt, then
// ZANO_APP_URL. A legacy file that holds an address but is refused also stops the variable from
// being read. An active address naming no stored server falls to the first server, or to "" when
// there is none. A file that fails to parse, such as window set to null, gives all defaults.
TEST_F(SetupTest, RepairsAndMigrations) {
    struct Case {
        const char* name;
        std::optional<std::string> settings_file;
        std::optional<std::string> legacy_file;
        std::optional<std::string> env;
        std::vector<std::string> urls;
        std::string active;
        std::string first_label;
    };
    const std::vector<Case> cases = {
        {"legacy host with path, blanks and line break", {}, "  zano.example.org/app/login \n", "https://env.example/",
         {"https://zano.example.org/"}, "https://zano.example.org/", "zano.example.org"},
        {"legacy http is refused and the variable is not consulted", {}, "http://zano.example.org/", "https://env.example/",
         {}, "", ""},
        {"variable with a port", {}, {}, "env.example:8443", {"https://env.example:8443/"}, "https://env.example:8443/",
         "env.example:8443"},
        {"legacy file not UTF-8 counts as unreadable", {}, std::string("\xff\xfe zano"), "https://env.example/",
         {"https://env.example/"}, "https://env.example/", "env.example"},
        {"non-canonical stored entry dropped, then legacy", R"({"servers":[["https://a.example/x"]]})",
         "https://legacy.example", {}, {"https://legacy.example/"}, "https://legacy.example/", "legacy.example"},
        {"stored servers win over the legacy sources", R"({"servers":[["https://a.example/"]],"active":"https://zz/"})",
         "https://legacy.example", "https://env.example/", {"https://a.example/"}, "https://a.example/", ""},
        {"active names nothing stored, list empty", R"({"active":"https://gone.example/"})", {}, {}, {}, "", ""},
        {"invalid file falls back to defaults", R"({"servers":[{"url":"https://a.example/"}],"window":null})", {}, {},
         {}, "", ""},
        // The URL parser drops line breaks: taking the whole file would make "a.exampleb.example".
        {"legacy file of several lines: its first non-blank line", {}, " \t\r\n\r\n a.example \r\nb.example\n",
         "https://env.example/", {"https://a.example/"}, "https://a.example/", "a.example"},
        {"legacy file of blank lines only: nothing, and no variable", {}, "\n \r\n\t\n", "https://env.example/", {}, "",
         ""},
        {"variable that is not UTF-8: nothing, not a repaired address", {}, {}, std::string("zano.example/\xff"), {}, "",
         ""},
        {"variable with a lone surrogate in its path: nothing", {}, {}, std::string("zano.example/\xed\xa0\x80"), {}, "",
         ""},
        {"legacy file that cannot be read: a directory", {}, {}, "https://env.example/", {"https://env.example/"},
         "https://env.example/", "env.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(base_);
        FakeApp app;
        app.set_dir(platform::StandardDir::Config, base_);
        if (c.settings_file) write("desktop-settings.json", *c.settings_file);
        if (c.legacy_file) write("server-url.txt", *c.legacy_file);
        // Only the case whose name contains "directory" gets a directory in place of the legacy
        // file. Renaming a case can change how it is set up.
        if (std::string(c.name).find("directory") != std::string::npos)
            std::filesystem::create_directories(dir_ / "server-url.txt");
        if (c.env) app.set_env("ZANO_APP_URL", c.env);
        ASSERT_TRUE(setup(app));
        const auto s = settings::settings_snapshot(*app.lookup_state<settings::AppState>());
        std::vector<std::string> urls;
        for (const auto& server : s.servers) urls.push_back(server.url);
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(s.active, c.active);
        if (!c.first_label.empty() && !s.servers.empty()) {
            EXPECT_EQ(s.servers.front().label, c.first_label);
            // Migrated servers start with zero statistics; the sum is zero only when all three
            // counters are.
            EXPECT_EQ(s.servers.front().last_ok + s.servers.front().last_latency_ms + s.servers.front().last_opened, 0u);
        }
        // Nothing is written, and the legacy file stays as it was.
        if (c.legacy_file) {
            EXPECT_EQ(read("server-url.txt"), *c.legacy_file);
        }
        // With no stored file, migration must not create one.
        if (!c.settings_file) {
            EXPECT_FALSE(std::filesystem::exists(dir_ / "desktop-settings.json"));
        }
        app.wait_for_tasks();
    }
}

// A stored file with an empty server list does not block migration: the legacy file fills the list
// again.
TEST_F(SetupTest, MigrationRunsAgainAfterEveryServerWasRemoved) {
    write("desktop-settings.json", R"({"version":1,"active":"","servers":[]})");
    write("server-url.txt", "zano.example.org");
    auto s = setup_and_get();
    ASSERT_EQ(s.servers.size(), 1u);
    EXPECT_EQ(s.active, "https://zano.example.org/");
}

// An error from the configuration directory, or from building the window, is returned verbatim.
// Neither case starts the update check thread.
TEST_F(SetupTest, FailuresStopTheStart) {
    {
        FakeApp app;
        app.set_dir(platform::StandardDir::Config, std::unexpected(std::string("no home directory")));
        auto status = setup(app);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "no home directory");
        EXPECT_TRUE(app.list_windows().empty());
        EXPECT_TRUE(app.threads().empty());
    }
    {
        FakeApp app;
        app.set_dir(platform::StandardDir::Config, base_);
        // Makes every BuildWindow on this FakeApp fail with the given text.
        app.fail(Operation::BuildWindow, "window creation failed");
        auto status = setup(app);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "window creation failed");
        EXPECT_TRUE(app.threads().empty());
    }
}

// Only the embedded pages are allowed, whatever their host or fragment. The install path is
// refused as a page, with a query and on any scheme. A trailing slash after install no longer
// matches that path, so it loads as an ordinary page.
TEST_F(SetupTest, SettingsWindowNavigationGuard) {
    struct Case {
        const char* url;
        bool allowed;
        bool installs;
    };
    for (auto c : {Case{"zano://localhost/index.html", true, false}, Case{"zano://localhost/index.html#x", true, false},
                   Case{"zano://other/styles.css", true, false},
                   Case{"zano://localhost/__zano_update__/install?x=1", false, true},
                   Case{"https://zano.example/__zano_update__/install", false, true},
                   Case{"zano://localhost/__zano_update__/install/", true, false},
                   Case{"https://zano.example/", false, false}, Case{"http://zano.localhost/", false, false},
                   Case{"about:blank", false, false}, Case{"file:///etc/passwd", false, false},
                   Case{"javascript:alert(1)", false, false}, Case{"not a url", false, false}}) {
        EXPECT_EQ(shell::guard_settings_navigation(app_, c.url), c.allowed) << c.url;
    }
}

// While "main" exists, a close request on the settings window is refused and the window is hidden
// instead. Once "main" is closed, the request is accepted even though popup-1 remains.
TEST_F(SetupTest, SettingsWindowCloseRule) {
    ASSERT_TRUE(setup(app_));
    // With only further platform windows, the settings window closes for good.
    platform::WindowOptions popup;
    popup.label = "popup-1";
    ASSERT_TRUE(app_.build_window(popup));
    {
        FakeApp& app = app_;
        platform::WindowOptions main;
        main.label = "main";
        ASSERT_TRUE(app.build_window(main));
        EXPECT_FALSE(app.fire_close_requested("settings"));
        EXPECT_TRUE(app.window("settings"));
        EXPECT_FALSE(app.window("settings")->visible);

        // With true, raising shows and focuses the window and posts the script that opens the
        // server settings.
        shell::raise_settings_window(app, true);
        EXPECT_TRUE(app.window("settings")->visible);
        EXPECT_TRUE(app.window("settings")->focused);
        EXPECT_EQ(app.scripts("settings").back(), "window.showServerSettings&&window.showServerSettings()");
        ASSERT_TRUE(app.close_window("main"));
    }
    EXPECT_TRUE(app_.fire_close_requested("settings"));
    EXPECT_FALSE(app_.find_window("settings"));
    // Raising a window that is gone does nothing. The start-up update check runs on its own
    // thread and records too, so let it finish before counting.
    app_.wait_for_tasks();
    // The record count before raising a window that is gone; the raise must add nothing to it.
    auto before = app_.records().size();
    shell::raise_settings_window(app_, false);
    EXPECT_EQ(app_.records().size(), before);
}
