// The file-system steps of the GTK backend's downloads on a real file system: free names held
// by an empty file (tried in the shell's order), and the private folder a download is written
// in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <vector>

#include "platform/gtk/download_files.hpp"
#include "shell/downloads.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zano::gtk::make_staging_folder;
using zano::gtk::move_into_place;
using zano::gtk::release_held_name;
using zano::gtk::remove_staging_folder;
using zano::gtk::reserve_free_name;
using zano::test_support::TempDir;

namespace {

// The shell's own rule for the names to try in `folder`.
zano::platform::Result<fs::path> reserve(const fs::path& folder, const std::string& name) {
    return reserve_free_name(folder / name, [&](unsigned n) -> fs::path {
        return n < zano::shell::kNumberedNameLimit ? folder / zano::shell::numbered_name(name, n) : fs::path();
    });
}

std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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
        auto reserved = reserve(folder.path(), c.name);
        ASSERT_TRUE(reserved) << c.name << ": " << reserved.error();
        EXPECT_EQ(*reserved, folder.path() / c.expected);
        EXPECT_TRUE(fs::is_regular_file(*reserved));
        EXPECT_EQ(fs::file_size(*reserved), 0u);
    }
    EXPECT_EQ(content(folder.path() / "rapport.pdf"), "the user's own");
    EXPECT_EQ(content(folder.path() / "rapport (1).pdf"), "an earlier download");
    EXPECT_FALSE(fs::exists("/nonexistent-target"));

    // A missing folder is made; one that cannot be made gives an error, not a name.
    EXPECT_EQ(reserve(folder.path() / "missing", "x.pdf"), folder.path() / "missing" / "x.pdf");
    EXPECT_FALSE(reserve(folder.path() / "rapport.pdf" / "sous-dossier", "x.pdf"));
    // Without alternatives, a name taken is the end.
    EXPECT_FALSE(reserve_free_name(folder.path() / "rapport.pdf", {}));
    EXPECT_FALSE(reserve_free_name(folder.path() / "rapport.pdf", [](unsigned) { return fs::path(); }));
}

TEST(DownloadFiles, ConcurrentDownloadsOfOneNameGetDistinctFiles) {
    TempDir folder;
    std::vector<std::future<zano::platform::Result<fs::path>>> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return reserve(folder.path(), "x.pdf"); }));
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

TEST(DownloadFiles, AStagingFolderIsPrivateFreshAndInsideItsFolder) {
    TempDir folder;
    auto first = make_staging_folder(folder.path());
    auto second = make_staging_folder(folder.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    for (const auto& staging : {*first, *second}) {
        EXPECT_EQ(staging.parent_path(), folder.path());
        EXPECT_TRUE(staging.filename().string().starts_with(".")) << staging;
        struct stat info {};
        ASSERT_EQ(::lstat(staging.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u) << staging;
        EXPECT_TRUE(fs::is_empty(staging));
    }
    EXPECT_FALSE(make_staging_folder(folder.path() / "missing"));
}

// What may stand at the held name when the download ends, and what becomes of it.
TEST(DownloadFiles, TheFinishedFileTakesOnlyItsHeldNameAndNothingIsReplacedOrWrittenThrough) {
    TempDir root;
    const fs::path outside = root.path() / "outside.txt";
    enum class Held { EmptyFile, Gone, UserFile, LinkToOutside, DanglingLink, Folder };
    const struct {
        Held held;
        bool moved;
        const char* why;
    } cases[] = {
        {Held::EmptyFile, true, "the empty file held at the start"},
        {Held::Gone, true, "the held file was removed meanwhile"},
        {Held::UserFile, false, "the user saved a file of that name meanwhile"},
        {Held::LinkToOutside, false, "a link to a file elsewhere took the name"},
        {Held::DanglingLink, false, "a link to nothing took the name"},
        {Held::Folder, false, "a folder took the name"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        std::ofstream(outside, std::ios::trunc) << "elsewhere";
        const fs::path destination = folder.path() / "rapport.pdf";
        switch (c.held) {
            case Held::EmptyFile: std::ofstream{destination}; break;
            case Held::Gone: break;
            case Held::UserFile: std::ofstream(destination) << "the user's own"; break;
            case Held::LinkToOutside: fs::create_symlink(outside, destination); break;
            case Held::DanglingLink: fs::create_symlink(root.path() / "created.txt", destination); break;
            case Held::Folder: fs::create_directory(destination); break;
        }
        auto staging = make_staging_folder(folder.path());
        ASSERT_TRUE(staging) << c.why;
        const fs::path file = *staging / "rapport.pdf";
        std::ofstream(file) << "%PDF complete";

        // As the backend does: the held name is given up (only an empty file is), then taken.
        release_held_name(destination);
        auto moved = move_into_place(file, destination);
        EXPECT_EQ(moved.has_value(), c.moved) << c.why;
        if (c.moved) {
            EXPECT_FALSE(fs::is_symlink(destination)) << c.why;
            EXPECT_EQ(content(destination), "%PDF complete") << c.why;
            EXPECT_FALSE(fs::exists(file)) << c.why;
        } else {
            EXPECT_EQ(content(file), "%PDF complete") << c.why << ": the download stays where it was";
        }
        EXPECT_EQ(content(outside), "elsewhere") << c.why;
        EXPECT_FALSE(fs::exists(root.path() / "created.txt")) << c.why;
        if (c.held == Held::UserFile) {
            EXPECT_EQ(content(destination), "the user's own");
        }
        if (c.held == Held::LinkToOutside) {
            EXPECT_EQ(fs::read_symlink(destination), outside);
        }

        remove_staging_folder(*staging);
        EXPECT_FALSE(fs::exists(*staging)) << c.why;
    }
}

TEST(DownloadFiles, RemovingAStagingFolderTakesWhatIsInsideAndFollowsNoLink) {
    TempDir root;
    const fs::path outside = root.path() / "keep";
    fs::create_directory(outside);
    std::ofstream(outside / "file.txt") << "kept";
    auto staging = make_staging_folder(root.path());
    ASSERT_TRUE(staging);
    std::ofstream(*staging / "rapport.pdf.wkdownload") << "partial";
    fs::create_symlink(outside, *staging / "link");
    fs::create_directory(*staging / "sub");
    std::ofstream(*staging / "sub" / "x") << "x";

    remove_staging_folder(*staging);
    EXPECT_FALSE(fs::exists(fs::symlink_status(*staging)));
    EXPECT_EQ(content(outside / "file.txt"), "kept");
    remove_staging_folder(*staging);  // already gone: nothing happens
    remove_staging_folder({});
}

}  // namespace
