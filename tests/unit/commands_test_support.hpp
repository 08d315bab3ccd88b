// Shared pieces of the command tests: the test double with the settings state and the local
// settings window, real settings files in a temporary directory, and local HTTPS servers that
// answer the discovery request.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "commands/commands.hpp"
#include "platform/testing/fake_app.hpp"
#include "probe/probe.hpp"
#include "settings/settings.hpp"
#include "support/clocks.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/server_settings.hpp"
#include "support/temp_dir.hpp"

namespace zano::commands::testing {

using platform::Json;
using platform::Result;
using settings::ServerProfile;
using settings::Settings;
using test_support::server;
using test_support::ServerSettings;
using zano::testing::Operation;

inline const std::string kLocalOnly = "Commande réservée aux réglages locaux.";
inline const std::string kWindowUnavailable = "Fenêtre locale indisponible.";
inline const std::string kNoServer = "Aucun serveur n’est encore configuré.";
inline const std::string kUnknownServer = "Serveur inconnu sur ce poste.";
inline const std::string kEmptyAddress = "Indiquez l’adresse Web de votre institution.";
inline const std::string kInvalidAddress = "Adresse de serveur invalide.";
inline const std::string kNotPlainHttps = "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment.";
inline const std::string kDirectoryUnavailable = "Répertoire de configuration indisponible.";
inline const std::string kNotWritable = "Configuration non enregistrable.";
inline const std::string kBackendDown =
    "Le Web ZANO répond, mais son service de données (Backend) est indisponible. Réessayez plus tard ou "
    "travaillez hors connexion.";

inline const std::string kDiscovery = R"({"service":"zano-web","reachable":true,"backend_reachable":true})";
inline const std::string kBackendDownDiscovery = R"({"service":"zano-web","reachable":true,"backend_reachable":false})";

// How a settings directory can refuse a write, even to root.
enum class WriteFailure {
    DirectoryIsAFile,  // a regular file stands where the directory should be created
    TempIsADirectory,  // "desktop-settings.json.tmp" is a directory, so it cannot be opened
};

// The application as the commands see it: the settings state (config directory not yet
// created), the dispatcher installed, and the local settings window showing the embedded page.
class CommandsHarness {
public:
    explicit CommandsHarness(Settings initial = {})
        : config_dir_(dir_.path() / "config"),
          state_(std::make_shared<settings::AppState>(config_dir_, std::move(initial))) {
        app_.manage_state(state_);
        app_.set_command_handler(
            [](platform::App& app, platform::CommandCall call) { return dispatch_command(app, std::move(call)); });
        platform::WindowOptions settings_window;
        settings_window.label = "settings";
        settings_window.page = platform::PageAddress::embedded("index.html");
        (void)app_.build_window(std::move(settings_window));
    }

    zano::testing::FakeApp& app() { return app_; }
    settings::AppState& state() { return *state_; }
    const std::filesystem::path& config_dir() const { return config_dir_; }
    std::filesystem::path settings_file() const { return config_dir_ / "desktop-settings.json"; }

    // A page call from the local settings page (or another window), waiting for its answer.
    Result<Json> call(const std::string& command, Json args = Json::object(), const std::string& window = "settings") {
        return app_.invoke(window, command, std::move(args));
    }

    // Opens a window of the given label showing `url`.
    void open_window(const std::string& label, const std::string& url) {
        platform::WindowOptions options;
        options.label = label;
        options.page = platform::PageAddress::external(url);
        (void)app_.build_window(std::move(options));
    }

    // The commands' probes from now on read their latency on `clock` (the real probe still
    // asks the server); the clock must outlive the harness.
    void time_probes_with(const test_support::ManualClock& clock) {
        app_.manage_state(std::make_shared<probe::Prober>(probe::Prober{.clock = clock.reader()}));
    }

    Settings memory() {
        return settings::settings_snapshot(*state_);
    }

    // The settings file decoded, or nullopt when there is none (or it does not decode).
    std::optional<Settings> file() const {
        std::ifstream in(settings_file(), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream content;
        content << in.rdbuf();
        auto decoded = settings::deserialize_settings(content.str());
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    bool file_exists() const { return std::filesystem::exists(settings_file()); }

    void break_writes(WriteFailure failure) {
        std::filesystem::remove_all(config_dir_);
        if (failure == WriteFailure::DirectoryIsAFile) {
            std::ofstream(config_dir_) << "not a directory";
        } else {
            std::filesystem::create_directories(config_dir_ / "desktop-settings.json.tmp");
        }
    }

private:
    test_support::TempDir dir_;
    std::filesystem::path config_dir_;
    std::shared_ptr<settings::AppState> state_;
    zano::testing::FakeApp app_;
};

// One leaf certificate for every local server: issuing is the slow part of starting one.
inline const test_support::CertifiedKey& local_identity() {
    static const test_support::CertifiedKey identity = test_support::TestAuthority::fixed().issue();
    return identity;
}

// A local HTTPS server that answers every discovery request with `status` and `body`.
inline std::unique_ptr<test_support::HttpsTestServer> start_server(std::string body = kDiscovery, int status = 200) {
    return test_support::HttpsTestServer::start(local_identity(), test_support::respond(status, std::move(body)));
}

}  // namespace zano::commands::testing
