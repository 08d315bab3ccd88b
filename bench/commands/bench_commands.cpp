// save_server less its probe, measured beside baselines taken in the same run:
//   1. save_settings of the same settings alone: the atomic file write every change makes;
//   2. store_server: taking the lock, moving the server to the front, writing, copying;
//   3. the whole save_server body with an instant stand-in probe: argument reading, the
//      local-page guard, the address rules, the store, the desktop state and the answer;
//   4. desktop_state, the in-place command that only reads.
// The stored list is kept full (12 of 20 rotating addresses), as on a busy machine.
// Usage: bench_commands [rounds]   (default 2000)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/desktop_state.hpp"
#include "commands/server_commands.hpp"
#include "platform/testing/fake_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zano::platform::Json;
namespace settings = zano::settings;

constexpr int kAddresses = 20;

struct Stats {
    double median = 0, p95 = 0;
};

struct Step {
    const char* name;
    std::function<bool(int)> run;
    std::vector<double> us;
};

// The steps run in turn within each round, so that all of them see the same machine state
// (the file system's pace changes with what else the machine writes).
void measure(int rounds, std::vector<Step>& steps) {
    for (auto& step : steps) step.us.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        for (auto& step : steps) {
            const auto start = Clock::now();
            if (!step.run(i)) {
                std::fprintf(stderr, "%s: round %d failed\n", step.name, i);
                std::exit(1);
            }
            step.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
}

Stats stats(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 95 / 100]};
}

void report(const char* name, Stats s, Stats baseline) {
    std::printf("%-44s median %8.1f us  p95 %8.1f us  x%.2f of the file write\n", name, s.median, s.p95,
                s.median / baseline.median);
}

std::string address(int i) { return "https://server-" + std::to_string(i % kAddresses) + ".example.org/"; }

// The probe's place taken by an answer that costs nothing: a full success.
zano::probe::ServerDiagnostic instant_probe(const zano::url::Url& address, std::chrono::milliseconds,
                                            const zano::probe::SteadyClock&) {
    return {settings::canonical_text(address), true, true, true, 12, "Connexion vérifiée en 12 ms."};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    std::string pattern = (std::filesystem::temp_directory_path() / "zano-bench-commands-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;

    settings::Settings initial;
    for (int i = 0; i < 12; ++i)
        initial.servers.push_back({address(i), "Serveur " + std::to_string(i), 1700000000, 40, 1700000100});
    initial.active = initial.servers.front().url;

    auto state = std::make_shared<settings::AppState>(dir / "config", initial);
    zano::testing::FakeApp app;
    app.manage_state(state);
    app.manage_state(std::make_shared<zano::probe::Prober>(zano::probe::Prober{.function = instant_probe}));
    app.set_command_handler([](zano::platform::App& app, zano::platform::CommandCall call) {
        return zano::commands::dispatch_command(app, std::move(call));
    });
    zano::platform::WindowOptions window;
    window.label = "settings";
    window.page = zano::platform::PageAddress::embedded("index.html");
    (void)app.build_window(std::move(window));

    std::vector<Step> steps;
    steps.push_back({"save_settings alone (baseline)",
                     [&](int) { return settings::save_settings(dir / "baseline", initial).has_value(); }, {}});
    steps.push_back({"store_server (lock, change, write, copy)", [&](int i) {
                         auto parsed = settings::normalize_server_address(address(i + 7));
                         auto diagnostic = instant_probe(*parsed, {}, {});
                         return zano::commands::store_server(*state, *parsed, "Serveur", diagnostic).has_value();
                     }, {}});
    steps.push_back({"save_server body with an instant probe", [&](int i) {
                         zano::platform::CommandCall call(
                             "save_server", Json{{"address", address(i)}, {"label", "  Serveur  "}}, "settings", nullptr);
                         return zano::commands::save_server(app, call).has_value();
                     }, {}});
    steps.push_back({"desktop_state through the page bridge",
                     [&](int) { return app.invoke("settings", "desktop_state").has_value(); }, {}});
    measure(rounds, steps);

    std::printf("save_server without its probe, %d rounds, 12 stored servers:\n", rounds);
    const Stats baseline = stats(steps.front().us);
    for (const auto& step : steps) report(step.name, stats(step.us), baseline);

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
