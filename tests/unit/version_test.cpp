// The two versions are written once, in the top CMakeLists.txt: the release version as the
// project's version, and the version of the system's own texts as ZANO_SHELL_VERSION. These
// checks read that file, so a version written again in the code by hand, or a user agent
// that no longer follows the shell version, fails here.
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

TEST(Version, TheApplicationVersionIsTheProjectVersion) {
    const std::string project = written_in_cmake(R"re(project\(zano_desktop VERSION ([0-9.]+))re");
    ASSERT_FALSE(project.empty()) << "no project version in CMakeLists.txt";
    EXPECT_EQ(zano::config::kAppVersion, project);
}

}  // namespace
