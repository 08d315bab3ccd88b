// The settings change rule on a real directory: a change is written whole under the lock, a
// refused change writes nothing, and a failed write keeps the change for the next write.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"
#include "settings_test_support.hpp"

namespace zano::settings {
namespace {

namespace fs = std::filesystem;
using test_support::server;
using test_support::TempDir;
using testing::read_file;
using testing::sample_settings;

// Drives change_settings on an AppState backed by real temporary directories and checks memory,
// the returned copy and the file together. A successful change returns a copy equal to the
// snapshot and to desktop-settings.json, and a callback that returns an error writes nothing. Each
// kind of failed write returns its error text while the change stays in memory and the old file
// stays as it was. Concurrent changes and next_window_number are checked for lost or repeated
// values, and clamp_window_state for its bounds; read_settings decodes a directory's file, gives a
// default Settings when no text is read, and value() throws if the text is refused.
Settings read_settings(const fs::path& dir) {
    const auto text = read_file(dir / "desktop-settings.json");
    if (!text) return Settings{};
    return deserialize_settings(*text).value();
}

TEST(SettingsChange, WritesTheWholeSettingsAndReturnsACopy) {
    TempDir temp;
    // The config directory is a subdirectory that does not exist yet, so a successful write must
    // create it.
    AppState state(temp.path() / "config", sample_settings());

    // The callback may return void, as here, or std::expected<void, std::string>, as in the next
    // test.
    const auto copy = change_settings(state, [](Settings& s) { s.active = s.servers.at(0).url; });
    ASSERT_TRUE(copy.has_value()) << copy.error();

    Settings expected = sample_settings();
    expected.active = "https://a.example.org/";
    EXPECT_EQ(*copy, expected);
    EXPECT_EQ(settings_snapshot(state), expected);
    EXPECT_EQ(read_settings(state.config_dir), expected);
}

TEST(SettingsChange, RefusedChangeWritesNothing) {
    TempDir temp;
    AppState state(temp.path() / "config", sample_settings());

    // Returning an error from the callback refuses the change: its text becomes the result and
    // memory keeps sample_settings.
    const auto result = change_settings(state, [](Settings& s) -> std::expected<void, std::string> {
        const bool known = std::ranges::any_of(s.servers, [](const auto& p) { return p.url == "https://c/"; });
        if (!known) return std::unexpected("Serveur inconnu sur ce poste.");
        s.active = "https://c/";
        return {};
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Serveur inconnu sur ce poste.");
    EXPECT_EQ(settings_snapshot(state), sample_settings());
    EXPECT_FALSE(fs::exists(state.config_dir));  // not even the directory was created
}

// A failed write answers the writer's text, keeps the old file, and keeps the change in memory
// so that the next successful write stores it along with its own.
TEST(SettingsChange, FailedWriteKeepsTheChangeForTheNextWrite) {
    TempDir temp;
    // Here the config directory is the temporary directory itself, so the temporary file sits next
    // to the settings file.
    AppState state(temp.path(), sample_settings());
    // An existing file is needed so the failed write can be shown to leave it intact.
    ASSERT_TRUE(save_settings(state.config_dir, settings_snapshot(state)).has_value());
    // A directory at the temporary file's path makes the write fail, while the settings file
    // itself stays untouched.
    fs::create_directory(temp.path() / "desktop-settings.json.tmp");

    const auto failed = change_settings(state, [](Settings& s) { s.auto_open = true; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Configuration non enregistrable.");
    EXPECT_TRUE(settings_snapshot(state).auto_open);
    EXPECT_EQ(read_settings(temp.path()), sample_settings());

    fs::remove(temp.path() / "desktop-settings.json.tmp");
    // Once the obstacle is gone, this unrelated change writes the whole memory state, carrying
    // auto_open from the failed change along with the zoom.
    ASSERT_TRUE(change_settings(state, [](Settings& s) { s.window.zoom = 1.5; }).has_value());
    Settings expected = sample_settings();
    expected.auto_open = true;
    expected.window.zoom = 1.5;
    EXPECT_EQ(read_settings(temp.path()), expected);
}

TEST(SettingsChange, UnavailableDirectoryKeepsTheChange) {
    TempDir temp;
    // Because home is a regular file, the config directory beneath it cannot be created.
    testing::write_file(temp.path() / "home", "a file, not a directory");
    AppState state(temp.path() / "home" / "config", Settings{});

    const auto failed = change_settings(state, [](Settings& s) { s.servers.push_back(server("https://a/", "a")); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Répertoire de configuration indisponible.");
    // Starting from an empty server list, one server in memory shows that the failed write did not
    // undo the change.
    EXPECT_EQ(settings_snapshot(state).servers.size(), 1u);
}

TEST(SettingsChange, FileSizeLimitKeepsTheChangeAndTheOldFile) {
    TempDir temp;
    ASSERT_TRUE(save_settings(temp.path(), Settings{}).has_value());
    const auto old_text = read_file(temp.path() / "desktop-settings.json");

    // The child's string is the only result compared, so it folds the error text and whether the
    // change survived into one value.
    const std::string answer = testing::run_in_child_with_file_limit(64, [&] {
        AppState state(temp.path(), Settings{});
        const auto result = change_settings(state, [](Settings& s) { s.servers.push_back(server("https://a/", "a")); });
        if (result) return std::string("written");
        const bool kept = settings_snapshot(state).servers.size() == 1 && settings_snapshot(state).servers[0].url == "https://a/";
        return result.error() + (kept ? " (kept)" : " (lost)");
    });
    EXPECT_EQ(answer, "Configuration non enregistrable. (kept)");
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json"), old_text);
}

// Changes from many threads are serialised by the lock: none is lost, each copy reflects its
// own change, and the file ends with the last state in memory.
TEST(SettingsChange, ConcurrentChangesAreSerialised) {
    TempDir temp;
    Settings initial;
    initial.servers = {server("https://a/", "a")};
    AppState state(temp.path(), initial);

    constexpr int kThreads = 8;
    constexpr int kChanges = 40;
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChanges; ++i) {
                // Each change increments the same counter: with 8 threads of 40 changes,
                // serialised changes yield copies numbered 1 to 320; a lost update would repeat a
                // value and leave fewer than 320 distinct ones.
                const auto copy = change_settings(state, [](Settings& s) { ++s.servers[0].last_ok; });
                if (copy) seen[t].push_back(copy->servers[0].last_ok);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::uint64_t> values;
    for (const auto& list : seen) values.insert(list.begin(), list.end());
    // This count also needs every change to succeed, since a failed change records no copy.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kChanges));
    EXPECT_EQ(*values.begin(), 1u);
    EXPECT_EQ(*values.rbegin(), static_cast<std::uint64_t>(kThreads * kChanges));
    // The file must match the last state in memory, not an earlier write that finished late.
    EXPECT_EQ(read_settings(temp.path()), settings_snapshot(state));
}

TEST(AppStateWindows, NumbersAreUniqueAndStartAtOne) {
    AppState state("/nonexistent", Settings{});
    constexpr int kThreads = 8;
    constexpr int kTakes = 500;
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTakes; ++i) taken[t].push_back(state.next_window_number());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> numbers;
    for (const auto& list : taken) numbers.insert(list.begin(), list.end());
    // 4000 distinct numbers whose smallest is 1 and largest is 4000 can only be exactly 1 to 4000,
    // so none is repeated or skipped.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kTakes));
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kThreads * kTakes));
}

// From the rows: width is held to 860..7680, height to 640..4320 and zoom to 0.5..2.0, while
// maximized passes through; width 500 becomes 860, zoom 3.5 becomes 2.0, and extreme doubles such
// as -1e300 still land on a bound.
TEST(WindowStateClamp, BoundsAreApplied) {
    struct Case {
        WindowState in;
        WindowState out;
    };
    const Case cases[] = {
        {{500, 10000, true, 3.5}, {860, 4320, true, 2.0}},
        {{9000, 100, false, 0.1}, {7680, 640, false, 0.5}},
        {{1440, 920, false, 1.0}, {1440, 920, false, 1.0}},
        {{860, 4320, true, 0.5}, {860, 4320, true, 0.5}},
        {{-1e300, 1e300, false, -2}, {860, 4320, false, 0.5}},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_window_state(c.in), c.out);
}

}  // namespace
}  // namespace zano::settings
