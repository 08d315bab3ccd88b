// Settings with stored servers, as the tests lay them down: one server entry maker and one
// builder of whole settings. For test programs that link the core.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "settings/settings.hpp"

namespace zano::test_support {

// One stored server; the times and the latency are 0 (never) unless given.
inline settings::ServerProfile server(std::string url, std::string label, std::uint64_t last_ok = 0,
                                      std::uint64_t latency_ms = 0, std::uint64_t last_opened = 0) {
    return settings::ServerProfile{std::move(url), std::move(label), last_ok, latency_ms, last_opened};
}

// Settings built in one expression, the defaults for whatever is not said:
//   const Settings initial = ServerSettings().server("https://a.example.org/", "A").active("https://a.example.org/");
// Servers keep the order they were added in (the first is the most recently saved).
class ServerSettings {
public:
    ServerSettings& server(std::string url, std::string label, std::uint64_t last_ok = 0, std::uint64_t latency_ms = 0,
                           std::uint64_t last_opened = 0) {
        settings_.servers.push_back(
            test_support::server(std::move(url), std::move(label), last_ok, latency_ms, last_opened));
        return *this;
    }
    ServerSettings& active(std::string url) {
        settings_.active = std::move(url);
        return *this;
    }
    ServerSettings& auto_open(bool enabled) {
        settings_.auto_open = enabled;
        return *this;
    }
    ServerSettings& window(settings::WindowState window) {
        settings_.window = window;
        return *this;
    }
    ServerSettings& version(std::uint32_t version) {
        settings_.version = version;
        return *this;
    }

    operator settings::Settings() const { return settings_; }

private:
    settings::Settings settings_;
};

}  // namespace zano::test_support
