// Where the GTK backend puts downloaded files: server names that cannot leave their folder,
// and free names held by an empty file, on a real file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <vector>

#include "platform/gtk/download_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zano::gtk::reserve_free_name;
using zano::gtk::safe_file_name;
using zano::test_support::TempDir;

namespace {

std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DownloadFiles, AServerNameKeepsOnlyItsFinalComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rapport.pdf", "rapport.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a/b/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/..", ""},
        {"..\\x.txt", "..\\x.txt"},  // a backslash is an ordinary character here
        {std::string("a\0b", 3), ""},
        {"mon rapport (final).pdf", "mon rapport (final).pdf"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_file_name(suggested), safe) << suggested;
}

TEST(DownloadFiles, TheNextFreeNameIsHeldAndNoFileIsEverReplaced) {
    TempDir folder;
    std::ofstream(folder.path() / "rapport.pdf") << "the user's own";
    std::ofstream(folder.path() / "rapport (1).pdf") << "an earlier download";
    fs::create_symlink("/nonexistent-target", folder.path() / "rapport (2).pdf");  // a dangling link is taken too

    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"rapport.pdf", "rapport (3).pdf"},
        {"rapport.pdf", "rapport (4).pdf"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"LISEZMOI", "LISEZMOI"},
        {"LISEZMOI", "LISEZMOI (1)"},
        {".profile", ".profile"},
        {".profile", ".profile (1)"},
    };
    for (const auto& c : cases) {
        auto reserved = reserve_free_name(folder.path(), c.name);
        ASSERT_TRUE(reserved) << c.name << ": " << reserved.error();
        EXPECT_EQ(*reserved, folder.path() / c.expected);
        EXPECT_TRUE(fs::is_regular_file(*reserved));
        EXPECT_EQ(fs::file_size(*reserved), 0u);
    }
    EXPECT_EQ(content(folder.path() / "rapport.pdf"), "the user's own");
    EXPECT_EQ(content(folder.path() / "rapport (1).pdf"), "an earlier download");
    EXPECT_FALSE(fs::exists("/nonexistent-target"));

    // A folder that cannot be written gives an error, not a name.
    EXPECT_FALSE(reserve_free_name(folder.path() / "missing", "x.pdf"));
}

TEST(DownloadFiles, ConcurrentDownloadsOfOneNameGetDistinctFiles) {
    TempDir folder;
    std::vector<std::future<zano::platform::Result<fs::path>>> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return reserve_free_name(folder.path(), "x.pdf"); }));
    std::set<fs::path> names;
    for (auto& run : runs) {
        auto reserved = run.get();
        ASSERT_TRUE(reserved);
        names.insert(*reserved);
    }
    EXPECT_EQ(names.size(), 16u);
    EXPECT_TRUE(names.contains(folder.path() / "x.pdf"));
    EXPECT_TRUE(names.contains(folder.path() / "x (15).pdf"));
}

}  // namespace
