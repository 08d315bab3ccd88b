// Shared pieces of the platform window shell's tests: a test double with the real embedded
// page table, the local settings window, and the application state over a real temporary
// configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/embedded.hpp"
#include "platform/testing/fake_app.hpp"
#include "settings/settings.hpp"
#include "settings_test_support.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"
#include "support/server_settings.hpp"
#include "support/temp_dir.hpp"

namespace zano::shell::testing {

using zano::testing::FakeApp;
using zano::testing::Operation;

inline constexpr const char* kServer = "https://zano.example/";
inline constexpr const char* kOtherServer = "https://other.example:8443/";
inline constexpr const char* kMarkers = "zano_desktop=1&zano_client=desktop&zano_desktop_version=0.4.0";
inline constexpr const char* kOtherServerOpen =
    "La plateforme d’un autre serveur est ouverte. Fermez-la après avoir enregistré votre travail, puis réessayez.";

// A window of an external page, as a test lays it down beside the ones the shell builds.
inline platform::WindowOptions external_window(std::string label, platform::PageAddress page) {
    platform::WindowOptions options;
    options.label = std::move(label);
    options.page = std::move(page);
    return options;
}

inline std::shared_ptr<const platform::AppContext> real_context() {
    static const auto context = [] {
        auto built = config::build_app_context(config::embedded_assets());
        if (!built) std::abort();
        return std::shared_ptr<const platform::AppContext>(std::move(*built));
    }();
    return context;
}

inline settings::Settings two_servers() {
    return test_support::ServerSettings()
        .server(kServer, "ZANO", 10, 20, 0)
        .server(kOtherServer, "Autre")
        .active(kServer);
}

class ShellTest : public ::testing::Test {
protected:
    explicit ShellTest(platform::OsInfo os = zano::testing::macos_info())
        : app_(std::make_shared<FakeApp>(real_context(), std::move(os))) {}

    void SetUp() override { start(two_servers()); }

    // A fresh application state with `initial` settings, and the local settings window.
    void start(settings::Settings initial) {
        state_ = std::make_shared<settings::AppState>(dir_.path() / "config", std::move(initial));
        app_->manage_state(state_);
        ASSERT_TRUE(app_->build_window(settings_window_options(*app_)));
        app_->set_window_event_handler(kSettingsLabel,
                                       [this](platform::WindowEvent& e) { on_settings_window_event(*app_, e); });
    }

    // Settings as if the application had loaded them: a fresh state over the same directory,
    // nothing written.
    void replace_settings(settings::Settings settings) {
        state_ = std::make_shared<settings::AppState>(dir_.path() / "config", std::move(settings));
        app_->manage_state(state_);
    }
    // The settings in memory now.
    settings::Settings memory() const { return settings::settings_snapshot(*state_); }

    std::filesystem::path settings_file() const { return dir_.path() / "config" / settings::kSettingsFileName; }
    std::optional<nlohmann::json> written_settings() const {
        auto text = settings::testing::read_file(settings_file());
        if (!text) return std::nullopt;
        return nlohmann::json::parse(*text);
    }
    std::string page(const std::string& label) const {
        auto w = app_->window(label);
        return w ? w->url : std::string("<no window>");
    }
    std::vector<std::string> windows() const { return app_->list_windows(); }
    // The operations recorded for `label` from the `from`-th record on.
    std::vector<std::string> ops_since(std::size_t from, const std::string& label) const {
        std::vector<std::string> out;
        auto records = app_->records();
        for (std::size_t i = from; i < records.size(); ++i)
            if (records[i].label == label) out.push_back(records[i].op);
        return out;
    }
    std::size_t mark() const { return app_->records().size(); }
    // The addresses handed to the system's opener.
    std::vector<std::vector<std::string>> opened() const { return app_->processes(); }

    test_support::TempDir dir_;
    std::shared_ptr<FakeApp> app_;
    std::shared_ptr<settings::AppState> state_;
};

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace zano::shell::testing
