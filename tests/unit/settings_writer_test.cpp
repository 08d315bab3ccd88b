// The writer of the settings file: its exact text, and writes on a real file system that
// succeed or fail without ever damaging the settings file already there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "settings/settings.hpp"
#include "settings_test_support.hpp"

namespace zano::settings {
namespace {

namespace fs = std::filesystem;
using test_support::server;
using test_support::TempDir;
using testing::read_file;
using testing::sample_settings;
using testing::write_file;

// The exact text serialize_settings gives for Settings{}: two-space indentation, fields in
// declaration order, every float with a fraction and no newline after the closing brace. The tests
// compare byte for byte, so any change to order, spacing or number format shows up here.
constexpr const char* kDefaultText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"active\": \"\",\n"
    "  \"auto_open\": true,\n"
    "  \"servers\": [],\n"
    "  \"window\": {\n"
    "    \"width\": 1440.0,\n"
    "    \"height\": 920.0,\n"
    "    \"maximized\": false,\n"
    "    \"zoom\": 1.0\n"
    "  }\n"
    "}";

// The exact text of sample_settings(): servers appear in list order, and each carries its five
// values in the order they are passed to server(). The label of the second server is the host and
// port, as the builder call gives it.
constexpr const char* kSampleText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"active\": \"https://b.example.org:8443/\",\n"
    "  \"auto_open\": false,\n"
    "  \"servers\": [\n"
    "    {\n"
    "      \"url\": \"https://a.example.org/\",\n"
    "      \"label\": \"A\",\n"
    "      \"last_ok\": 1700000000,\n"
    "      \"last_latency_ms\": 120,\n"
    "      \"last_opened\": 1700000100\n"
    "    },\n"
    "    {\n"
    "      \"url\": \"https://b.example.org:8443/\",\n"
    "      \"label\": \"b.example.org:8443\",\n"
    "      \"last_ok\": 0,\n"
    "      \"last_latency_ms\": 0,\n"
    "      \"last_opened\": 1700000200\n"
    "    }\n"
    "  ],\n"
    "  \"window\": {\n"
    "    \"width\": 1280.0,\n"
    "    \"height\": 800.5,\n"
    "    \"maximized\": true,\n"
    "    \"zoom\": 1.1\n"
    "  }\n"
    "}";

// Default-constructed settings must produce kDefaultText byte for byte.
TEST(SettingsText, DefaultSettingsByteForByte) {
    EXPECT_EQ(serialize_settings(Settings{}).value(), kDefaultText);
}

// Every field away from its default, with two servers and a fractional window size, must produce
// kSampleText exactly.
TEST(SettingsText, ServersAndWindowByteForByte) {
    EXPECT_EQ(serialize_settings(sample_settings()).value(), kSampleText);
}

TEST(SettingsText, StringEscapes) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"Ma \"salle\" \\ des\tprofs é", R"("Ma \"salle\" \\ des\tprofs é")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},  // the slash and DEL are written as themselves
        {"日本 😀", "\"日本 😀\""},
    };
    for (const Case& c : cases) {
        Settings settings;
        // The label is the second argument of server(). Putting the case's text there tests
        // escaping inside the servers array.
        settings.servers = {server("https://a/", c.value)};
        const std::string text = serialize_settings(settings).value();
        // Matching the text followed by a comma and newline pins the whole label line, escape
        // sequence and separator included.
        EXPECT_NE(text.find("\"label\": " + c.written + ",\n"), std::string::npos) << text;
        // Reading the text back must give the original bytes, so each escape is undone exactly.
        EXPECT_EQ(deserialize_settings(text).value().servers.at(0).label, c.value);
    }
}

// Each double is written in the shortest form that reads back to the same value, with ".0" added
// to integral values. 1e22 keeps its exponent form with no fraction added; 0.1 + 0.2 needs
// seventeen significant digits to round-trip.
TEST(SettingsText, FloatsAreShortestWithAFraction) {
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {1440.0, "1440.0"}, {920.0, "920.0"}, {1.0, "1.0"}, {1.1, "1.1"}, {0.5, "0.5"},
        {2.0, "2.0"}, {7680.0, "7680.0"}, {4320.0, "4320.0"}, {860.0, "860.0"},
        {1366.6666666666667, "1366.6666666666667"}, {0.1 + 0.2, "0.30000000000000004"},
        {1e22, "1e+22"},  // outside every clamped range: still valid JSON that reads back
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.window.zoom = c.value;
        const std::string text = serialize_settings(settings).value();
        // zoom is the last window field, so its line ends with a newline rather than a comma.
        EXPECT_NE(text.find(std::string("\"zoom\": ") + c.written + "\n"), std::string::npos) << c.written;
        // Exact double equality checks that reading the text back loses no bits.
        EXPECT_EQ(deserialize_settings(text).value().window.zoom, c.value) << c.written;
    }
}

// Infinities, NaN and non-UTF-8 text cannot be written as JSON. serialize_settings answers each of
// them with the same error text instead of writing anything.
TEST(SettingsText, WhatJsonCannotCarryIsNotSerialisable) {
    const double kNotFinite[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
    for (double value : kNotFinite) {
        Settings settings;
        settings.window.height = value;
        EXPECT_EQ(serialize_settings(settings).error(), "Réglages non sérialisables.");
    }
    Settings bad_text;
    bad_text.servers = {server("https://a/", "caf\xE9")};  // Latin-1, not UTF-8
    EXPECT_EQ(serialize_settings(bad_text).error(), "Réglages non sérialisables.");
}

// Every settings value survives a write and a read, whatever its texts and numbers hold.
TEST(SettingsText, RandomSettingsRoundTrip) {
    // A fixed seed makes all 500 rounds repeat identically from run to run.
    std::mt19937_64 random(20240611);
    const auto random_text = [&] {
        // The pieces mix characters that need escaping with others. NUL is built with
        // std::string(1, '\0') because a "\0" literal would be empty. There are multi-byte UTF-8
        // characters up to four bytes, U+2028, and JSON punctuation.
        static const std::string kPieces[] = {"a", "Z", "\"", "\\", "/", "\t", "\n", std::string(1, '\0'),
                                              "\x1f", "\x7f", "é", "€", "😀", " ", "\u2028", "{", "]"};
        std::string text;
        // Lengths run from 0 to 11 pieces, so empty texts occur too.
        const std::size_t length = random() % 12;
        for (std::size_t i = 0; i < length; ++i) text += kPieces[random() % std::size(kPieces)];
        return text;
    };
    // Reinterpreting 64 random bits as a double reaches negatives, subnormals and extreme
    // exponents. The loop retries until the value is finite, since non-finite values are refused
    // by the serialiser.
    const auto random_double = [&] {
        for (;;) {
            const std::uint64_t bits = random();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            if (std::isfinite(value)) return value;
        }
    };
    for (int round = 0; round < 500; ++round) {
        Settings settings;
        // The 64-bit draw is cut to the 32 bits of version.
        settings.version = static_cast<std::uint32_t>(random());
        settings.active = random_text();
        settings.auto_open = random() % 2;
        // Between zero and three servers are added; the loop counts down from the drawn number.
        for (std::size_t i = random() % 4; i > 0; --i) {
            settings.servers.push_back(server(random_text(), random_text(), random(), random() % 100000, random()));
        }
        // Half the time height is the default 1440.0. zoom is k/512 for k in 0..999, always
        // exactly representable; for example k = 3 gives 0.005859375.
        settings.window = {random_double(), random() % 2 ? random_double() : 1440.0, random() % 2 == 0,
                           std::ldexp(static_cast<double>(random() % 1000), -9)};
        const std::string text = serialize_settings(settings).value();
        const auto decoded = deserialize_settings(text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error() << "\n" << text;
        // The whole structure is compared, so every field of every server must survive the round
        // trip.
        EXPECT_EQ(*decoded, settings) << text;
    }
}

// The umask is restored before the ASSERT, so a failed save cannot return early and leave 027 in
// force for later tests.
TEST(SettingsFile, FirstWriteCreatesTheDirectoryWithTheUmask) {
    TempDir temp;
    // Neither level exists yet, so save_settings must create both.
    const fs::path dir = temp.path() / "Application Support" / "zano";
    const mode_t previous = ::umask(027);
    const auto saved = save_settings(dir, sample_settings());
    ::umask(previous);
    ASSERT_TRUE(saved.has_value()) << saved.error();

    EXPECT_EQ(read_file(dir / "desktop-settings.json"), kSampleText);
    // No temporary file remains afterwards: it has been renamed onto the settings file.
    EXPECT_FALSE(fs::exists(dir / "desktop-settings.json.tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // With umask 027, new directories get 0777 & ~027 = 0750 and the file gets 0666 & ~027 = 0640.
    // The parent created on the way must get the same mode.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((dir / "desktop-settings.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A directory removed between two saves is recreated by the second one.
TEST(SettingsFile, RemovedDirectoryIsCreatedAgain) {
    TempDir temp;
    const fs::path dir = temp.path() / "config";
    ASSERT_TRUE(save_settings(dir, Settings{}).has_value());
    fs::remove_all(dir);
    ASSERT_TRUE(save_settings(dir, sample_settings()).has_value());
    EXPECT_EQ(read_file(dir / "desktop-settings.json"), kSampleText);
}

// The stale file is longer than the new text. Without truncation its trailing 5000 'x' would stay
// after the defaults, so equality with kDefaultText proves the truncation.
TEST(SettingsFile, StaleTemporaryFileIsTruncatedAndReused) {
    TempDir temp;
    const std::string stale = std::string(kSampleText) + std::string(5000, 'x');
    write_file(temp.path() / "desktop-settings.json.tmp", stale);
    ASSERT_TRUE(save_settings(temp.path(), Settings{}).has_value());
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json"), kDefaultText);
    EXPECT_FALSE(fs::exists(temp.path() / "desktop-settings.json.tmp"));
}

// A hand-edited file with unknown fields is replaced whole, not merged.
TEST(SettingsFile, ReplacesTheFileInPlace) {
    TempDir temp;
    write_file(temp.path() / "desktop-settings.json", "{\"edited\": \"by hand\"}");
    ASSERT_TRUE(save_settings(temp.path(), sample_settings()).has_value());
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json"), kSampleText);
}

// Obstacles that make a write fail for real, even for root (which ignores permission bits).
struct Fault {
    // Used as the gtest parameter name, so it must stay a valid test-name identifier.
    const char* name;
    // Prepares the obstacle under `base` and returns the configuration directory to write to.
    std::function<fs::path(const fs::path& base)> prepare;
    // The exact error text save_settings must answer for this obstacle.
    const char* message;
};

// The parameterised fixture that the Fault values below are run through.
class WriteFault : public ::testing::TestWithParam<Fault> {};

// Each obstacle must make save_settings fail with its own message and leave the settings file, or
// its absence, as it was.
TEST_P(WriteFault, AnswersItsTextAndKeepsTheOldFile) {
    const Fault& fault = GetParam();
    TempDir temp;
    const fs::path dir = fault.prepare(temp.path());
    // The file content before the save, or nullopt when there is none. Obstacles that leave no
    // readable file expect it to stay unreadable.
    const auto old_text = read_file(dir / "desktop-settings.json");

    const auto saved = save_settings(dir, sample_settings());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), fault.message);
    EXPECT_EQ(read_file(dir / "desktop-settings.json"), old_text);
}

// Writes the defaults as the existing settings file of `dir`.
fs::path with_old_file(const fs::path& dir) {
    // ADD_FAILURE rather than an ASSERT, because gtest ASSERTs can only be used in functions
    // returning void.
    if (!save_settings(dir, Settings{})) ADD_FAILURE() << "could not write the old file";
    return dir;
}

// The last argument names each instantiated test after Fault::name.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, WriteFault,
    ::testing::Values(
        Fault{"ParentIsAFile",
              [](const fs::path& base) {
                  // A regular file stands where a parent directory is needed, so the configuration
                  // directory cannot be created.
                  write_file(base / "home", "not a directory");
                  return base / "home" / "config";
              },
              "Répertoire de configuration indisponible."},
        Fault{"DirectoryIsAFile",
              [](const fs::path& base) {
                  // The configuration path itself is a regular file.
                  write_file(base / "config", "not a directory");
                  return base / "config";
              },
              "Répertoire de configuration indisponible."},
        Fault{"TemporaryPathIsADirectory",
              [](const fs::path& base) {
                  // An old settings file is written first, so the test can check that it survives.
                  with_old_file(base);
                  // The temporary path is a directory and cannot be opened as a file.
                  fs::create_directory(base / "desktop-settings.json.tmp");
                  return base;
              },
              "Configuration non enregistrable."},
        Fault{"DiskFull",  // the temporary name leads to /dev/full: every write answers ENOSPC
              [](const fs::path& base) {
                  with_old_file(base);
                  fs::create_symlink("/dev/full", base / "desktop-settings.json.tmp");
                  return base;
              },
              "Configuration non enregistrable."},
        Fault{"TargetIsADirectory",  // the rename cannot replace a directory
              [](const fs::path& base) {
                  // The "inside" entry makes the target a non-empty directory.
                  fs::create_directories(base / "desktop-settings.json" / "inside");
                  return base;
              },
              "Configuration non enregistrable."},
        Fault{"DirectoryTakesNoNewFile",  // procfs refuses new files to root too
              [](const fs::path&) { return fs::path("/proc/self"); }, "Configuration non enregistrable."}),
    [](const auto& info) { return std::string(info.param.name); });

// When the rename fails, the temporary file is left behind holding the complete new text.
TEST(SettingsFile, FailedRenameLeavesTheCompleteTemporaryFile) {
    TempDir temp;
    fs::create_directories(temp.path() / "desktop-settings.json" / "inside");
    ASSERT_FALSE(save_settings(temp.path(), sample_settings()).has_value());
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json.tmp"), kSampleText);
    EXPECT_TRUE(fs::is_directory(temp.path() / "desktop-settings.json"));
}

// A file-size limit (with SIGXFSZ ignored) makes the write stop part way: the partly written
// temporary file stays, the settings file does not change, and the next write succeeds.
TEST(SettingsFile, FileSizeLimitStopsTheWrite) {
    TempDir temp;
    ASSERT_TRUE(save_settings(temp.path(), Settings{}).has_value());

    // The child may not grow any file beyond 100 bytes. The lambda's result travels back as text:
    // "saved" on success, otherwise the error. The child works on its own copy of temp after the
    // fork.
    const std::string answer = testing::run_in_child_with_file_limit(100, [&] {
        const auto saved = save_settings(temp.path(), sample_settings());
        return saved ? std::string("saved") : saved.error();
    });
    EXPECT_EQ(answer, "Configuration non enregistrable.");
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json"), kDefaultText);
    // The temporary file holds exactly the first 100 bytes of kSampleText, where the limit cut the
    // write.
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json.tmp"), std::string(kSampleText).substr(0, 100));

    // Back in the parent, with no limit, the next save overwrites the partial temporary file and
    // renames it into place.
    ASSERT_TRUE(save_settings(temp.path(), sample_settings()).has_value());
    EXPECT_EQ(read_file(temp.path() / "desktop-settings.json"), kSampleText);
    EXPECT_FALSE(fs::exists(temp.path() / "desktop-settings.json.tmp"));
}

}  // namespace
}  // namespace zano::settings
