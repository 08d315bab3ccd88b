// Crash safety of the settings writer: a child process rewrites the settings in a loop and is
// killed with SIGKILL at random moments; after every kill the settings file must be a complete
// document, one that a finished write produced.
//
// ZANO_SOAK=1 runs a long variant (many more kills) as well.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "settings_test_support.hpp"
#include "support/clocks.hpp"
#include "support/server_settings.hpp"
#include "support/temp_dir.hpp"

namespace zano::settings {
namespace {

using test_support::ServerSettings;
using test_support::TempDir;
using testing::read_file;

// The settings of one generation of writes: every field is derived from the generation, so a
// file can be checked against the generation its first server names.
Settings generation(std::uint64_t number) {
    ServerSettings settings;
    settings.active("https://s0.example.org/")
        .auto_open(number % 2 == 0)
        .window({860.0 + static_cast<double>(number % 1000), 920.0, number % 3 == 0, 1.0});
    for (int i = 0; i < 12; ++i) {
        const std::string url = "https://s" + std::to_string(i) + ".example.org/";
        settings.server(url, "Serveur « " + std::string(number % 97, 'x') + " »", number, number % 1000,
                        number + static_cast<std::uint64_t>(i));
    }
    return settings;
}

// Median duration of one save in `dir`, in microseconds.
long save_duration_us(const std::filesystem::path& dir) {
    std::vector<long> samples;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        (void)save_settings(dir, generation(0));
        samples.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    std::nth_element(samples.begin(), samples.begin() + 4, samples.end());
    return samples[4];
}

void kill_writers(int kills) {
    TempDir temp(test_support::fast_directory());
    // Kills are spread over at least three writes of the child, and over more than its first
    // write, which is slowed by the copy-on-write faults that follow the fork.
    long window_us = std::clamp(3 * save_duration_us(temp.path()), 300L, 3000L);
    ASSERT_TRUE(save_settings(temp.path(), generation(0)).has_value());

    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::uint64_t last_seen = 0, seen_at_check = 0;
    int mid_write = 0;  // kills that left a temporary file behind: the child was inside a write
    for (int kill = 0; kill < kills; ++kill) {
        // A slow build (sanitizers) or a loaded machine can make the child's first write
        // outlast the window: widen it until kills land after complete writes too.
        if (kill % 50 == 49) {
            if (last_seen == seen_at_check && window_us < 200000) window_us *= 2;
            seen_at_check = last_seen;
        }
        std::uniform_int_distribution<long> delay(0, window_us);
        const std::uint64_t start = last_seen + 1;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Tell the parent the writing starts now, so that the kill lands among the writes
            // and not in the child's start-up.
            (void)!::write(ready[1], "w", 1);
            for (std::uint64_t number = start;; ++number) (void)save_settings(temp.path(), generation(number));
        }
        ::close(ready[1]);
        char started = 0;
        ASSERT_EQ(::read(ready[0], &started, 1), 1);
        ::close(ready[0]);
        // Spun, not slept: a sleep would slow the suite as well as round the kill moments.
        test_support::spin_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        if (std::filesystem::exists(temp.path() / "desktop-settings.json.tmp")) ++mid_write;
        const auto text = read_file(temp.path() / "desktop-settings.json");
        ASSERT_TRUE(text.has_value()) << "the settings file vanished after kill " << kill;
        const auto decoded = deserialize_settings(*text);
        ASSERT_TRUE(decoded.has_value()) << "kill " << kill << ": " << decoded.error() << "\n" << *text;
        ASSERT_FALSE(decoded->servers.empty());
        const std::uint64_t number = decoded->servers[0].last_ok;
        ASSERT_EQ(*decoded, generation(number)) << "kill " << kill << ": a mixed document";
        ASSERT_EQ(*text, serialize_settings(generation(number)).value());
        ASSERT_GE(number, last_seen) << "kill " << kill << ": the file went back to an older write";
        last_seen = number;
    }
    // The children did write, and some kills did land inside a write: otherwise every check
    // above held trivially.
    EXPECT_GT(last_seen, 0u);
    EXPECT_GT(mid_write, 0);
    ::testing::Test::RecordProperty("kills_inside_a_write", mid_write);
    ::testing::Test::RecordProperty("writes", static_cast<int>(last_seen));
}

TEST(SettingsCrash, KilledWritersLeaveACompleteFile) { kill_writers(1000); }

TEST(SettingsCrash, Soak) {
    const char* soak = std::getenv("ZANO_SOAK");
    if (soak == nullptr || std::string(soak) != "1") GTEST_SKIP() << "set ZANO_SOAK=1 for the long run";
    kill_writers(20000);
}

}  // namespace
}  // namespace zano::settings
