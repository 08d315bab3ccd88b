// Parts of the GTK backend that need no display: which navigations the fence of the main
// frame decides, which requests the user's activation serves, which site names are looked up
// ahead, when WebDriver may drive the application, the single-instance hand-over, the standard
// directories, the task pool, the order of a page call's answer and its callback, and the
// thread a restart is done on.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gtk/automation.hpp"
#include "platform/gtk/download_files.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/os_linux.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/task_pool.hpp"
#include "platform/gtk/user_activation.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "url/url.hpp"

namespace fs = std::filesystem;
using zano::gtk::NavigationRoute;
using zano::test_support::ScopedEnv;
using zano::test_support::TempDir;

TEST(NavigationFence, HomeIsTheOriginOfTheWindowsPage) {
    struct Case {
        const char* page;
        std::optional<std::string> home;
    } cases[] = {
        {"https://A.Example:443/x?y#z", "https://a.example"},
        {"https://a.example:8443/", "https://a.example:8443"},
        {"zano://localhost/index.html", "zano://localhost"},
        {"https://[::1]:8443/", "https://[::1]:8443"},
        // The web's own reading: a backslash ends the host, and every form of an IPv4 address
        // is written dotted, as WebKit writes the addresses that the fence's rules match.
        {"https://zano.example\\@evil.example/", "https://zano.example"},
        {"https://0x7f.1/", "https://127.0.0.1"},
        {"about:blank", std::nullopt},
        {"data:text/html,x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zano::gtk::fence_home(c.page), c.home) << c.page;
}

TEST(NavigationFence, OnlyAddressesThatAFrameMayLoadFromTheNetworkAreLeftToTheFence) {
    const zano::gtk::NavigationFence fence{"https://zano.example", {"/__zano_desktop_server_settings__"}};
    struct Case {
        const char* target;
        NavigationRoute route;
    } cases[] = {
        // The home origin: asked at once (the login relay is decided there).
        {"https://zano.example/connexion/?relais=1", NavigationRoute::AskNow},
        {"HTTPS://ZANO.EXAMPLE:443/kavo/", NavigationRoute::AskNow},
        {"blob:https://zano.example/5b1c", NavigationRoute::AskNow},
        {"https://zano.example/__zano_desktop_server_settings__/", NavigationRoute::AskNow},
        {"https://zano.example\\@evil.example/", NavigationRoute::AskNow},
        // ... but its reserved paths reach the handler from the main frame only.
        {"https://zano.example/__zano_desktop_server_settings__?x#y", NavigationRoute::LeaveToFence},
        // Documents that frames load from elsewhere.
        {"https://video.example/room", NavigationRoute::LeaveToFence},
        {"http://zano.example/", NavigationRoute::LeaveToFence},
        {"https://zano.example:8443/", NavigationRoute::LeaveToFence},
        {"https://zano.example.evil.example/", NavigationRoute::LeaveToFence},
        {"https://evil.example\\@zano.example/", NavigationRoute::LeaveToFence},
        {"https://0x7f.1/", NavigationRoute::LeaveToFence},
        {"data:text/html,<p>x</p>", NavigationRoute::LeaveToFence},
        {"blob:https://video.example/5b1c", NavigationRoute::LeaveToFence},
        {"about:srcdoc", NavigationRoute::LeaveToFence},
        // Nothing a frame fetches: decided at once.
        {"mailto:someone@example.org", NavigationRoute::AskNow},
        {"tel:+33100000000", NavigationRoute::AskNow},
        {"about:blank", NavigationRoute::AskNow},
        {"file:///etc/passwd", NavigationRoute::AskNow},
        {"zano://localhost/index.html", NavigationRoute::AskNow},
        {"not an address", NavigationRoute::AskNow},
    };
    for (const auto& c : cases) EXPECT_EQ(zano::gtk::route_navigation(c.target, fence), c.route) << c.target;

    // A home on an IPv4 address holds every way of writing that address, and only those.
    const zano::gtk::NavigationFence loopback{"https://127.0.0.1", {}};
    EXPECT_EQ(zano::gtk::route_navigation("https://0x7f.1/kavo/", loopback), NavigationRoute::AskNow);
    EXPECT_EQ(zano::gtk::route_navigation("https://2130706433/", loopback), NavigationRoute::AskNow);
    EXPECT_EQ(zano::gtk::route_navigation("https://127.0.0.1\\@evil.example/", loopback), NavigationRoute::AskNow);
    EXPECT_EQ(zano::gtk::route_navigation("https://0x7f.2/", loopback), NavigationRoute::LeaveToFence);
    EXPECT_EQ(zano::gtk::route_navigation("https://evil.example\\@127.0.0.1/", loopback), NavigationRoute::LeaveToFence);
}

namespace {

using Where = zano::platform::UserGesture::Where;
using zano::gtk::KeptActivation;

// A moment of the monotonic clock, in milliseconds after an arbitrary start.
KeptActivation::Clock::time_point at_ms(int ms) {
    return KeptActivation::Clock::time_point(std::chrono::hours(100)) + std::chrono::milliseconds(ms);
}

// What the page's documents report of the user's input, as the window hears of it.
struct Input {
    const char* report;
    int ms;
};
Input click(Where where, int ms) { return {where == Where::MainFrame ? "main" : "frame", ms}; }
Input other_key(int ms) { return {"end", ms}; }
Input leave(int ms) { return {"leave", ms}; }
Input resume(Where where, int ms) { return {where == Where::MainFrame ? "resume main" : "resume frame", ms}; }
Input settle(int ms) { return {"settle", ms}; }
Input quiet(int ms) { return {"quiet", ms}; }

}  // namespace

TEST(KeptActivation, ServesOnlyTheMarkedRequestsThatFollowItAtOnce) {
    static_assert(zano::gtk::kActivationLifetime == std::chrono::milliseconds(2000),
                  "the table's times are set around the lifetime");
    constexpr auto kMain = Where::MainFrame;
    constexpr auto kFrame = Where::Frame;
    constexpr auto kNone = Where::None;
    struct Case {
        const char* why;
        bool marked;  // WebKit says the request comes from a user gesture
        int request_ms;
        Where gesture;
        std::vector<Input> inputs;
        KeptActivation::Made made = KeptActivation::Made::at_once;
    } cases[] = {
        {"a click, then its handler's request", true, 100, kMain, {click(kMain, 0)}},
        {"a frame's click", true, 100, kFrame, {click(kFrame, 0)}},
        {"the latest activation counts", true, 600, kMain, {click(kFrame, 0), click(kMain, 500)}},
        {"a request that WebKit does not mark", false, 100, Where::None, {click(kMain, 0)}},
        {"no activation at all", true, 100, Where::None, {}},
        {"a modifier key alone or Escape after the click", true, 60, Where::None, {click(kMain, 0), other_key(50)}},
        {"a click after such a key", true, 20, kMain, {other_key(0), click(kMain, 10)}},
        {"a press held a moment, or a handler's timer", true, 2000, kMain, {click(kMain, 0)}},
        {"just past the lifetime", true, 2001, Where::None, {click(kMain, 0)}},
        {"a minute after the click", true, 60000, Where::None, {click(kMain, 0)}},
        {"a late click counts from its own time", true, 4500, kMain, {click(kFrame, 0), click(kMain, 3000)}},
        // The focus leaves a frame during the main page's press: the frame's handlers of it.
        {"a frame that loses the focus", true, 5, kNone, {click(kMain, 0), leave(1)}},
        // The main page's own click after that: what a frame's click may do, as a frame's timer due
        // then would be taken for the page's.
        {"the main page's click after that", true, 90, kFrame, {click(kMain, 0), leave(1), resume(kMain, 80)}},
        {"another kind's click resumes nothing", true, 90, kNone, {click(kMain, 0), leave(1), resume(kFrame, 80)}},
        {"the focus leaving the page for a frame", true, 90, kFrame, {click(kFrame, 0), leave(1), resume(kFrame, 80)}},
        {"a second leave in the click", true, 95, kNone, {click(kMain, 0), leave(1), resume(kMain, 80), leave(90)}},
        {"after the click's handling", true, 150, kNone, {click(kMain, 0), leave(1), resume(kMain, 80), settle(100)}},
        {"no leave: the rule of time", true, 150, kMain, {click(kMain, 0), resume(kMain, 80), settle(100)}},
        {"a fresh activation after a leave", true, 600, kMain, {click(kMain, 0), leave(1), click(kMain, 500)}},
        {"a resumed one still expires", true, 2500, kNone, {click(kMain, 0), leave(1), resume(kMain, 2400)}},
        {"an unknown report", true, 100, Where::None, {click(kMain, 0), Input{"main ", 50}}},
        // A navigation that the frame's handler of the leave asked for, which the engine puts off
        // and runs after the page's click when that click was handled first.
        {"a put-off navigation before the frame is quiet", true, 90, kNone,
         {click(kMain, 0), leave(1), resume(kMain, 80)}, KeptActivation::Made::maybe_put_off},
        {"one quiet for two leaves", true, 90, kNone,
         {click(kMain, 0), leave(1), leave(2), quiet(3), resume(kMain, 80)}, KeptActivation::Made::maybe_put_off},
        {"the page's own put-off navigation, the frame quiet", true, 90, kFrame,
         {click(kMain, 0), leave(1), quiet(3), resume(kMain, 80)}, KeptActivation::Made::maybe_put_off},
        {"the quiet may come after the click", true, 90, kFrame,
         {click(kMain, 0), leave(1), resume(kMain, 80), quiet(85)}, KeptActivation::Made::maybe_put_off},
        {"a quiet revives no leave's", true, 5, kNone, {click(kMain, 0), leave(1), quiet(3)},
         KeptActivation::Made::maybe_put_off},
        {"what a click asks at once is not held up", true, 90, kFrame,
         {click(kMain, 0), leave(1), resume(kMain, 80)}},
        {"no leave, nothing to wait for", true, 90, kMain, {click(kMain, 0)}, KeptActivation::Made::maybe_put_off},
        {"an earlier leave's quiet counts for no later one", true, 600, kNone,
         {click(kMain, 0), leave(1), click(kMain, 500), quiet(510), leave(520), resume(kMain, 540)},
         KeptActivation::Made::maybe_put_off},
    };
    for (const auto& c : cases) {
        KeptActivation kept;
        for (const auto& input : c.inputs) zano::gtk::apply_activation_report(kept, input.report, at_ms(input.ms));
        auto gesture = kept.gesture_for(c.marked, c.made, at_ms(c.request_ms));
        EXPECT_EQ(gesture.where(), c.gesture) << c.why;
        // What is handed on is a gesture that still acts, or nothing that could.
        EXPECT_EQ(gesture.spend(), c.gesture != Where::None) << c.why;
    }
}

TEST(KeptActivation, OneActivationActsOnceAndAnExpiredOneStaysGone) {
    KeptActivation kept;
    kept.activate(Where::MainFrame, at_ms(0));
    // Every request of the same click gets the same gesture: the first to act spends it.
    auto first = kept.gesture_for(true, KeptActivation::Made::at_once, at_ms(10));
    auto second = kept.gesture_for(true, KeptActivation::Made::at_once, at_ms(20));
    EXPECT_TRUE(second.spend());
    EXPECT_FALSE(first.spend());
    EXPECT_EQ(first.where(), Where::MainFrame);

    // A new activation is a new gesture.
    kept.activate(Where::MainFrame, at_ms(30));
    EXPECT_TRUE(kept.gesture_for(true, KeptActivation::Made::at_once, at_ms(40)).spend());

    // Forgotten once found expired, even by a clock that would be read as earlier.
    kept.activate(Where::Frame, at_ms(100));
    EXPECT_EQ(kept.gesture_for(true, KeptActivation::Made::at_once, at_ms(100 + 5000)).where(), Where::None);
    EXPECT_EQ(kept.gesture_for(true, KeptActivation::Made::at_once, at_ms(150)).where(), Where::None);
}

TEST(ProcessSite, OnlyANameIsLookedUpAheadOfTheSitesFirstWindow) {
    struct Case {
        const char* site;
        std::optional<std::string> name;
    } cases[] = {
        {"https://zano.example", "zano.example"},
        {"https://zano.example:8443", "zano.example"},
        {"https://zano.example\\@evil.example", "zano.example"},
        {"https://127.0.0.1:8443", std::nullopt},
        {"https://0x7f.1", std::nullopt},
        {"https://[::1]:8443", std::nullopt},
        {"about:blank", std::nullopt},
    };
    for (const auto& c : cases) {
        auto site = zano::url::parse_url(c.site);
        ASSERT_TRUE(site) << c.site;
        EXPECT_EQ(zano::gtk::name_to_look_up(*site), c.name) << c.site;
    }
}

TEST(Automation, OnlyTheFlagWithALoopbackInspectorServerLetsWebDriverIn) {
    using Args = std::vector<std::string>;
    const Args flagged{"zano-desktop", "--automation"};
    struct Case {
        Args argv;
        std::optional<std::string_view> server;
        bool allowed;
        const char* why;
    } cases[] = {
        {flagged, "127.0.0.1:4444", true, "what WebKitWebDriver writes"},
        {flagged, "localhost:4444", true, "the loopback by name"},
        {flagged, "[::1]:4444", true, "the IPv6 loopback"},
        {{"zano-desktop", "https://zano.example/", "--automation"}, "127.0.0.1:4444", true, "the flag anywhere"},
        {flagged, std::nullopt, false, "the flag without the variable"},
        {{"zano-desktop"}, "127.0.0.1:4444", false, "the variable without the flag"},
        {{"--automation"}, "127.0.0.1:4444", false, "the program's own name is no flag"},
        {{"zano-desktop", "--automation=1"}, "127.0.0.1:4444", false, "another argument"},
        {{"zano-desktop", "--AUTOMATION"}, "127.0.0.1:4444", false, "another argument"},
        {{}, "127.0.0.1:4444", false, "no arguments at all"},
        {flagged, "", false, "an empty address"},
        {flagged, "0.0.0.0:4444", false, "every interface"},
        {flagged, "192.168.1.20:4444", false, "a network address"},
        {flagged, "[::]:4444", false, "every IPv6 interface"},
        {flagged, "127.0.0.1.evil.example:4444", false, "a name that begins like the loopback"},
        {flagged, "localhost.evil.example:4444", false, "a name that begins like the loopback"},
        {flagged, "127.0.0.1", false, "no port"},
        {flagged, " 127.0.0.1:4444", false, "not an address as written"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zano::gtk::started_by_webdriver(c.argv, c.server), c.allowed)
            << c.why << ": " << (c.server ? std::string(*c.server) : "(no variable)");
}

TEST(InstanceLock, LaterLaunchIsHandedToTheFirstWithItsArgumentsAndDirectory) {
    TempDir runtime_dir;
    const fs::path& runtime = runtime_dir.path();
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    std::string identifier = "org.zoni.test." + std::to_string(getpid());

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<zano::gtk::SecondLaunch> received;
    auto first = zano::gtk::InstanceLock::claim(identifier, {{"zano-desktop"}, "/first"}, [&](zano::gtk::SecondLaunch l) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(l));
        arrived.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, zano::gtk::InstanceLock::Role::First);

    for (int launch = 0; launch < 2; ++launch) {
        auto later = zano::gtk::InstanceLock::claim(
            identifier, {{"zano-desktop", "https://x.example/", "é \"q\""}, "/somewhere/else"},
            [](zano::gtk::SecondLaunch) { ADD_FAILURE() << "a handed-over launch listens to nobody"; });
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(*later, zano::gtk::InstanceLock::Role::HandedOver);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"zano-desktop", "https://x.example/", "é \"q\""}));
    EXPECT_EQ(received[0].cwd, "/somewhere/else");

    struct stat info{};
    ASSERT_EQ(stat((runtime / "zano-desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstanceLock, WithoutAPrivateRuntimeDirectoryTheUsersCacheServes) {
    TempDir home_dir;
    const fs::path& home = home_dir.path();
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
    const std::string in_home = (home / ".cache" / "zano-desktop").string();
    {
        // No runtime directory at all: the cache directory is made in the home, closed to others.
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(zano::gtk::InstanceLock::runtime_directory(), in_home);
        struct stat info{};
        ASSERT_EQ(stat(in_home.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    TempDir runtime_dir;
    const fs::path& runtime = runtime_dir.path();
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
    fs::create_directory(runtime / "zano-desktop");
    chmod((runtime / "zano-desktop").c_str(), 0755);
    EXPECT_EQ(zano::gtk::InstanceLock::runtime_directory(), in_home) << "our directory open to others";

    chmod((runtime / "zano-desktop").c_str(), 0700);
    chmod(runtime.c_str(), 0755);
    EXPECT_EQ(zano::gtk::InstanceLock::runtime_directory(), in_home) << "a runtime directory open to others";

    {
        ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").string());
        EXPECT_EQ(zano::gtk::InstanceLock::runtime_directory(), (home / "cache" / "zano-desktop").string());
        // A place made beforehand by someone else (here: open to all) is refused, never used.
        chmod((home / "cache" / "zano-desktop").c_str(), 0777);
        EXPECT_FALSE(zano::gtk::InstanceLock::runtime_directory().has_value());
    }

    chmod(runtime.c_str(), 0700);
    EXPECT_EQ(zano::gtk::InstanceLock::runtime_directory(), (runtime / "zano-desktop").string());
}

TEST(InstanceLock, StalledPeersDoNotHoldLaterLaunches) {
    using namespace std::chrono_literals;
    TempDir runtime_dir;
    const fs::path& runtime = runtime_dir.path();
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    std::string identifier = "org.zoni.stall." + std::to_string(getpid());
    std::mutex mutex;
    std::condition_variable arrived;
    int received = 0;
    auto first = zano::gtk::InstanceLock::claim(identifier, {{"zano-desktop"}, "/"}, [&](zano::gtk::SecondLaunch) {
        std::lock_guard lock(mutex);
        ++received;
        arrived.notify_all();
    });
    ASSERT_EQ(first, zano::gtk::InstanceLock::Role::First);

    // Peers that connect and then say nothing, or a byte now and then.
    const std::string socket_path = (runtime / "zano-desktop" / (identifier + ".sock")).string();
    std::vector<int> stalled;
    for (int i = 0; i < 3; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        stalled.push_back(fd);
    }
    std::atomic<bool> dripping = true;
    std::thread drip([&] {
        while (dripping) {
            (void)send(stalled[0], "{", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
    });

    for (int launch = 0; launch < 2; ++launch) {
        auto later = zano::gtk::InstanceLock::claim(identifier, {{"zano-desktop"}, "/"}, [](zano::gtk::SecondLaunch) {});
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(*later, zano::gtk::InstanceLock::Role::HandedOver);
    }
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return received == 2; }));
    }
    dripping = false;
    drip.join();
    for (int fd : stalled) close(fd);
}

TEST(InstanceLock, AnInstanceThatDoesNotAnswerEndsTheLaterLaunchWithoutAnError) {
    TempDir runtime_dir;
    const fs::path& runtime = runtime_dir.path();
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    std::string identifier = "org.zoni.mute." + std::to_string(getpid());
    auto dir = zano::gtk::InstanceLock::runtime_directory();
    ASSERT_TRUE(dir) << dir.error();
    // The lock is held, but nobody listens on the socket.
    int lock = open((*dir + "/" + identifier + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Waited for a short while, not the five seconds of a real launch: nobody will ever answer.
    auto later = zano::gtk::InstanceLock::claim(
        identifier, {{"zano-desktop"}, "/"}, [](zano::gtk::SecondLaunch) {}, std::chrono::milliseconds(200));
    close(lock);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, zano::gtk::InstanceLock::Role::Unanswered);
}

TEST(StandardDir, FollowsTheXdgVariablesAndTheHome) {
    using zano::platform::StandardDir;
    TempDir home_dir;
    const fs::path& home = home_dir.path();
    ScopedEnv home_env("HOME", home.string());
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
        EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Config), fs::path("/elsewhere/config"));
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // invalid by the XDG rules
        EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Config), home / ".config");
    }
    ScopedEnv config("XDG_CONFIG_HOME", (home / "cfg").string());
    EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Home), home);

    g_reload_user_special_dirs_cache();
    EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Downloads), home / "Downloads");
    fs::create_directories(home / "cfg");
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Downloads), home / "Téléchargements");
    // A Downloads folder set to the home folder itself (how the user dirs disable it) is not used.
    for (const char* line : {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "XDG_DOWNLOAD_DIR=\"$HOME\"\n"}) {
        std::ofstream(home / "cfg" / "user-dirs.dirs") << line;
        g_reload_user_special_dirs_cache();
        EXPECT_EQ(zano::gtk::linux_standard_dir(StandardDir::Downloads), home / "Downloads") << line;
    }

    ScopedEnv tmp("TMPDIR", home.string());
    EXPECT_TRUE(zano::gtk::linux_standard_dir(StandardDir::Temp).has_value());
}

TEST(OsInfo, NamesThisSystem) {
    const auto& os = zano::gtk::linux_os_info();
    EXPECT_EQ(os.name, "Linux");
    EXPECT_EQ(os.id, "linux");
    EXPECT_EQ(os.open_command, "xdg-open");
    EXPECT_EQ(os.update_target, "linux");
    EXPECT_TRUE(os.update_arch == "x86_64" || os.update_arch == "aarch64") << os.update_arch;
    EXPECT_EQ(os.microphone_settings_url, "");
}

TEST(TaskPool, AReadyTaskNeverWaitsForBusyWorkers) {
    using namespace std::chrono_literals;
    // Workers outlive the test; the short linger lets the burst's workers end within it.
    zano::gtk::TaskPool& pool = *new zano::gtk::TaskPool(2, 16, 200ms);
    // What the tasks touch lives as long as the workers do: a worker may still be leaving a
    // task (unlocking, returning) when the test has seen what it waited for and returned.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        int blocked = 0, done = 0;
        std::promise<void> ran, again;
    };
    auto& [mutex, changed, release, blocked, done, ran, again] = *new Shared;
    constexpr int kBlocked = 8;
    for (int i = 0; i < kBlocked; ++i) {
        pool.spawn([&] {
            std::unique_lock lock(mutex);
            ++blocked;
            changed.notify_all();
            // Held as a stalled transfer would hold its worker, until the test lets go.
            changed.wait(lock, [&] { return release; });
            ++done;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked == kBlocked; })) << blocked << " tasks started";
    }

    // A task spawned now, and one spawned from inside a task, run while all eight still wait.
    pool.spawn([&] { pool.spawn([&] { ran.set_value(); }); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);

    {
        std::unique_lock lock(mutex);
        EXPECT_EQ(done, 0);
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return done == kBlocked; }));
    }
    // The burst's workers end after their linger; the resident two stay.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.workers() > 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.workers(), 2u);

    // The pool still serves after shrinking.
    pool.spawn([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(TaskPool, TasksBeyondTheCeilingWaitTheirTurnInOrder) {
    using namespace std::chrono_literals;
    constexpr std::size_t kCeiling = 3;
    zano::gtk::TaskPool& pool = *new zano::gtk::TaskPool(1, kCeiling, 200ms);
    // One worker can run the whole flood while the other held ones are still waking up, so
    // what the tasks touch must outlive the test.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        std::size_t blocked = 0;
        std::vector<int> ran;
    };
    auto& [mutex, changed, release, blocked, ran] = *new Shared;
    for (std::size_t i = 0; i < kCeiling; ++i) {
        pool.spawn([&] {
            std::unique_lock lock(mutex);
            ++blocked;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked == kCeiling; })) << blocked << " tasks started";
    }

    // A flood of tasks while every worker is held: no thread is started for them, and none
    // runs before a worker comes free. Workers are started inside spawn, so the count is
    // already final when it returns.
    constexpr int kFlood = 200;
    for (int i = 0; i < kFlood; ++i) {
        pool.spawn([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
            changed.notify_all();
        });
    }
    EXPECT_EQ(pool.workers(), kCeiling);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ran.empty());
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ran.size() == kFlood; }))
            << ran.size() << " of the waiting tasks ran";
    }
    EXPECT_LE(pool.workers(), kCeiling);
    // Several workers take from one queue, so only the start order is fixed; a single worker
    // finishing them shows it too: every task ran exactly once.
    std::sort(ran.begin(), ran.end());
    for (int i = 0; i < kFlood; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);

    // The burst's workers end after their linger; the resident one stays.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.workers() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool.workers(), 1u);
}

TEST(NotificationBody, PlainTextReachesAMarkupServiceEscaped) {
    struct Case {
        std::string text;
        std::string for_markup;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"📞 <a href=\"https://elsewhere.example/\">Support</a> & co",
         "📞 &lt;a href=\"https://elsewhere.example/\"&gt;Support&lt;/a&gt; &amp; co", "a page's link stays text"},
        {"&amp; &lt;", "&amp;amp; &amp;lt;", "an entity a page wrote is shown as written"},
        {"<b>gras</b>\nOuvrez ZANO", "&lt;b&gt;gras&lt;/b&gt;\nOuvrez ZANO", "the line break stays"},
        {"Réunion équipe · 3 nouvel(s) élément(s)", "Réunion équipe · 3 nouvel(s) élément(s)", "nothing to escape"},
        {"", "", "empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zano::gtk::notification_body(c.text, true), c.for_markup) << c.why;
        // A service that reads plain text gets the text as it is.
        EXPECT_EQ(zano::gtk::notification_body(c.text, false), c.text) << c.why;
    }
}

// The installation of an update asks for the restart from a task, while the main loop may be
// starting and ending downloads. The restart removes the files of the downloads under way, the
// main loop's alone: it is done there, after the task has gone on, and only then is the new
// image put in place (here a recorder stands in for the exec).
TEST(AppRestart, ARestartAskedByATaskIsDoneByTheMainLoopAfterTheDownloadsGo) {
    zano::gtk::mark_main_thread();
    TempDir folder;
    auto reserved = zano::gtk::reserve_free_name(folder.path() / "rapport.pdf", {});
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    const fs::path held = reserved->path;
    auto staging = zano::gtk::StagingFolder::create(held, std::move(*reserved));
    ASSERT_TRUE(staging.has_value()) << staging.error();
    const fs::path private_folder = staging->path();

    std::mutex mutex;
    struct Exec {
        std::thread::id thread;
        fs::path executable;
        std::vector<std::string> argv;
        bool downloads_left = false;
    };
    std::vector<Exec> execs;
    zano::gtk::AppParts parts;
    parts.context = std::make_shared<zano::platform::AppContext>();
    parts.argv = {"zano-desktop", "--serveur", "https://zano.example"};
    parts.replace_process = [&](const fs::path& executable, const std::vector<std::string>& argv) {
        std::lock_guard lock(mutex);
        execs.push_back(
            Exec{std::this_thread::get_id(), executable, argv, fs::exists(private_folder) || fs::exists(held)});
    };
    const auto exec_count = [&] {
        std::lock_guard lock(mutex);
        return execs.size();
    };
    zano::gtk::GtkApp app(std::move(parts), nullptr);
    (void)app.hold_download_files(app.next_download_id(), std::move(*staging));

    std::atomic<bool> asked{false};
    std::thread task([&] {
        app.restart_app();
        asked = true;
    });
    // Downloads start and end on the main thread while the task asks for the restart.
    for (int i = 0; i < 200 || (!asked && i < 100000); ++i) {
        auto other = zano::gtk::StagingFolder::create(folder.path() / ("other-" + std::to_string(i)), std::nullopt);
        ASSERT_TRUE(other.has_value()) << other.error();
        const std::uint64_t id = app.next_download_id();
        (void)app.hold_download_files(id, std::move(*other));
        app.remove_staging_folder(id);
    }
    task.join();
    EXPECT_EQ(exec_count(), 0u) << "restarted before the main loop turned";
    EXPECT_TRUE(fs::exists(private_folder));

    bool timed_out = false;
    const guint timer = g_timeout_add_seconds(
        10, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &timed_out);
    while (exec_count() == 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);

    std::lock_guard lock(mutex);
    ASSERT_EQ(execs.size(), 1u) << "the main loop did not restart within 10 s";
    EXPECT_EQ(execs[0].thread, std::this_thread::get_id()) << "restarted off the main thread";
    EXPECT_EQ(execs[0].executable, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(execs[0].argv, (std::vector<std::string>{"zano-desktop", "--serveur", "https://zano.example"}));
    EXPECT_FALSE(execs[0].downloads_left) << "the download's files were still there at the exec";
}

// An answer given on the main thread itself is posted like any other: the callback that
// follows it runs from the main loop, after the call that answered has returned.
TEST(PageBridge, AnAnswerOnTheMainThreadRunsItsCallbackOnlyFromTheMainLoop) {
    zano::gtk::mark_main_thread();
    std::vector<std::string> log;
    class Recorder final : public zano::platform::Responder {
    public:
        explicit Recorder(std::vector<std::string>& log) : log_(log) {}
        void resolve(zano::platform::Json) override { log_.push_back("answer"); }
        void resolve_text(zano::platform::JsonText) override { log_.push_back("answer"); }
        void reject(std::string) override { log_.push_back("rejected"); }

    private:
        std::vector<std::string>& log_;
    };
    auto responder =
        zano::gtk::with_answer_callback(std::make_shared<Recorder>(log), [&log] { log.push_back("callback"); });
    responder->resolve(nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"answer"});

    bool timed_out = false;
    const guint timer = g_timeout_add_seconds(
        10, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &timed_out);
    while (log.size() < 2 && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    EXPECT_EQ(log, (std::vector<std::string>{"answer", "callback"})) << "the callback did not run within 10 s";
    responder.reset();
    EXPECT_EQ(log.size(), 2u);
}
