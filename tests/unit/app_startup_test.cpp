// Start-up, the application configuration and the page bridge on the test double.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "attention/attention.hpp"
#include "config/config.hpp"
#include "config/embedded.hpp"
#include "platform/bridge.hpp"
#include "platform/testing/fake_app.hpp"
#include "support/temp_dir.hpp"
#include "update/pending.hpp"

namespace app = zano::app;
namespace attention = zano::attention;
namespace config = zano::config;
namespace platform = zano::platform;
namespace update = zano::update;
using zano::testing::FakeApp;
using zano::testing::FakeBuilder;
using zano::testing::Operation;

namespace {

// Reads a file of the source tree as raw bytes; a file that cannot be opened yields an empty
// string, so the comparisons that use it fail rather than throw.
std::string read_source(const std::string& rel) {
    std::ifstream in(std::string(ZANO_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a quoted CSP hash source: base64 of the 32-byte SHA-256 digest after 'sha256-'. 32 bytes
// encode to 44 base64 characters, one of them '=' padding. Adding the 7-character prefix and the
// two quotes gives 53, the length the embedded-pages test checks.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a build failure is only
// recorded here.
std::shared_ptr<platform::AppContext> context() {
    auto built = config::build_app_context(config::embedded_assets());
    EXPECT_TRUE(built.has_value());
    return *built;
}

}  // namespace

// assemble only registers things with the builder. The recorded step names pin the order: the
// three plugins, the two states, the menu and its event handler, the commands, and setup last. The
// states are registered Attention first, then Pending.
TEST(Startup, RegistersFacilitiesStateAndHandlersInOrder) {
    FakeBuilder builder;
    app::assemble(builder);
    EXPECT_EQ(builder.steps, (std::vector<std::string>{"plugin:single-instance", "plugin:notification", "plugin:updater",
                                                       "state", "state", "menu", "menu-event", "commands", "setup"}));
    ASSERT_EQ(builder.states.size(), 2u);
    EXPECT_EQ(builder.states[0], std::type_index(typeid(attention::Attention)));
    EXPECT_EQ(builder.states[1], std::type_index(typeid(update::Pending)));
    EXPECT_TRUE(builder.second_instance);
}

// The config directory points at a fresh temporary folder, so run never touches the user's own
// settings. run builds the context, runs setup and creates the settings window. Both managed
// states start empty: no unread count, no call, no pending update.
TEST(Startup, RunBuildsTheContextAndRunsSetup) {
    FakeBuilder builder;
    zano::test_support::TempDir home;
    builder.configure_app = [&](FakeApp& app) { app.set_dir(platform::StandardDir::Config, home.path()); };
    app::run(builder);
    ASSERT_TRUE(builder.built_context);
    EXPECT_EQ(builder.built_context->package.name, "ZANO Desktop");
    ASSERT_TRUE(builder.app);
    EXPECT_TRUE(builder.setup_result.has_value());
    EXPECT_TRUE(builder.app->find_window("settings"));
    auto attention = builder.app->lookup_state<attention::Attention>();
    ASSERT_TRUE(attention);
    EXPECT_EQ(attention->last_unread.load(), 0);
    EXPECT_FALSE(attention->in_call.load());
    ASSERT_TRUE(builder.app->lookup_state<update::Pending>());
    EXPECT_FALSE(builder.app->lookup_state<update::Pending>()->update.has_value());
}

TEST(StartupDeathTest, BuildFailureStopsWithTheMessage) {
    // The threadsafe style re-runs the test binary for the death test. The expected text is
    // matched as a regular expression against what the child writes to stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FakeBuilder builder;
            builder.build_error = "menu rejected";
            app::run(builder);
        },
        "Erreur pendant l’exécution de ZANO Desktop: menu rejected");
}

TEST(Startup, SecondInstanceBringsTheRightWindowForward) {
    // The three layouts are: both windows with main minimised; only a hidden settings window; no
    // window at all. Main wins when present; otherwise settings is restored and asked to refresh
    // its state.
    struct Case {
        bool main, settings, settings_hidden, main_minimised;
    };
    for (auto c : {Case{true, true, false, true}, Case{false, true, true, false}, Case{false, false, false, false}}) {
        FakeApp app;
        if (c.settings) {
            platform::WindowOptions o;
            o.label = "settings";
            o.visible = !c.settings_hidden;
            ASSERT_TRUE(app.build_window(o));
        }
        if (c.main) {
            platform::WindowOptions o;
            o.label = "main";
            ASSERT_TRUE(app.build_window(o));
            app.set_minimized("main", c.main_minimised);
            app.set_focused("main", false);
        }
        // Clearing after building keeps only the operations caused by the second launch.
        app.clear_records();
        // Arguments of the second launch never reach anything.
        app::on_second_instance(app, {"zano-desktop", "https://evil.example/", "/etc/passwd"}, "/tmp");
        if (c.main) {
            EXPECT_EQ(app.ops("main"), (std::vector<std::string>{"unminimize_window", "show_window", "focus_window"}));
            EXPECT_FALSE(app.window("main")->minimized);
            EXPECT_TRUE(app.window("main")->focused);
            EXPECT_TRUE(app.ops("settings").empty());
        } else if (c.settings) {
            EXPECT_EQ(app.ops("settings"),
                      (std::vector<std::string>{"unminimize_window", "show_window", "focus_window", "eval_in_webview"}));
            EXPECT_EQ(app.scripts("settings"),
                      std::vector<std::string>{"window.refreshDesktopState&&window.refreshDesktopState()"});
            EXPECT_TRUE(app.window("settings")->visible);
        } else {
            // With no window at all, the second launch records nothing.
            EXPECT_TRUE(app.records().empty());
        }
        // No process is started in any case, so the launch arguments were not acted on.
        EXPECT_TRUE(app.processes().empty());
        // No window is created: the count is the windows built above, that is 2, 1 or 0.
        EXPECT_EQ(app.list_windows().size(), size_t(c.main) + size_t(c.settings));
    }
}

TEST(Startup, SecondInstanceIgnoresFailingWindowRequests) {
    FakeApp app;
    platform::WindowOptions o;
    o.label = "main";
    ASSERT_TRUE(app.build_window(o));
    // Unminimize and show both fail, yet focus is still requested, so one failure does not end the
    // sequence.
    app.fail(Operation::UnminimizeWindow);
    app.fail(Operation::ShowWindow);
    app.clear_records();
    app::on_second_instance(app, {}, "");
    EXPECT_EQ(app.ops("main"), (std::vector<std::string>{"unminimize_window", "show_window", "focus_window"}));
}

// Pins the identity, the page policy and the updater settings from the embedded configuration. The
// facility settings hold only the updater entry, which has no endpoints and a 152-character public
// key.
TEST(Configuration, IdentityPolicyAndUpdater) {
    auto ctx = context();
    EXPECT_EQ(ctx->package.name, "ZANO Desktop");
    // The version as configured (tests/unit/version_test.cpp), read into its parts.
    const auto configured = platform::parse_semver(ZANO_CONFIGURED_APP_VERSION);
    ASSERT_TRUE(configured.has_value());
    EXPECT_EQ(ctx->package.version.major, configured->major);
    EXPECT_EQ(ctx->package.version.minor, configured->minor);
    EXPECT_EQ(ctx->package.version.patch, configured->patch);
    EXPECT_EQ(ctx->package.authors, "ZANO");
    EXPECT_EQ(ctx->package.description, "Application desktop ZANO");
    EXPECT_EQ(ctx->package.package_name, "zano-desktop");
    EXPECT_EQ(ctx->identifier, "org.zoni.desktop");
    EXPECT_EQ(ctx->content_security_policy,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'");
    ASSERT_TRUE(ctx->facility_settings);
    const auto& facility_settings = *ctx->facility_settings;
    EXPECT_TRUE(facility_settings["updater"]["endpoints"].empty());
    std::string key = facility_settings["updater"]["pubkey"];
    EXPECT_EQ(key.size(), 152u);
    EXPECT_EQ(facility_settings.size(), 1u);
}

TEST(Configuration, EmbeddedPagesArriveWithPolicyDigestsAndTypes) {
    auto ctx = context();
    std::vector<std::string> paths;
    for (const auto& f : ctx->assets.files) paths.emplace_back(f.path);
    // The embedded files come in this fixed order: the page, its style and scripts, then the
    // images.
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/styles.css", "/main.js", "/platform-toolbar.js",
                                               "/assets/zano-mark.png", "/assets/velmora.png", "/assets/app-icon.png"}));

    // The hashes are computed from the source tree, so the expected policy follows any edit to the
    // two scripts.
    const std::string main_hash = sha256_source(read_source("webui/main.js"));
    const std::string toolbar_hash = sha256_source(read_source("webui/platform-toolbar.js"));
    EXPECT_EQ(main_hash.size(), 53u);
    EXPECT_EQ(ctx->assets.global_script_hashes, (std::vector<std::string>{main_hash, toolbar_hash}));

    auto index = platform::serve_embedded_file(*ctx, "/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body, read_source("webui/index.html"));
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    // The page's policy is the base policy with the two script hashes appended to script-src,
    // main.js first.
    EXPECT_EQ(index->content_security_policy,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' " +
                  main_hash + " " + toolbar_hash);

    struct Case {
        const char* path;
        const char* type;
        const char* source;
    };
    for (auto c : {Case{"/main.js", "text/javascript; charset=utf-8", "webui/main.js"},
                   Case{"/styles.css", "text/css; charset=utf-8", "webui/styles.css"},
                   Case{"/assets/zano-mark.png", "image/png", "webui/assets/zano-mark.png"}}) {
        auto served = platform::serve_embedded_file(*ctx, c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->body, read_source(c.source));
        // Scripts, styles and images carry their content types but no policy of their own; only
        // the HTML page gets one.
        EXPECT_TRUE(served->content_security_policy.empty());
    }
    // Lookup is exact. There is no system file, no path without a leading slash, no case folding,
    // no trailing slash, no parent escape and no index for the root.
    for (auto missing : {"/.DS_Store", "index.html", "/INDEX.html", "/index.html/", "/../CMakeLists.txt", "/"})
        EXPECT_FALSE(platform::serve_embedded_file(*ctx, missing)) << missing;
}

TEST(Configuration, PermissionTableAdmitsOnlyTheLocalPageInSettings) {
    auto ctx = context();
    struct Case {
        const char* command;
        bool local;
        const char* window;
        bool admitted;
    };
    // Only the two core commands pass, and only from the local page in the window labelled exactly
    // settings. A remote page, another label, a near-miss label, plugin commands and desktop_state
    // are all refused.
    for (auto c : {Case{"core:window|inner_size", true, "settings", true},
                   Case{"core:app|version", true, "settings", true},
                   Case{"core:window|inner_size", false, "settings", false},
                   Case{"core:window|inner_size", true, "main", false},
                   Case{"core:window|inner_size", true, "popup-1", false},
                   Case{"core:window|inner_size", true, "settings2", false},
                   Case{"core:window|inner_size", true, "Settings", false},
                   Case{"core:window|inner_size", true, "settings ", false},
                   Case{"notification|notify", true, "settings", false},
                   Case{"updater|check", true, "settings", false},
                   Case{"desktop_state", true, "settings", false}}) {
        EXPECT_EQ(platform::permission_admits(ctx->permissions, c.command, c.local, c.window), c.admitted)
            << c.command << " " << c.local << " " << c.window;
    }
}

TEST(Configuration, GlobPatterns) {
    // The patterns are shell style: * matches any run including an empty one, ? matches one
    // character, brackets match a set and [! its complement. A plain name must match whole.
    EXPECT_TRUE(platform::glob_match("settings", "settings"));
    EXPECT_FALSE(platform::glob_match("settings", "settings-1"));
    EXPECT_TRUE(platform::glob_match("popup-*", "popup-12"));
    EXPECT_TRUE(platform::glob_match("w?n", "win"));
    EXPECT_TRUE(platform::glob_match("[a-c]x", "bx"));
    EXPECT_FALSE(platform::glob_match("[!a-c]x", "bx"));
    EXPECT_TRUE(platform::glob_match("*", ""));
}

TEST(Configuration, SemanticVersions) {
    // These are rejected: a missing patch, a leading zero in a core number, a prefix, an empty
    // pre-release, and a numeric pre-release identifier with a leading zero.
    EXPECT_FALSE(platform::parse_semver("0.4"));
    EXPECT_FALSE(platform::parse_semver("01.4.2"));
    EXPECT_FALSE(platform::parse_semver("v0.4.2"));
    EXPECT_FALSE(platform::parse_semver("0.4.2-"));
    EXPECT_FALSE(platform::parse_semver("0.4.2-01"));
}

TEST(Configuration, SemanticVersionOrderWithBuildMetadataLast) {
    using platform::BuildMetadata;
    // sign folds a comparison to -1, 0 or 1, because only the sign of compare_semver's result is
    // checked.
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    // Each version ranks strictly below the next one, build metadata breaking the ties last;
    // by precedence alone (metadata ignored) only the ones that differ in more than their
    // metadata, marked here by the same number, rank apart.
    struct Ranked {
        const char* version;
        int precedence;
    };
    const Ranked order[] = {
        {"0.4.0", 0},      {"0.4.1", 1},        {"0.4.2-alpha", 2},   {"0.4.2-alpha.1", 3}, {"0.4.2-alpha.beta", 4},
        {"0.4.2-beta", 5}, {"0.4.2-beta.2", 6}, {"0.4.2-beta.11", 7}, {"0.4.2-rc.1", 8},    {"0.4.2", 9},
        {"0.4.2+1", 9},    {"0.4.2+2", 9},      {"0.4.2+10", 9},      {"0.4.2+10.a", 9},    {"0.4.2+b", 9},
        {"0.4.3", 10},     {"0.4.10", 11},      {"0.10.0", 12},       {"1.0.0-0", 13},      {"1.0.0", 14}};
    // Only adjacent pairs are checked. With TieBreak each pair is strictly ordered both ways. For
    // example, 0.4.2 and 0.4.2+1 share precedence 9: the plain comparison gives 0, while TieBreak
    // puts 0.4.2 first.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        const Ranked &lower = order[i], &upper = order[i + 1];
        auto a = platform::parse_semver(lower.version), b = platform::parse_semver(upper.version);
        ASSERT_TRUE(a && b) << lower.version << " " << upper.version;
        EXPECT_LT(platform::compare_semver(*a, *b, BuildMetadata::TieBreak), 0)
            << lower.version << " < " << upper.version;
        EXPECT_GT(platform::compare_semver(*b, *a, BuildMetadata::TieBreak), 0)
            << upper.version << " > " << lower.version;
        // apart is 1 when the pair differs in more than metadata; the plain comparison must then
        // give -1 one way and 1 the other, and 0 both ways otherwise.
        const int apart = lower.precedence < upper.precedence ? 1 : 0;
        EXPECT_EQ(sign(platform::compare_semver(*a, *b)), -apart) << lower.version << " " << upper.version;
        EXPECT_EQ(sign(platform::compare_semver(*b, *a)), apart) << upper.version << " " << lower.version;
    }
    // Precedence alone still ignores the metadata; the tie-break only orders equal ones.
    EXPECT_EQ(platform::compare_semver(*platform::parse_semver("0.4.2+b1"), *platform::parse_semver("0.4.2")), 0);
    EXPECT_EQ(platform::compare_semver(*platform::parse_semver("0.4.2+b1"), *platform::parse_semver("0.4.2+b2")), 0);
    EXPECT_EQ(platform::compare_semver(*platform::parse_semver("0.4.2+b1"), *platform::parse_semver("0.4.2+b1"),
                                       BuildMetadata::TieBreak),
              0);
    // Under the tie-break, the metadata 1 ranks below 01, so equal numbers written differently
    // still get an order.
    EXPECT_LT(platform::compare_semver(*platform::parse_semver("0.4.2+1"), *platform::parse_semver("0.4.2+01"),
                                       BuildMetadata::TieBreak),
              0);
}

TEST(Bridge, RoutesFrameworkCommandsUnderThePermissionTable) {
    // The settings window shows the embedded page and main an external one, both sized 980 by 680.
    FakeApp app(context());
    for (auto label : {"settings", "main"}) {
        platform::WindowOptions o;
        o.label = label;
        o.page = std::string(label) == "settings" ? platform::PageAddress::embedded("index.html")
                                                  : platform::PageAddress::external("https://zano.example/");
        ASSERT_TRUE(app.build_window(o));
        app.set_inner_size(label, {980, 680});
    }
    auto size = app.invoke("settings", "core:window|inner_size");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ((*size)["width"], 980);

    // The external page may not call even the command that settings may call.
    EXPECT_FALSE(app.invoke("main", "core:window|inner_size"));
    // A plugin command is refused even from settings, and the refusal posts no notification.
    EXPECT_FALSE(app.invoke("settings", "notification|notify", {{"options", {{"title", "x"}}}}));
    EXPECT_TRUE(app.notifications().empty());

    // The same window showing a page that is not embedded is refused too.
    app.set_page_url("settings", "https://zano.example/");
    EXPECT_FALSE(app.invoke("settings", "core:window|inner_size"));
}

TEST(Bridge, UnknownCommandsAndMalformedMessagesAreRejectedWithText) {
    FakeApp app(context());
    platform::WindowOptions o;
    o.label = "settings";
    o.page = platform::PageAddress::embedded("index.html");
    ASSERT_TRUE(app.build_window(o));
    // The handler claims only echo by returning true; returning false for any other name leads to
    // the not-found text below.
    app.set_command_handler([](platform::App&, platform::CommandCall call) {
        if (call.name() != "echo") return false;
        auto text = call.string_arg("text");
        // A missing or non-string text is rejected with the exact message string_arg gives, which
        // names the argument, the command and the cause.
        if (!text) {
            call.reject(text.error());
            return true;
        }
        call.resolve(*text);
        return true;
    });
    // value() throws if the call was rejected, so an unexpected rejection fails the test through
    // an exception.
    EXPECT_EQ(app.invoke("settings", "echo", {{"text", "bonjour"}}).value(), "bonjour");
    EXPECT_EQ(app.invoke("settings", "nope").error(), "command nope not found");
    EXPECT_EQ(app.invoke("settings", "echo").error(),
              "invalid args `text` for command `echo`: command echo missing required key text");
    EXPECT_EQ(app.invoke("settings", "echo", {{"text", 3}}).error(),
              "invalid args `text` for command `echo`: invalid type: number, expected a string");
}
