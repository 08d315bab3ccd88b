// The two versions are written once, in the top CMakeLists.txt: the release version as the
// project's version (which a release build may replace with -DZANO_APP_VERSION, handed to these
// tests as ZANO_CONFIGURED_APP_VERSION), and the version of the system's own texts as
// ZANO_SHELL_VERSION, which these checks read from that file. A version written again in the
// code by hand, or a user agent that no longer follows the shell version, fails here.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "probe/probe.hpp"

namespace {

// The first group of `pattern` in the top CMakeLists.txt, or "" when it is not there.
std::string written_in_cmake(const std::string& pattern) {
    std::ifstream file(std::string(ZANO_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    std::smatch match;
    if (!std::regex_search(content, match, std::regex(pattern))) return {};
    return match[1].str();
}

TEST(Version, TheShellTextsCarryTheVersionTheBuildWritesOnce) {
    const std::string shell = written_in_cmake(R"re(set\(ZANO_SHELL_VERSION "([^"]+)"\))re");
    ASSERT_FALSE(shell.empty()) << "no ZANO_SHELL_VERSION in CMakeLists.txt";
    EXPECT_EQ(zano::config::kShellVersion, shell);
    EXPECT_EQ(zano::config::kUserAgent, "ZANO-Desktop/" + shell);
    EXPECT_EQ(zano::probe::kUserAgent, "ZANO-Desktop/" + shell);
}

TEST(Version, TheApplicationVersionIsTheConfiguredVersion) {
    EXPECT_EQ(std::string(zano::config::kAppVersion), ZANO_CONFIGURED_APP_VERSION);
    auto context = zano::config::build_app_context({});
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ((*context)->package.version.to_string(), ZANO_CONFIGURED_APP_VERSION);
}

}  // namespace
