// The file-system steps of the GTK backend's downloads on a real file system: free names held
// by an empty file (tried in the shell's order), the private folder a download is written in,
// and what becomes of both when another process swaps a folder for a link while it runs.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/gtk/download_files.hpp"
#include "shell/downloads.hpp"
#include "support/child_process.hpp"
#include "support/mounted_image.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using zano::gtk::FileIdentity;
using zano::gtk::HeldName;
using zano::gtk::reserve_free_name;
using zano::gtk::StagingFolder;
using zano::gtk::StagingStep;
using zano::test_support::ImageKind;
using zano::test_support::MountedImage;
using zano::test_support::name_of;
using zano::test_support::TempDir;

namespace {

// The shell's own rule for the names to try in `folder`.
zano::platform::Result<HeldName> reserve(const fs::path& folder, const std::string& name) {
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

FileIdentity identity(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return {info.st_dev, info.st_ino};
}

// Every name in `folder`, with what it holds: the content of a file, the target of a link,
// "<folder>" for a folder; and the file each name leads to.
struct Entry {
    std::string what;
    FileIdentity identity;
    bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> listing(const fs::path& folder) {
    std::map<std::string, Entry> entries;
    for (const auto& item : fs::directory_iterator(folder)) {
        const auto status = item.symlink_status();
        std::string what = fs::is_symlink(status)     ? "-> " + fs::read_symlink(item.path()).string()
                           : fs::is_directory(status) ? std::string("<folder>")
                                                      : content(item.path());
        entries.emplace(item.path().filename().string(), Entry{std::move(what), identity(item.path())});
    }
    return entries;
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
        EXPECT_EQ(reserved->path, folder.path() / c.expected);
        EXPECT_TRUE(fs::is_regular_file(reserved->path));
        EXPECT_EQ(fs::file_size(reserved->path), 0u);
        EXPECT_EQ(reserved->identity, identity(reserved->path)) << c.name;
    }
    EXPECT_EQ(content(folder.path() / "rapport.pdf"), "the user's own");
    EXPECT_EQ(content(folder.path() / "rapport (1).pdf"), "an earlier download");
    EXPECT_FALSE(fs::exists("/nonexistent-target"));

    // A missing folder is made; one that cannot be made gives an error, not a name.
    auto in_missing = reserve(folder.path() / "missing", "x.pdf");
    ASSERT_TRUE(in_missing);
    EXPECT_EQ(in_missing->path, folder.path() / "missing" / "x.pdf");
    EXPECT_FALSE(reserve(folder.path() / "rapport.pdf" / "sous-dossier", "x.pdf"));
    // Without alternatives, a name taken is the end.
    EXPECT_FALSE(reserve_free_name(folder.path() / "rapport.pdf", {}));
    EXPECT_FALSE(reserve_free_name(folder.path() / "rapport.pdf", [](unsigned) { return fs::path(); }));
}

TEST(DownloadFiles, ConcurrentDownloadsOfOneNameGetDistinctFiles) {
    TempDir folder;
    std::vector<std::future<zano::platform::Result<HeldName>>> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return reserve(folder.path(), "x.pdf"); }));
    std::set<fs::path> names;
    for (auto& run : runs) {
        auto reserved = run.get();
        ASSERT_TRUE(reserved);
        names.insert(reserved->path);
    }
    EXPECT_EQ(names.size(), 16u);
    EXPECT_TRUE(names.contains(folder.path() / "x.pdf"));
    EXPECT_TRUE(names.contains(folder.path() / "x (15).pdf"));
}

TEST(DownloadFiles, AStagingFolderIsPrivateFreshAndInsideItsFolder) {
    TempDir folder;
    auto first = StagingFolder::create(folder.path() / "rapport.pdf", std::nullopt);
    auto second = StagingFolder::create(folder.path() / "rapport.pdf", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->path(), second->path());
    for (const StagingFolder* staging : {&*first, &*second}) {
        EXPECT_EQ(staging->path().parent_path(), folder.path());
        EXPECT_EQ(staging->file(), staging->path() / "rapport.pdf");
        EXPECT_TRUE(staging->path().filename().string().starts_with(".")) << staging->path();
        struct stat info {};
        ASSERT_EQ(::lstat(staging->path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u) << staging->path();
        EXPECT_TRUE(fs::is_empty(staging->path()));
    }
    EXPECT_FALSE(StagingFolder::create(folder.path() / "missing" / "rapport.pdf", std::nullopt));
    EXPECT_FALSE(StagingFolder::create(folder.path() / "..", std::nullopt));
}

// What may stand at the held name when the download ends, and what becomes of it.
TEST(DownloadFiles, TheFinishedFileTakesOnlyItsHeldNameAndNothingIsReplacedOrWrittenThrough) {
    TempDir root;
    const fs::path outside = root.path() / "outside.txt";
    enum class Held { EmptyFile, Gone, UserFile, UserEmptyFile, LinkToOutside, DanglingLink, Folder };
    const struct {
        Held held;
        bool moved;
        const char* why;
    } cases[] = {
        {Held::EmptyFile, true, "the empty file held at the start"},
        {Held::Gone, true, "the held file was removed meanwhile"},
        {Held::UserFile, false, "the user saved a file of that name meanwhile"},
        {Held::UserEmptyFile, false, "the user put an empty file of their own at that name meanwhile"},
        {Held::LinkToOutside, false, "a link to a file elsewhere took the name"},
        {Held::DanglingLink, false, "a link to nothing took the name"},
        {Held::Folder, false, "a folder took the name"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        std::ofstream(outside, std::ios::trunc) << "elsewhere";
        auto held = reserve(folder.path(), "rapport.pdf");
        ASSERT_TRUE(held) << c.why;
        const fs::path destination = held->path;
        auto staging = StagingFolder::create(destination, std::move(*held));
        ASSERT_TRUE(staging) << c.why << ": " << staging.error();
        const fs::path file = staging->file();
        std::ofstream(file) << "%PDF complete";

        if (c.held != Held::EmptyFile) fs::remove(destination);
        switch (c.held) {
            case Held::EmptyFile:
            case Held::Gone: break;
            case Held::UserFile: std::ofstream(destination) << "the user's own"; break;
            case Held::UserEmptyFile: std::ofstream{destination}; break;
            case Held::LinkToOutside: fs::create_symlink(outside, destination); break;
            case Held::DanglingLink: fs::create_symlink(root.path() / "created.txt", destination); break;
            case Held::Folder: fs::create_directory(destination); break;
        }
        const auto standing = fs::exists(fs::symlink_status(destination)) ? identity(destination) : FileIdentity{};

        auto moved = staging->move_into_place();
        EXPECT_EQ(moved.has_value(), c.moved) << c.why;
        if (c.moved) {
            EXPECT_FALSE(fs::is_symlink(destination)) << c.why;
            EXPECT_EQ(content(destination), "%PDF complete") << c.why;
            EXPECT_FALSE(fs::exists(file)) << c.why;
        } else {
            EXPECT_EQ(content(file), "%PDF complete") << c.why << ": the download stays where it was";
            // As the backend does after a failure: the held name is given up, only when it is
            // still the held file.
            staging->release_held_name();
            EXPECT_EQ(identity(destination), standing) << c.why << ": what stands at the name is left";
        }
        EXPECT_EQ(content(outside), "elsewhere") << c.why;
        EXPECT_FALSE(fs::exists(root.path() / "created.txt")) << c.why;
        if (c.held == Held::UserFile) {
            EXPECT_EQ(content(destination), "the user's own");
        }
        if (c.held == Held::UserEmptyFile) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
        }
        if (c.held == Held::LinkToOutside) {
            EXPECT_EQ(fs::read_symlink(destination), outside);
        }

        const fs::path private_folder = staging->path();
        staging->remove();
        EXPECT_FALSE(fs::exists(fs::symlink_status(private_folder))) << c.why;
    }
}

TEST(DownloadFiles, AFailedDownloadGivesUpItsHeldNameOnlyWhileItIsTheEmptyFileMade) {
    const struct {
        const char* then;
        bool released;
        const char* why;
    } cases[] = {
        {nullptr, true, "the empty file held at the start"},
        {"", false, "an empty file of the user's took its place"},
        {"the user's own", false, "the user saved a file of that name"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        auto held = reserve(folder.path(), "rapport.pdf");
        ASSERT_TRUE(held) << c.why;
        const fs::path destination = held->path;
        auto staging = StagingFolder::create(destination, std::move(*held));
        ASSERT_TRUE(staging) << c.why;
        std::ofstream(staging->file()) << "%PDF partial";
        if (c.then) {
            fs::remove(destination);
            std::ofstream(destination) << c.then;
        }
        // As the backend does on failure, cancel, quit and restart.
        staging->release_held_name();
        staging->remove();
        EXPECT_EQ(fs::exists(destination), !c.released) << c.why;
        if (c.then) {
            EXPECT_EQ(content(destination), c.then) << c.why;
        }
        EXPECT_EQ(listing(folder.path()).size(), c.released ? 0u : 1u) << c.why << ": nothing else is left";
    }
}

TEST(DownloadFiles, RemovingAStagingFolderTakesWhatIsInsideAndFollowsNoLink) {
    TempDir root;
    const fs::path outside = root.path() / "keep";
    fs::create_directory(outside);
    std::ofstream(outside / "file.txt") << "kept";
    auto staging = StagingFolder::create(root.path() / "rapport.pdf", std::nullopt);
    ASSERT_TRUE(staging);
    const fs::path private_folder = staging->path();
    std::ofstream(private_folder / "rapport.pdf.wkdownload") << "partial";
    fs::create_symlink(outside, private_folder / "link");
    fs::create_directory(private_folder / "sub");
    std::ofstream(private_folder / "sub" / "x") << "x";
    fs::create_symlink(outside, private_folder / "sub" / "link");

    staging->remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(private_folder)));
    EXPECT_EQ(content(outside / "file.txt"), "kept");
    staging->remove();  // already gone: nothing happens
    EXPECT_EQ(content(outside / "file.txt"), "kept");
}

// A Downloads folder, and another folder of the user's that a swap may point it to, holding the
// user's own files, one an empty file of the download's name.
struct SwapFolders {
    TempDir root;
    fs::path downloads = root.path() / "Downloads";
    fs::path other = root.path() / "Documents";

    SwapFolders() {
        fs::create_directory(downloads);
        fs::create_directory(other);
        std::ofstream{other / "rapport.pdf"};
        std::ofstream(other / "notes.txt") << "the user's own";
    }
};

// Another process that can write in the Downloads folder swaps a folder for a link to a
// folder of the user's while the download runs: the download fails, and nothing in that
// folder is removed, replaced or added, whether the download then finishes or is given up
// (failure, cancel, quit, restart).
TEST(DownloadFiles, AFolderSwappedForALinkWhileTheDownloadRunsMakesItFailAndNothingElsewhereIsTouched) {
    enum class Swapped { PrivateFolder, DownloadsFolder };
    enum class End { Finish, GiveUp };
    const struct {
        Swapped swapped;
        End end;
        const char* why;
    } cases[] = {
        {Swapped::PrivateFolder, End::Finish, "the private folder, then the download finishes"},
        {Swapped::PrivateFolder, End::GiveUp, "the private folder, then the download is given up"},
        {Swapped::DownloadsFolder, End::Finish, "the Downloads folder, then the download finishes"},
        {Swapped::DownloadsFolder, End::GiveUp, "the Downloads folder, then the download is given up"},
    };
    for (const auto& c : cases) {
        const SwapFolders folders;
        const TempDir& root = folders.root;
        const fs::path& downloads = folders.downloads;
        const fs::path& other = folders.other;
        const auto before = listing(other);

        auto held = reserve(downloads, "rapport.pdf");
        ASSERT_TRUE(held) << c.why;
        const fs::path destination = held->path;
        auto staging = StagingFolder::create(destination, std::move(*held));
        ASSERT_TRUE(staging) << c.why << ": " << staging.error();
        const fs::path private_folder = staging->path();
        std::ofstream(staging->file()) << "%PDF complete";  // WebKit, by path, before the swap

        const fs::path moved_away = root.path() / "moved-away";
        if (c.swapped == Swapped::PrivateFolder) {
            fs::rename(private_folder, moved_away);
            fs::create_symlink(other, private_folder);
        } else {
            fs::rename(downloads, moved_away);
            fs::create_symlink(other, downloads);
        }

        if (c.end == End::Finish) {
            EXPECT_FALSE(staging->move_into_place()) << c.why;
        }
        staging->release_held_name();
        staging->remove();

        EXPECT_EQ(listing(other), before) << c.why;
        if (c.swapped == Swapped::PrivateFolder) {
            // The name is the other process's link now: left alone; the folder made, wherever
            // it went, is emptied, and the held name given up.
            EXPECT_EQ(fs::read_symlink(private_folder), other) << c.why;
            EXPECT_TRUE(fs::is_empty(moved_away)) << c.why;
            EXPECT_EQ(listing(downloads).size(), 1u) << c.why << ": only the link is left";
        } else {
            // The Downloads folder opened at the start, wherever it went, keeps nothing of the
            // download: neither the held name nor the private folder.
            EXPECT_TRUE(fs::is_empty(moved_away)) << c.why;
        }
    }
}

// The Downloads folder swapped between the holding of the name and the start of the download:
// the private folder is not made in the link's target, and the download does not start.
TEST(DownloadFiles, ADownloadsFolderSwappedBeforeTheStartIsRefused) {
    const SwapFolders folders;
    const auto before = listing(folders.other);
    auto held = reserve(folders.downloads, "rapport.pdf");
    ASSERT_TRUE(held);
    fs::rename(folders.downloads, folders.root.path() / "moved-away");
    fs::create_symlink(folders.other, folders.downloads);

    const fs::path destination = held->path;
    EXPECT_FALSE(StagingFolder::create(destination, std::move(*held)));
    EXPECT_EQ(listing(folders.other), before);
}

// A Downloads folder that is a link of the user's, there from the start, is no swap.
TEST(DownloadFiles, ADownloadsFolderThatIsALinkFromTheStartWorks) {
    TempDir root;
    const fs::path target = root.path() / "disque" / "Téléchargements";
    fs::create_directories(target);
    const fs::path downloads = root.path() / "Downloads";
    fs::create_symlink(target, downloads);
    auto held = reserve(downloads, "rapport.pdf");
    ASSERT_TRUE(held);
    const fs::path destination = held->path;
    auto staging = StagingFolder::create(destination, std::move(*held));
    ASSERT_TRUE(staging) << staging.error();
    std::ofstream(staging->file()) << "%PDF complete";
    ASSERT_TRUE(staging->move_into_place());
    staging->remove();
    EXPECT_EQ(content(target / "rapport.pdf"), "%PDF complete");
    EXPECT_EQ(listing(target).size(), 1u);
}

// The user whose rights a child takes when the test runs as root, for whom modes are no limit.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;
// How a child says that, though root, it could not become that user.
constexpr int kNoOtherUser = 42;

struct ChildRun {
    bool dropped_rights = true;  // false when root could not become another user
    std::string answer;          // what the body answered: empty when all went as expected
};

// Runs `body` in a forked child with the rights of an ordinary user: those of
// kUnprivilegedUser when the test runs as root, the test's own otherwise.
template <class Body>
ChildRun run_unprivileged(Body body) {
    const auto end = zano::test_support::run_in_child(
        [] {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
                                     ::setuid(kUnprivilegedUser) != 0 || ::geteuid() == 0))
                return kNoOtherUser;
            return 0;
        },
        body);
    if (end.exited_with(kNoOtherUser)) return {false, {}};
    if (!end.exited_with(0))
        return {true, end.answer + " (child ended with status " + std::to_string(end.status) + ")"};
    return {true, end.answer};
}

// Takes every descriptor the process may still open: the next open fails with EMFILE.
void use_up_descriptors() {
    const rlimit few{64, 64};
    (void)::setrlimit(RLIMIT_NOFILE, &few);
    for (int i = 0; i < 64 && ::open("/", O_PATH | O_CLOEXEC) >= 0; ++i) {
    }
}

// A Downloads folder that its user may write in and pass through but not list (mode 0300): a
// download arrives there whole, and a start that fails at any step after the name was held
// leaves no file under that name, the early steps included (the folder's look, no descriptor
// left for opening it).
TEST(DownloadFiles, AFolderThatMayBeWrittenButNotListedTakesDownloadsAndAFailedStartLeavesNoFile) {
    enum class Failure { None, LookAtFolder, NoDescriptorLeft, MakePrivateFolder };
    const struct {
        Failure failure;
        const char* why;
    } cases[] = {
        {Failure::None, "a download that finishes"},
        {Failure::LookAtFolder, "the look at the opened folder fails"},
        {Failure::NoDescriptorLeft, "no descriptor is left to open the folder"},
        {Failure::MakePrivateFolder, "the private folder cannot be made"},
    };
    for (const auto& c : cases) {
        TempDir root;
        const fs::path downloads = root.path() / "Téléchargements";
        fs::create_directory(downloads);
        if (::geteuid() == 0) {
            // The other user passes through the test's folder into a Downloads folder of its own.
            fs::permissions(root.path(), fs::perms::others_exec, fs::perm_options::add);
            ASSERT_EQ(::chown(downloads.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0);
        }
        ASSERT_EQ(::chmod(downloads.c_str(), 0300), 0);

        const ChildRun run = run_unprivileged([&]() -> std::string {
            if (DIR* listing = ::opendir(downloads.c_str())) {
                ::closedir(listing);
                return "the folder can be listed: the case would prove nothing";
            }
            auto held = reserve(downloads, "rapport.pdf");
            if (!held) return "no name held: " + held.error();
            const fs::path destination = held->path;
            StagingStep failing = StagingStep::none;
            if (c.failure == Failure::LookAtFolder) failing = StagingStep::look_at_folder;
            if (c.failure == Failure::MakePrivateFolder) failing = StagingStep::make_private_folder;
            if (c.failure == Failure::NoDescriptorLeft) use_up_descriptors();
            auto staging = StagingFolder::create(destination, std::move(*held), failing);
            if (c.failure != Failure::None) return staging ? "started though a step failed" : "";
            if (!staging) return "not started: " + staging.error();
            std::ofstream(staging->file()) << "%PDF complete";
            if (auto moved = staging->move_into_place(); !moved) return "not moved into place: " + moved.error();
            staging->remove();
            return "";
        });
        if (!run.dropped_rights) GTEST_SKIP() << "root could not become another user, and to root a mode is no limit";
        EXPECT_EQ(run.answer, "") << c.why;

        ASSERT_EQ(::chmod(downloads.c_str(), 0700), 0);
        std::map<std::string, std::string> left;
        for (const auto& [name, entry] : listing(downloads)) left.emplace(name, entry.what);
        if (c.failure == Failure::None) {
            EXPECT_EQ(left, (std::map<std::string, std::string>{{"rapport.pdf", "%PDF complete"}})) << c.why;
            struct stat info {};
            ASSERT_EQ(::lstat((downloads / "rapport.pdf").c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid() == 0 ? kUnprivilegedUser : ::geteuid()) << "made by the user tried";
        } else {
            EXPECT_EQ(left, (std::map<std::string, std::string>{})) << c.why;
        }
    }
}

// A Downloads folder shared with other users, the user's by its rights alone: writable by all
// with the sticky bit (as /tmp), or by a group of the user's with new entries in the folder's
// group (setgid). Downloads arrive whole under the user's name, another user's file at the name
// stays, and a start that fails leaves nothing.
TEST(DownloadFiles, AFolderSharedWithOtherUsersTakesDownloadsAndLeavesTheirFilesAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that is another user's";
    const struct {
        mode_t mode;
        gid_t group;
        const char* why;
    } cases[] = {
        {01777, 0, "writable by all, with the sticky bit"},
        {02770, kUnprivilegedGroup, "writable by the user's group, setgid"},
    };
    for (const auto& c : cases) {
        TempDir root;
        fs::permissions(root.path(), fs::perms::others_exec, fs::perm_options::add);
        const fs::path downloads = root.path() / "Partagé";
        fs::create_directory(downloads);
        ASSERT_EQ(::chown(downloads.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(downloads.c_str(), c.mode), 0);
        std::ofstream(downloads / "rapport.pdf") << "another user's";

        const ChildRun run = run_unprivileged([&]() -> std::string {
            for (int i = 1; i <= 3; ++i) {
                auto held = reserve(downloads, "rapport.pdf");
                if (!held) return "no name held: " + held.error();
                const fs::path destination = held->path;
                const StagingStep failing = i == 3 ? StagingStep::make_private_folder : StagingStep::none;
                auto staging = StagingFolder::create(destination, std::move(*held), failing);
                if (i == 3) return staging ? "started though a step failed" : "";
                if (!staging) return "not started: " + staging.error();
                std::ofstream(staging->file()) << "%PDF " << i;
                if (auto moved = staging->move_into_place(); !moved) return "not moved into place: " + moved.error();
                staging->remove();
            }
            return "";
        });
        if (!run.dropped_rights) GTEST_SKIP() << "root could not become another user";
        EXPECT_EQ(run.answer, "") << c.why;

        std::map<std::string, std::string> left;
        for (const auto& [name, entry] : listing(downloads)) left.emplace(name, entry.what);
        EXPECT_EQ(left, (std::map<std::string, std::string>{{"rapport.pdf", "another user's"},
                                                            {"rapport (1).pdf", "%PDF 1"},
                                                            {"rapport (2).pdf", "%PDF 2"}}))
            << c.why;
        for (const char* name : {"rapport (1).pdf", "rapport (2).pdf"}) {
            struct stat info {};
            ASSERT_EQ(::lstat((downloads / name).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kUnprivilegedUser) << c.why << ": " << name;
        }
    }
}

// A Downloads folder on a disk shared with another system: NTFS, where every file is the
// mount's owner's with mode 0777 (the private folder included), and FAT and exFAT, which have
// neither hard links nor a rename that never replaces. Downloads arrive whole, the next one of
// the same name takes the next free name, and a file that the user saved at the name meanwhile
// is left as is.
TEST(DownloadFiles, DisksOfOtherSystemsTakeDownloadsAndReplaceNothing) {
    for (const ImageKind kind : {ImageKind::ntfs, ImageKind::fat, ImageKind::exfat}) {
        TempDir root;
        auto disk = MountedImage::make(kind, root.path(), root.path() / "Téléchargements");
        if (!disk) GTEST_SKIP() << name_of(kind) << " cannot be mounted here: " << disk.error();
        const fs::path downloads = disk->path();

        const auto download = [&](const std::string& body, bool user_saves_meanwhile) -> zano::platform::Status {
            auto held = reserve(downloads, "rapport.pdf");
            if (!held) return std::unexpected("no name held: " + held.error());
            const fs::path destination = held->path;
            auto staging = StagingFolder::create(destination, std::move(*held));
            if (!staging) return std::unexpected("not started: " + staging.error());
            std::ofstream(staging->file()) << body;
            if (user_saves_meanwhile) {
                fs::remove(destination);
                std::ofstream(destination) << "the user's own";
            }
            auto moved = staging->move_into_place();
            if (!moved) staging->release_held_name();
            staging->remove();
            return moved;
        };

        const auto first = download("%PDF first", false);
        EXPECT_TRUE(first) << name_of(kind) << ": " << (first ? "" : first.error());
        const auto second = download("%PDF second", false);
        EXPECT_TRUE(second) << name_of(kind) << ": " << (second ? "" : second.error());
        EXPECT_FALSE(download("%PDF third", true)) << name_of(kind) << ": the user's file at the name stays";

        std::map<std::string, std::string> left;
        for (const auto& [name, entry] : listing(downloads)) left.emplace(name, entry.what);
        EXPECT_EQ(left, (std::map<std::string, std::string>{{"rapport.pdf", "%PDF first"},
                                                            {"rapport (1).pdf", "%PDF second"},
                                                            {"rapport (2).pdf", "the user's own"}}))
            << name_of(kind);
    }
}

// FAT and exFAT keep the case of a name but find it in any case: the user's "RAPPORT.PDF" is
// the file at "rapport.pdf", so a download of that name takes the next free one, and one whose
// name the user takes in another case meanwhile leaves the user's file as it is.
TEST(DownloadFiles, OnADiskWithoutCaseANameInAnotherCaseIsTaken) {
    for (const ImageKind kind : {ImageKind::fat, ImageKind::exfat}) {
        TempDir root;
        auto disk = MountedImage::make(kind, root.path(), root.path() / "Téléchargements");
        if (!disk) GTEST_SKIP() << name_of(kind) << " cannot be mounted here: " << disk.error();
        const fs::path downloads = disk->path();
        std::ofstream(downloads / "RAPPORT.PDF") << "the user's own";

        auto held = reserve(downloads, "rapport.pdf");
        ASSERT_TRUE(held) << name_of(kind) << ": " << held.error();
        EXPECT_EQ(held->path.filename(), "rapport (1).pdf") << name_of(kind);
        const fs::path destination = held->path;
        auto staging = StagingFolder::create(destination, std::move(*held));
        ASSERT_TRUE(staging) << name_of(kind) << ": " << staging.error();
        std::ofstream(staging->file()) << "%PDF";
        fs::remove(destination);
        std::ofstream(downloads / "RAPPORT (1).PDF") << "the user's second";
        EXPECT_FALSE(staging->move_into_place()) << name_of(kind);
        staging->release_held_name();
        staging->remove();

        std::map<std::string, std::string> left;
        for (const auto& [name, entry] : listing(downloads)) left.emplace(name, entry.what);
        EXPECT_EQ(left, (std::map<std::string, std::string>{{"RAPPORT.PDF", "the user's own"},
                                                            {"RAPPORT (1).PDF", "the user's second"}}))
            << name_of(kind);
    }
}

}  // namespace

TEST(DownloadFiles, ANameADiskRefusesForItsCharactersIsHeldInTheFormThatDiskTakes) {
    const std::vector<std::string> names = {"Bulletin 13:30 \"final?\".pdf", "Relevé de notes – œuvre.pdf"};
    TempDir home;
    // A folder of this system keeps the names as the server gave them.
    for (const std::string& name : names) {
        auto here = reserve(home.path(), name);
        ASSERT_TRUE(here) << here.error();
        EXPECT_EQ(here->path, home.path() / name);
    }

    const struct {
        ImageKind kind;
        // The names held for each of `names`, twice.
        std::vector<std::string> held;
    } disks[] = {
        // FAT through FUSE takes ASCII alone, and not all of it.
        {ImageKind::fat,
         {"Bulletin 13_30 _final__.pdf", "Bulletin 13_30 _final__ (1).pdf", "Releve de notes - oeuvre.pdf",
          "Releve de notes - oeuvre (1).pdf"}},
        // ntfs-3g takes them all.
        {ImageKind::ntfs,
         {names[0], "Bulletin 13:30 \"final?\" (1).pdf", names[1], "Relevé de notes – œuvre (1).pdf"}},
        // exFAT takes any character but those Windows refuses, which exfat-fuse answers with
        // "no such file".
        {ImageKind::exfat,
         {"Bulletin 13_30 _final__.pdf", "Bulletin 13_30 _final__ (1).pdf", names[1],
          "Relevé de notes – œuvre (1).pdf"}},
    };
    for (const auto& disk_case : disks) {
        TempDir root;
        auto disk = MountedImage::make(disk_case.kind, root.path(), root.path() / "Téléchargements");
        if (!disk) GTEST_SKIP() << name_of(disk_case.kind) << " cannot be mounted here: " << disk.error();
        std::vector<std::string> held_names;
        std::map<std::string, std::string> written;
        for (const std::string& name : names) {
            for (int i = 0; i < 2; ++i) {
                auto held = reserve(disk->path(), name);
                ASSERT_TRUE(held) << name_of(disk_case.kind) << ": " << held.error();
                const fs::path destination = held->path;
                held_names.push_back(destination.filename().string());
                auto staging = StagingFolder::create(destination, std::move(*held));
                ASSERT_TRUE(staging) << staging.error();
                const std::string body = "%PDF " + std::to_string(held_names.size());
                std::ofstream(staging->file()) << body;
                EXPECT_TRUE(staging->move_into_place()) << name_of(disk_case.kind);
                staging->remove();
                written.emplace(destination.filename().string(), body);
            }
        }
        EXPECT_EQ(held_names, disk_case.held) << name_of(disk_case.kind);
        std::map<std::string, std::string> left;
        for (const auto& [file, entry] : listing(disk->path())) left.emplace(file, entry.what);
        EXPECT_EQ(left, written) << name_of(disk_case.kind);
    }
}
