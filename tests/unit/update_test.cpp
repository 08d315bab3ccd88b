// The update check, the pending update, the banner and the installation, on the test double
// of the layer and its updater facility.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "commands/commands.hpp"
#include "config/config.hpp"
#include "menu/menu.hpp"
#include "platform/testing/fake_app.hpp"
#include "platform/updater/system_updater.hpp"
#include "settings/settings.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/server_settings.hpp"
#include "support/temp_dir.hpp"
#include "update/pending.hpp"
#include "update/update.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace platform = zano::platform;
namespace update = zano::update;
using update::CheckMode;
using zano::testing::FakeApp;
using zano::testing::Operation;

// This text is shown only when no https server is active, and only to a check the user asked for;
// a silent check keeps it to itself.
const std::string kNoServer =
    "Aucun serveur de mises à jour n'est connu de cette application. Connectez-vous à un serveur ZANO en https "
    "(menu de l'application), puis recommencez.";
// This is the last line of the update banner when the copy can replace itself. The other install
// methods swap in their own sentence.
const std::string kKeep = "Vos espaces hors connexion, vos envois en attente et vos réglages sont conservés.";
// The target, arch and current_version placeholders keep their doubled braces percent-encoded.
// Against a real server the request arrives with them filled, as linux/x86_64/0.4.2 in the HTTPS
// test below.
const std::string kEndpointTail = "/api/v1/apps/updates/desktop/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/";

// The signature is derived from the version, so the install test can check that the verifier
// received "signature-of-0.5.0". The fixed current version 0.4.2 is the one every banner text
// quotes.
platform::Update release(std::string version, std::optional<std::string> notes = std::nullopt) {
    platform::Update found;
    found.version = std::move(version);
    found.current_version = "0.4.2";
    found.notes = std::move(notes);
    found.download_url = "https://zano.example/p.tar.gz";
    found.signature = "signature-of-" + found.version;
    return found;
}

// This builds the exact script the update code is expected to inject, so the tests compare whole
// scripts rather than fragments.
std::string banner(const std::string& title, const std::string& text, std::optional<std::string> accept = std::nullopt) {
    return update::update_banner_script({title, text, std::move(accept)});
}

// The application as the update sees it: the settings state with an active server, the
// pending slot, the local page's commands, and two windows (the local settings window on the
// embedded page and the main platform window, which has the focus).
class UpdateHarness {
public:
    // An empty active address registers no server at all, which gives the "no server" outcome.
    explicit UpdateHarness(std::string active = "https://zano.example/")
        : app_(std::shared_ptr<const platform::AppContext>(*zano::config::build_app_context({}))) {
        zano::test_support::ServerSettings settings;
        if (!active.empty()) settings.server(active, "zano.example").active(active);
        app_.manage_state(std::make_shared<zano::settings::AppState>("/nonexistent", settings));
        // The same Pending object is handed to the app as state, so pending() reads the slot the
        // update code fills and empties.
        app_.manage_state(pending_);
        // Commands go through the real dispatcher, so invoking check_update from the settings page
        // runs the program's own command.
        app_.set_command_handler([](platform::App& app, platform::CommandCall call) {
            return zano::commands::dispatch_command(app, std::move(call));
        });
        for (const char* label : {"settings", "main"}) {
            platform::WindowOptions options;
            options.label = label;
            options.page = label == std::string("settings") ? platform::PageAddress::embedded("index.html")
                                                            : platform::PageAddress::external("https://zano.example/");
            (void)app_.build_window(std::move(options));
        }
        // Main holds the focus, so banners land in main by default and never in the settings
        // window.
        app_.set_focused("main", true);
    }

    FakeApp& app() { return app_; }
    zano::testing::FakeUpdater& facility() { return app_.fake_updater(); }
    update::Pending& pending() { return *pending_; }
    // Every banner shown, in whichever window.
    std::vector<std::string> banners() {
        std::vector<std::string> all;
        for (const auto& label : app_.list_windows())
            for (const auto& script : app_.scripts(label)) all.push_back(script);
        return all;
    }

private:
    // Declared before app_, this member is constructed first and is ready when the constructor
    // body registers it.
    std::shared_ptr<update::Pending> pending_ = std::make_shared<update::Pending>();
    FakeApp app_;
};

TEST(UpdateCheck, TheEndpointIsBuiltOnTheServersOrigin) {
    struct Case {
        const char* base;
        std::optional<std::string> endpoint;
    };
    const Case cases[] = {
        {"https://zano.example/", "https://zano.example" + kEndpointTail},
        {"https://zano.example:443/", "https://zano.example" + kEndpointTail},
        {"https://zano.example:8443/", "https://zano.example:8443" + kEndpointTail},
        {"https://zano.example:8443/ecole/app/?q=1#f", "https://zano.example:8443" + kEndpointTail},
        {"https://[::1]:9000/", "https://[::1]:9000" + kEndpointTail},
        {"HTTPS://ZANO.example", "https://zano.example" + kEndpointTail},
        {"http://zano.example/", std::nullopt},
        {"ftp://zano.example/", std::nullopt},
        {"zano.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update::update_endpoint(c.base), c.endpoint) << c.base;
}

TEST(UpdateCheck, TheActiveServerIsAskedWithTheRequestTimeOut) {
    UpdateHarness h("https://zano.example:8443/");
    // With the fake facility, one silent check builds exactly one updater: the endpoint on port
    // 8443, a 25-second timeout and no extra headers.
    update::run_update_check(h.app(), CheckMode::Silent);
    const auto built = h.facility().built();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].endpoints, std::vector<std::string>{"https://zano.example:8443" + kEndpointTail});
    EXPECT_EQ(built[0].timeout, 25s);
    EXPECT_TRUE(built[0].headers.empty());
}

// Each outcome runs in both modes. A found update shows the update banner either way. Every other
// outcome shows its text only when interactive, and the pending slot is filled only for an update.
TEST(UpdateCheck, EveryOutcomeIsToldAsWrittenAndASilentCheckSpeaksOnlyOfAnUpdate) {
    using CheckResult = zano::testing::FakeUpdater::CheckResult;
    struct Case {
        const char* why;
        std::string active;
        std::optional<std::string> build_error;
        CheckResult check;
        std::string interactive_text;  // empty: the update banner
    };
    const Case cases[] = {
        {"no server", "", std::nullopt, std::optional<platform::Update>{}, kNoServer},
        {"the updater cannot be built", "https://zano.example/", "bad endpoint", std::optional<platform::Update>{},
         "La recherche de mise à jour n'a pas pu démarrer : bad endpoint"},
        {"the check fails", "https://zano.example/", std::nullopt, std::unexpected(std::string("Timeout was reached")),
         "Le serveur des mises à jour ne répond pas : Timeout was reached"},
        {"no newer release", "https://zano.example/", std::nullopt, std::optional<platform::Update>{},
         "ZANO Desktop est à jour."},
        {"an update", "https://zano.example/", std::nullopt, std::optional<platform::Update>(release("0.5.0", "Corrections")),
         ""},
    };
    const std::string update_banner = banner("Mise à jour de ZANO Desktop",
                                             "Version 0.5.0 disponible (vous utilisez la 0.4.2).\nCorrections\n" + kKeep,
                                             "Mettre à jour");
    for (const auto& c : cases) {
        for (auto mode : {CheckMode::Silent, CheckMode::Interactive}) {
            SCOPED_TRACE(std::string(c.why) + (mode == CheckMode::Silent ? ", silent" : ", interactive"));
            UpdateHarness h(c.active);
            // The lambdas capture the case by reference; they run inside run_update_check, before
            // the case goes out of scope.
            if (c.build_error) h.facility().on_build = [&](const auto&) -> std::expected<void, std::string> {
                return std::unexpected(*c.build_error);
            };
            h.facility().on_check = [&] { return c.check; };
            update::run_update_check(h.app(), mode);

            // Silent mode with no update expects no script at all, hence the empty vector.
            std::vector<std::string> expected;
            if (c.interactive_text.empty()) expected = {update_banner};
            else if (mode == CheckMode::Interactive) expected = {banner("ZANO Desktop", c.interactive_text)};
            EXPECT_EQ(h.app().scripts("main"), expected);
            // The settings window never gets a banner here, because main holds the focus.
            EXPECT_TRUE(h.app().scripts("settings").empty());
            EXPECT_EQ(h.pending().update.has_value(), c.interactive_text.empty());
        }
    }
}

// Notes are trimmed before use, and blank or absent notes add no line. For example, "  Une ligne
// \n" becomes "Une ligne\n" between the version line and the closing sentence, while "   \n\t "
// adds nothing.
TEST(UpdateCheck, ReleaseNotesAreTrimmedAndBlankNotesLeaveNoEmptyLine) {
    struct Case {
        std::optional<std::string> notes;
        std::string middle;
    };
    const Case cases[] = {
        {std::nullopt, ""}, {"   \n\t ", ""}, {"  Une ligne \n", "Une ligne\n"}, {"a\nb", "a\nb\n"},
    };
    for (const auto& c : cases) {
        UpdateHarness h;
        h.facility().on_check = [&] { return std::optional<platform::Update>(release("0.5.0", c.notes)); };
        update::run_update_check(h.app(), CheckMode::Silent);
        const std::string text = "Version 0.5.0 disponible (vous utilisez la 0.4.2).\n" + c.middle + kKeep;
        EXPECT_EQ(h.app().scripts("main"), std::vector<std::string>{banner("Mise à jour de ZANO Desktop", text, "Mettre à jour")})
            << c.middle;
    }
}

// This banner is shown once, when the installation starts, before any download.
const std::string kInstalling = "Téléchargement et vérification en cours… L'application redémarrera toute seule.";
// The error text is put in the middle of the banner, and the closing line says the running copy
// stays in place.
std::string failure(const std::string& error) {
    return banner("ZANO Desktop",
                  "La mise à jour n'a pas pu être installée : " + error + "\nL'application actuelle reste en place.");
}

// This is the sentence for a copy installed by the system's package.
const std::string kByPackageManager =
    "Cette copie a été installée par le paquet Debian : installez la nouvelle version avec le gestionnaire de paquets "
    "du système.";
// This is the sentence for a copy that can only be updated from a new archive.
const std::string kByNewArchive =
    "Cette copie ne peut pas se mettre à jour elle-même : installez la nouvelle version à partir de son archive.";

// The install method chooses the banner's last line and its button. Only Replace gets the accept
// button and a pending update. The other methods get their own sentence, a null accept and an
// empty slot, so even a direct call to the install route downloads nothing.
TEST(UpdateCheck, ACopyThatCannotReplaceItselfIsToldHowItIsUpdatedWithNoButtonAndNothingPending) {
    struct Case {
        platform::UpdateMethod method;
        std::string last_line;
        std::optional<std::string> accept;
    };
    const Case cases[] = {
        {platform::UpdateMethod::Replace, kKeep, "Mettre à jour"},
        {platform::UpdateMethod::SystemPackage, kByPackageManager, std::nullopt},
        {platform::UpdateMethod::NewArchive, kByNewArchive, std::nullopt},
    };
    for (const auto& c : cases) {
        for (auto mode : {CheckMode::Silent, CheckMode::Interactive}) {
            SCOPED_TRACE(c.last_line + (mode == CheckMode::Silent ? ", silent" : ", interactive"));
            UpdateHarness h;
            h.facility().method = c.method;
            h.facility().on_check = [] { return std::optional<platform::Update>(release("0.5.0", " Corrections \n")); };
            update::run_update_check(h.app(), mode);
            EXPECT_EQ(
                h.app().scripts("main"),
                std::vector<std::string>{banner(
                    "Mise à jour de ZANO Desktop",
                    "Version 0.5.0 disponible (vous utilisez la 0.4.2).\nCorrections\n" + c.last_line, c.accept)});
            EXPECT_EQ(h.pending().update.has_value(), c.accept.has_value());

            // The install route, reached all the same (an older banner, a page that navigates
            // there): nothing to download.
            update::install_pending_update(h.app());
            const auto ops = h.facility().ops();
            // Counting download_update shows whether the install route got as far as fetching the
            // package.
            EXPECT_EQ(std::count(ops.begin(), ops.end(), "download_update"), c.accept ? 1 : 0);
        }
    }
}

// The method is read again at install time. A copy that lost the ability to replace itself after
// the check stops there: no download, the failure banner with its sentence, an emptied slot and no
// restart.
TEST(UpdateInstall, ACopyThatCannotReplaceItselfAnyMoreStopsBeforeTheDownload) {
    for (auto [method, sentence] : {std::pair{platform::UpdateMethod::SystemPackage, kByPackageManager},
                                    std::pair{platform::UpdateMethod::NewArchive, kByNewArchive}}) {
        SCOPED_TRACE(sentence);
        UpdateHarness h;
        // Found while the folder could be written; it no longer can when the user accepts.
        h.facility().on_check = [] { return std::optional<platform::Update>(release("0.5.0")); };
        update::run_update_check(h.app(), CheckMode::Silent);
        ASSERT_TRUE(h.pending().update.has_value());
        h.facility().method = method;
        update::install_pending_update(h.app());

        // The two update_method reads are the check's and the install's own. Nothing is downloaded
        // after the second.
        EXPECT_EQ(h.facility().ops(),
                  (std::vector<std::string>{"build_updater", "check_for_update", "update_method", "update_method"}));
        EXPECT_EQ(h.app().scripts("main").back(), failure(sentence));
        EXPECT_FALSE(h.pending().update.has_value());
        const auto ops = h.app().ops();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "restart_app"), 0);
    }
}

// A newer check overwrites the pending update. A failed check or an "up to date" answer leaves
// what an earlier check found.
TEST(UpdateCheck, ALaterCheckReplacesThePendingUpdateAndAFailedOneKeepsIt) {
    UpdateHarness h;
    h.facility().on_check = [] { return std::optional<platform::Update>(release("0.5.0")); };
    update::run_update_check(h.app(), CheckMode::Silent);
    h.facility().on_check = [] { return std::optional<platform::Update>(release("0.6.0")); };
    update::run_update_check(h.app(), CheckMode::Interactive);
    ASSERT_TRUE(h.pending().update.has_value());
    EXPECT_EQ(h.pending().update->version, "0.6.0");

    // Neither a failure nor "up to date" drops what an earlier check found.
    h.facility().on_check = [] { return std::unexpected(std::string("down")); };
    update::run_update_check(h.app(), CheckMode::Interactive);
    h.facility().on_check = [] { return std::optional<platform::Update>{}; };
    update::run_update_check(h.app(), CheckMode::Interactive);
    ASSERT_TRUE(h.pending().update.has_value());
    EXPECT_EQ(h.pending().update->version, "0.6.0");

    // The banner of the first check installs what the last one found.
    update::install_pending_update(h.app());
    // The last three facility calls are download, verify and install. At size minus three sits the
    // download, whose detail shows that 0.6.0, not 0.5.0, was fetched.
    EXPECT_EQ(h.facility().calls().at(h.facility().calls().size() - 3).detail, "0.6.0");
}

// The delayed check sleeps 8000 ms before its work and spawns exactly one task. It runs silently,
// so with no server it shows no banner.
TEST(UpdateCheck, TheDelayedCheckWaitsEightSecondsThenChecksSilently) {
    UpdateHarness h("");
    // Clearing the records drops the harness setup, so records[0] is the delayed check's own first
    // step.
    h.app().clear_records();
    update::delayed_update_check(h.app());
    h.app().wait_for_tasks();
    const auto records = h.app().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].op, "sleep_for");
    EXPECT_EQ(records[0].detail, "8000");
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.op == "spawn_task"; }), 1);
    EXPECT_TRUE(h.banners().empty()) << "a silent check says nothing of a missing server";

    // The interactive start runs the same check as a task of its own.
    update::start_update_check(h.app(), CheckMode::Interactive);
    h.app().wait_for_tasks();
    EXPECT_EQ(h.banners(), std::vector<std::string>{banner("ZANO Desktop", kNoServer)});
}

// The real facility against a real HTTPS update server on 127.0.0.1 that offers 0.5.0 and
// serves its package: only a copy that can replace itself ever asks for the package.
TEST(UpdateCheck, OverHttpsACopyThatCannotReplaceItselfNeverRequestsThePackage) {
    namespace fs = std::filesystem;
    namespace testing_files = zano::updater_testing;
    // Proxy settings are cleared from the environment, so the updater reaches the local server
    // directly.
    zano::test_support::ScopedEnv env;
    env.clear_proxies();
    // This is the endpoint tail with its placeholders filled from the settings below: linux,
    // x86_64 and running version 0.4.2.
    const std::string release_path = "/api/v1/apps/updates/desktop/linux/x86_64/0.4.2/";
    std::string origin;
    // The release path answers a JSON offer of 0.5.0 whose package URL lies on this same server.
    // Any other target gets the package bytes.
    auto server = zano::test_support::HttpsTestServer::start(
        zano::test_support::TestAuthority::fixed().issue(),
        [&](const zano::test_support::ReceivedRequest& request, zano::test_support::ServerConnection& connection) {
            if (request.target == release_path)
                connection.send(zano::test_support::http_response(
                    200,
                    R"({"version":"0.5.0","notes":"Notes","url":")" + origin + R"(package.tar.gz","signature":"c2ln"})",
                    "application/json"));
            else
                connection.send(zano::test_support::http_response(200, "PACKAGE", "application/octet-stream"));
        });
    // The handler captured origin by reference, so it can be set here, after start, once the
    // server's address is known.
    origin = server->address();

    zano::test_support::TempDir root;
    const fs::path installed = root.path() / "installed";
    // Two copies of the 0.4.2 release files are laid out, and the second is then made unwritable.
    testing_files::install_release_files(installed, "0.4.2");
    const fs::path locked = root.path() / "locked";
    testing_files::install_release_files(locked, "0.4.2");
    testing_files::UnwritableFolder unwritable(locked);
    const fs::path build_tree = root.path() / "build";
    // The build tree holds only a stub script named like the program, with no release files.
    testing_files::write_file(build_tree / "zano-desktop", "#!/bin/sh\n");

    struct Case {
        const char* why;
        fs::path app_dir;
        bool asks_for_the_package;
    };
    // Of these folders, only the archive-installed, writable one is expected to fetch the package.
    const Case cases[] = {
        {"a folder installed from the release archive", installed, true},
        {"a build tree", build_tree, false},
        {"the Debian package under /usr", "/usr", false},
        {"an unknown folder", "", false},
        {"a folder this user cannot write", locked, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // If the file system still allows writes to the locked folder, that row cannot show
        // anything and is skipped with a note.
        if (c.app_dir == locked && !unwritable.locked()) {
            // The other rows still run; PackageTest.AFolderTheUserCannotWriteIsLeftAlone skips too.
            std::fprintf(stderr, "note: this file system cannot refuse a write to %s; case not run\n", locked.c_str());
            continue;
        }
        UpdateHarness h(origin);
        zano::platform::updater::SystemUpdaterSettings settings;
        settings.running_version = "0.4.2";
        settings.target = "linux";
        settings.arch = "x86_64";
        settings.user_agent = "ZANO-Desktop/0.4.0";
        settings.app_dir = c.app_dir;
        h.app().set_updater(std::make_shared<zano::platform::updater::SystemUpdater>(settings));
        // One server serves every case, so only the requests made after this count are compared.
        const auto before = server->requests().size();

        update::run_update_check(h.app(), CheckMode::Silent);
        const auto scripts = h.app().scripts("main");
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_NE(scripts[0].find(R"("title":"Mise à jour de ZANO Desktop")"), std::string::npos) << scripts[0];
        // A null accept, meaning no button, must appear exactly when the copy cannot fetch the
        // package.
        EXPECT_EQ(scripts[0].find(R"("accept":null)") == std::string::npos, c.asks_for_the_package) << scripts[0];
        // What the banner's button, or a page that goes to the install route anyway, starts.
        update::install_pending_update(h.app());

        const auto requests = server->requests();
        std::vector<std::string> targets;
        for (auto i = before; i < requests.size(); ++i) targets.push_back(requests[i].target);
        std::vector<std::string> expected = {release_path};
        if (c.asks_for_the_package) expected.push_back("/package.tar.gz");
        // Every case asks for the release exactly once. Only a copy that can replace itself adds
        // the package request.
        EXPECT_EQ(targets, expected);
    }
}

// The checks the user asks for, the menu item and the local page's command, against real
// update servers on 127.0.0.1 through the program's own updater: each tells its outcome, even
// the ones a silent check keeps to itself.
TEST(UpdateCheck, TheMenuItemAndTheCommandTellEveryOutcomeOfARealServer) {
    using zano::test_support::HttpsTestServer;
    using zano::test_support::respond;
    // There are two user-triggered entry points: the menu item and the settings page's command.
    struct Trigger {
        const char* name;
        void (*run)(FakeApp&);
    };
    const Trigger triggers[] = {
        {"the menu item", [](FakeApp& app) { zano::menu::on_menu_event(app, "update"); }},
        {"the local page's command",
         [](FakeApp& app) {
             // The command answers null at once; its outcome arrives as a banner.
             auto answer = app.invoke("settings", "check_update");
             ASSERT_TRUE(answer.has_value()) << answer.error();
             EXPECT_TRUE(answer->is_null());
         }},
    };
    struct Case {
        const char* why;
        std::optional<std::pair<int, std::string>> server;  // the endpoint's status and body; none: no server
        std::string text;
    };
    const Case cases[] = {
        {"no server", std::nullopt, kNoServer},
        {"no newer release", std::pair{204, std::string()}, "ZANO Desktop est à jour."},
        {"a release no newer than this one",
         std::pair{200, R"({"version":")" + std::string(zano::config::kAppVersion) +
                            R"(","url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"})"},
         "ZANO Desktop est à jour."},
        {"the service fails", std::pair{500, std::string("{}")},
         "Le serveur des mises à jour ne répond pas : Update check failed with status: 500 Internal Server Error"},
    };
    zano::test_support::ScopedEnv env;
    env.clear_proxies();
    for (const auto& trigger : triggers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(trigger.name) + ", " + c.why);
            std::unique_ptr<HttpsTestServer> server;
            if (c.server)
                server = HttpsTestServer::start(zano::test_support::TestAuthority::fixed().issue(),
                                                respond(c.server->first, c.server->second));
            // With no server started, the empty address leaves no active server.
            UpdateHarness h(server ? server->address() : "");
            zano::platform::updater::SystemUpdaterSettings updater;
            updater.running_version = zano::config::kAppVersion;
            updater.target = "linux";
            updater.arch = "x86_64";
            updater.user_agent = zano::config::kUserAgent;
            h.app().set_updater(std::make_shared<zano::platform::updater::SystemUpdater>(updater));

            trigger.run(h.app());
            // The checks these triggers start run as tasks, so the tasks must finish before the
            // banners are read.
            h.app().wait_for_tasks();
            EXPECT_EQ(h.banners(), std::vector<std::string>{banner("ZANO Desktop", c.text)});
            if (server) {
                // Exactly one request shows the active server's update service was asked, and only
                // once.
                EXPECT_EQ(server->requests().size(), 1u) << "the active server's update service was asked";
            }
        }
    }
}

// ---- the banner ------------------------------------------------------------------------------

TEST(UpdateBanner, ThePayloadIsCompactJsonWithSortedKeysAndPlainText) {
    // The payload is compact JSON with its keys in sorted order (accept, route, text, title) and a
    // fixed install route. Only the quote, backslash and newline are escaped; "<" and "é" are
    // written as themselves.
    EXPECT_EQ(update::update_banner_json({"Mise à jour", "a\n<b>\"q\" \\ é", "Mettre à jour"}),
              R"({"accept":"Mettre à jour","route":"/__zano_update__/install","text":"a\n<b>\"q\" \\ é","title":"Mise à jour"})");
    // With no button, accept is written as JSON null rather than left out.
    EXPECT_EQ(update::update_banner_json({"T", "x", std::nullopt}),
              R"({"accept":null,"route":"/__zano_update__/install","text":"x","title":"T"})");
    const std::string script = update::update_banner_script({"T", "x", std::nullopt});
    // The script is a function called immediately, with the JSON payload as its argument.
    EXPECT_TRUE(script.starts_with("(function(d){"));
    EXPECT_TRUE(script.ends_with(R"(})({"accept":null,"route":"/__zano_update__/install","text":"x","title":"T"});)"));
    // Texts go in as text, never as markup.
    EXPECT_NE(script.find("t.textContent=d.title"), std::string::npos);
    EXPECT_NE(script.find("x.textContent=d.text"), std::string::npos);
    EXPECT_EQ(script.find("innerHTML"), std::string::npos);
}

TEST(UpdateBanner, GoesToTheFocusedElseAVisibleWindowElseNowhere) {
    struct Case {
        const char* why;
        // Each pair means focused, then visible.
        std::vector<std::pair<std::string, std::pair<bool, bool>>> windows;  // label → focused, visible
        bool focus_query_fails;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"the focused one, even when another is the main window",
         {{"main", {false, true}}, {"settings", {true, true}}, {"window-1", {false, true}}}, false, "settings"},
        {"a visible one when none has the focus", {{"main", {false, false}}, {"settings", {false, true}}}, false, "settings"},
        {"a failed focus query counts as no", {{"main", {true, false}}, {"settings", {false, true}}}, true, "settings"},
        {"no banner when every window is hidden", {{"main", {false, false}}, {"settings", {false, false}}}, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        FakeApp app;
        for (const auto& [label, state] : c.windows) {
            platform::WindowOptions options;
            options.label = label;
            (void)app.build_window(std::move(options));
            app.set_focused(label, state.first);
            app.set_visible(label, state.second);
        }
        // Here main is focused but hidden, and its focus query fails. Main therefore counts as
        // unfocused, and the visible settings window gets the banner.
        if (c.focus_query_fails) app.fail(Operation::IsWindowFocused);
        update::show_update_banner(app, "T", "x", std::nullopt);
        // Every window is checked, so a banner sent to two windows, or to the wrong one, fails.
        for (const auto& [label, state] : c.windows)
            EXPECT_EQ(app.scripts(label).size(), c.target == label ? 1u : 0u) << c.why << ": " << label;
    }
}

// ---- the installation ------------------------------------------------------------------------

TEST(UpdateInstall, EachStepThatFailsStopsTheNextAndIsTold) {
    // The steps run in order: method, download, verify, install. The first failure stops the rest
    // and is shown after the "installing" banner.
    struct Case {
        const char* why;
        std::optional<std::string> download_error, verify_error, install_error;
        std::vector<std::string> ops;
    };
    const std::vector<std::string> all = {"update_method", "download_update", "verify_update_signature",
                                          "install_update"};
    const Case cases[] = {
        {"the download fails",
         "Download request failed with status: 404 Not Found",
         {},
         {},
         {"update_method", "download_update"}},
        {"the signature is not the key's",
         {},
         "The update package does not match its signature",
         {},
         {"update_method", "download_update", "verify_update_signature"}},
        {"the installation fails", {}, {}, "Le paquet de mise à jour n'a pas de programme bin/zano-desktop", all},
        {"every step succeeds", {}, {}, {}, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        UpdateHarness h;
        h.pending().put(release("0.5.0"));
        std::string verified_package, verified_signature, verified_key;
        // The download yields "BYTES", and the verifier records what it was given, so the test can
        // check what flowed between steps.
        h.facility().on_download = [&](const platform::Update&) -> std::expected<std::string, std::string> {
            if (c.download_error) return std::unexpected(*c.download_error);
            return std::string("BYTES");
        };
        h.facility().on_verify = [&](std::string_view package, std::string_view signature,
                                     std::string_view key) -> std::expected<void, std::string> {
            verified_package = package, verified_signature = signature, verified_key = key;
            if (c.verify_error) return std::unexpected(*c.verify_error);
            return {};
        };
        h.facility().on_install = [&](const platform::Update&, std::string_view) -> std::expected<void, std::string> {
            if (c.install_error) return std::unexpected(*c.install_error);
            return {};
        };
        update::install_pending_update(h.app());

        EXPECT_EQ(h.facility().ops(), c.ops);
        // The slot is emptied whatever happens: a failure does not put the update back.
        EXPECT_FALSE(h.pending().update.has_value()) << "the update is not put back";
        // The reported error is the first step's failure, in step order.
        const auto error = c.download_error ? c.download_error : c.verify_error ? c.verify_error : c.install_error;
        std::vector<std::string> expected = {banner("Mise à jour de ZANO Desktop", kInstalling)};
        if (error) expected.push_back(failure(*error));
        EXPECT_EQ(h.app().scripts("main"), expected);
        // The restart is the main loop's: asked for, it waits there until the loop turns.
        const auto before = h.app().ops();
        EXPECT_EQ(std::count(before.begin(), before.end(), "restart_app"), 0);
        // The restart waits in the main queue and happens only when the queue runs, and only after
        // full success.
        h.app().run_main_queue();
        const auto ops = h.app().ops();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "restart_app"), error ? 0 : 1);
        // Three or more ops means verification ran. It must have been given the downloaded bytes,
        // the release's signature and the configured public key.
        if (c.ops.size() >= 3) {
            EXPECT_EQ(verified_package, "BYTES");
            EXPECT_EQ(verified_signature, "signature-of-0.5.0");
            EXPECT_EQ(verified_key, zano::config::updater_public_key());
        }
    }
}

// The first task takes the pending update and the second finds the slot empty. So there is one run
// of the four steps and one "installing" banner.
TEST(UpdateInstall, AnEmptySlotDoesNothingSoASecondAcceptIsIgnored) {
    UpdateHarness h;
    h.pending().put(release("0.5.0"));
    // Two accepts in quick succession: two tasks, one installation.
    update::start_update_install(h.app());
    update::start_update_install(h.app());
    h.app().wait_for_tasks();
    EXPECT_EQ(h.facility().ops(), (std::vector<std::string>{"update_method", "download_update",
                                                            "verify_update_signature", "install_update"}));
    EXPECT_EQ(h.app().scripts("main").size(), 1u);

    // The installation goes on without a window for its banners.
    h.app().set_visible("main", false);
    h.app().set_visible("settings", false);
    h.app().set_focused("main", false);
    h.pending().put(release("0.6.0"));
    update::install_pending_update(h.app());
    // Eight ops are two full runs of the four steps. The second run added no script, because no
    // window could show it.
    EXPECT_EQ(h.facility().ops().size(), 8u);
    EXPECT_EQ(h.app().scripts("main").size(), 1u);
}

}  // namespace
