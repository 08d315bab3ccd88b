// Installing a release archive in place of an application directory, on a real file system in
// a temporary folder: hostile archives, folders that must not update themselves, and a child
// killed while it installs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/updater/system_updater.hpp"
#include "support/clocks.hpp"
#include "support/temp_dir.hpp"
#include "updater_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using zano::platform::UpdateMethod;
using zano::platform::updater::check_app_dir;
using zano::platform::updater::install_package;
using zano::platform::updater::PackageLimits;
using zano::platform::updater::update_method_of;
using zano::test_support::TempDir;
using namespace zano::updater_testing;

// What the program of an application directory prints when run.
std::string run_program(const fs::path& app_dir) {
    FILE* pipe = ::popen(("'" + (app_dir / "bin/zano-desktop").string() + "' 2>&1").c_str(), "r");
    if (!pipe) return "<popen failed>";
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::vector<std::string> beside(const fs::path& app_dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(app_dir.parent_path())) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The snapshot a complete installation of `version` has.
std::map<std::string, std::string> expected_files(const std::string& version) {
    TempDir dir;
    install_release_files(dir.path(), version);
    return snapshot(dir.path());
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_dir_ = root_.path() / "zano-desktop";
        install_release_files(app_dir_, "0.4.2");
        before_ = snapshot(app_dir_);
    }
    TempDir root_;
    fs::path app_dir_;
    std::map<std::string, std::string> before_;
};

TEST_F(PackageTest, ANewReleaseTakesThePlaceOfTheOldOne) {
    auto entries = release_entries("0.5.0");
    // Links that stay inside the folder are kept as they are.
    entries.push_back(Entry::symlink("zano-desktop/share/zano-desktop/current", "version"));
    entries.push_back(Entry::symlink("zano-desktop/share/zano-desktop/program", "../../bin/zano-desktop"));
    entries.push_back(Entry::hardlink("zano-desktop/bin/zano-desktop-again", "zano-desktop/bin/zano-desktop"));
    const auto installed = install_package(app_dir_, "0.5.0", make_archive(entries));
    ASSERT_TRUE(installed.has_value()) << installed.error();

    auto files = snapshot(app_dir_);
    EXPECT_EQ(files["share/zano-desktop/current"], "-> version");
    EXPECT_EQ(files["share/zano-desktop/program"], "-> ../../bin/zano-desktop");
    EXPECT_EQ(files["bin/zano-desktop-again"], files["bin/zano-desktop"]);
    EXPECT_TRUE(fs::equivalent(app_dir_ / "bin/zano-desktop-again", app_dir_ / "bin/zano-desktop"));
    files.erase("share/zano-desktop/current");
    files.erase("share/zano-desktop/program");
    files.erase("bin/zano-desktop-again");
    EXPECT_EQ(files, expected_files("0.5.0"));
    EXPECT_EQ(run_program(app_dir_), "0.5.0\n");
    // Nothing is left beside it: the old version is gone.
    EXPECT_EQ(beside(app_dir_), std::vector<std::string>{"zano-desktop"});
    struct stat info{};
    ASSERT_EQ(::stat(app_dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "the new folder keeps the old one's permissions, not mkdtemp's";
}

TEST_F(PackageTest, HostileOrWrongArchivesAreRefusedAndNothingChanges) {
    const auto with = [](std::vector<Entry> extra, const std::string& version = "0.5.0") {
        auto entries = release_entries(version);
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_archive(entries);
    };
    auto without_program = release_entries("0.5.0");
    std::erase_if(without_program, [](const Entry& e) { return e.path == "zano-desktop/bin/zano-desktop"; });
    auto not_executable = release_entries("0.5.0");
    for (auto& e : not_executable)
        if (e.path == "zano-desktop/bin/zano-desktop") e.mode = 0644;

    struct Case {
        const char* why;
        std::string package;
        std::string error_part;
        PackageLimits limits = {};
    };
    const Case cases[] = {
        {"a path with ..", with({Entry::file("zano-desktop/../evil", "x")}), "chemin qui sort de son dossier"},
        {"a path that leaves through ..", with({Entry::file("zano-desktop/bin/../../../evil", "x")}),
         "chemin qui sort de son dossier"},
        {"an absolute path", with({Entry::file("/tmp/zano-evil", "x")}), "un chemin absolu"},
        {"a symbolic link out of the folder", with({Entry::symlink("zano-desktop/share/out", "../../..")}),
         "un lien qui sort de son dossier"},
        {"an absolute symbolic link", with({Entry::symlink("zano-desktop/share/passwd", "/etc/passwd")}),
         "un lien qui sort de son dossier"},
        {"a link up and down again", with({Entry::symlink("zano-desktop/share/x", "../bin/../../y")}),
         "un lien qui sort de son dossier"},
        {"a file written through a link",
         with({Entry::symlink("zano-desktop/share/l", "."), Entry::file("zano-desktop/share/l/x", "x")}),
         "écrit à travers un lien"},
        {"a hard link out of the folder", with({Entry::hardlink("zano-desktop/bin/pw", "/etc/passwd")}),
         "lien physique"},
        {"a hard link through ..", with({Entry::hardlink("zano-desktop/bin/pw", "zano-desktop/../etc/passwd")}),
         "lien physique"},
        {"a hard link to a missing file", with({Entry::hardlink("zano-desktop/bin/pw", "zano-desktop/nothing")}),
         "lien physique"},
        {"a device node", with({Entry::device("zano-desktop/share/null")}), "un périphérique"},
        {"a named pipe", with({Entry{Entry::Kind::Fifo, "zano-desktop/share/fifo", {}, 0644}}),
         "un périphérique, un tube ou une socket"},
        {"a decompression bomb over the cap",
         with({Entry::file("zano-desktop/share/bomb", std::string(8 << 20, '\0'))}),
         "se décompresse en plus de 1048576 octets", PackageLimits{.max_entries = 1000, .max_bytes = 1 << 20}},
        {"more entries than the cap", with({}), "plus de 5 entrées",
         PackageLimits{.max_entries = 5, .max_bytes = 1 << 20}},
        {"no program", make_archive(without_program), "n'a pas de programme bin/zano-desktop"},
        {"a program that cannot run", make_archive(not_executable), "n'a pas de programme bin/zano-desktop"},
        {"an older package offered as the new version", make_archive(release_entries("0.4.1")),
         "est la version 0.4.1, pas la version proposée 0.5.0"},
        {"a package of another build", make_archive(release_entries("0.5.0+b2")), "pas la version proposée"},
        {"two top folders", with({Entry::file("other/file", "x")}), "a plus d'un dossier de tête"},
        {"the same file twice", with({Entry::file("zano-desktop/share/zano-desktop/version", "0.5.0\n")}),
         "contient deux fois"},
        {"no archive at all", std::string("this is not a tar.gz"), "n'est pas une archive de publication"},
        {"an empty archive", make_archive({}), "est vide"},
    };
    for (const auto& c : cases) {
        const auto installed = install_package(app_dir_, "0.5.0", c.package, c.limits);
        ASSERT_FALSE(installed.has_value()) << c.why;
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.why << ": " << installed.error();
        EXPECT_EQ(snapshot(app_dir_), before_) << c.why;
        EXPECT_EQ(beside(app_dir_), std::vector<std::string>{"zano-desktop"}) << c.why << ": a folder was left behind";
    }
    EXPECT_FALSE(fs::exists("/tmp/zano-evil"));
    EXPECT_FALSE(fs::exists(root_.path() / "evil"));
}

TEST_F(PackageTest, OnlyAFolderInstalledFromTheReleaseArchiveUpdatesItself) {
    const std::string package = make_archive(release_entries("0.5.0"));

    TempDir build_tree;
    write_file(build_tree.path() / "zano-desktop", "#!/bin/sh\n");
    struct Case {
        const char* why;
        fs::path dir;
        std::string error_part;
    };
    const Case cases[] = {
        {"a build tree", build_tree.path(), "ne peut pas se mettre à jour lui-même"},
        {"the Debian package's files", "/usr/lib/zano-desktop",
         "gestionnaire de paquets du système : mettez-le à jour avec apt"},
        {"a relative folder", "zano-desktop", "est inconnu"},
        {"no folder", "", "est inconnu"},
        {"the root", "/", "est inconnu"},
    };
    for (const auto& c : cases) {
        const auto installed = install_package(c.dir, "0.5.0", package);
        ASSERT_FALSE(installed.has_value()) << c.why;
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.why << ": " << installed.error();
    }
    EXPECT_EQ(snapshot(build_tree.path()).size(), 1u);
    EXPECT_TRUE(check_app_dir(app_dir_).has_value());
}

TEST_F(PackageTest, AFolderTheUserCannotWriteIsLeftAlone) {
    // The application directory itself, or the folder that holds it (where the new version is
    // unpacked and the two are exchanged).
    for (const fs::path& locked : {app_dir_, root_.path()}) {
        UnwritableFolder unwritable(locked);
        if (!unwritable.locked()) GTEST_SKIP() << "this file system cannot refuse a write to " << locked;
        const auto installed = install_package(app_dir_, "0.5.0", make_archive(release_entries("0.5.0")));
        ASSERT_FALSE(installed.has_value()) << locked;
        EXPECT_EQ(installed.error().find("Le dossier " + locked.string() +
                                         " ne peut pas être modifié par cet utilisateur : "),
                  0u)
            << installed.error();
        EXPECT_EQ(update_method_of(app_dir_), UpdateMethod::NewArchive) << locked;
    }
    EXPECT_EQ(snapshot(app_dir_), before_);
    EXPECT_EQ(update_method_of(app_dir_), UpdateMethod::Replace) << "writable again";
}

TEST_F(PackageTest, HowACopyTakesANewVersionIsKnownFromItsFolderAlone) {
    TempDir build_tree;
    write_file(build_tree.path() / "zano-desktop", "#!/bin/sh\n");
    TempDir only_program;  // bin/zano-desktop without the version file
    write_file(only_program.path() / "bin/zano-desktop", "#!/bin/sh\n");
    struct Case {
        const char* why;
        fs::path dir;
        UpdateMethod method;
    };
    const Case cases[] = {
        {"a folder installed from the release archive", app_dir_, UpdateMethod::Replace},
        {"the Debian package's /usr", "/usr", UpdateMethod::SystemPackage},
        {"a folder below /usr", "/usr/lib/zano-desktop", UpdateMethod::SystemPackage},
        {"a build tree", build_tree.path(), UpdateMethod::NewArchive},
        {"a program without its version file", only_program.path(), UpdateMethod::NewArchive},
        {"a folder that does not exist", root_.path() / "gone", UpdateMethod::NewArchive},
        {"an unknown folder", "", UpdateMethod::NewArchive},
        {"a relative folder", "zano-desktop", UpdateMethod::NewArchive},
        {"/usrlocal is not below /usr", "/usrlocal/zano", UpdateMethod::NewArchive},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_method_of(c.dir), c.method) << c.why;
        // The same rule as the installation's: a folder it would refuse is never told to replace itself.
        EXPECT_EQ(check_app_dir(c.dir).has_value(), c.method == UpdateMethod::Replace) << c.why;
    }
}

TEST_F(PackageTest, WhatAnInterruptedInstallationLeftIsRemovedByTheNextOne) {
    fs::create_directories(root_.path() / ".zano-desktop.update-Ab12Cd" / "bin");
    write_file(root_.path() / ".zano-desktop.update-Ab12Cd" / "bin" / "zano-desktop", "half");
    fs::create_directories(root_.path() / "other-program");
    ASSERT_TRUE(install_package(app_dir_, "0.5.0", make_archive(release_entries("0.5.0"))).has_value());
    EXPECT_EQ(beside(app_dir_), (std::vector<std::string>{"other-program", "zano-desktop"}));
}

// ---- killed installations --------------------------------------------------------------------

// A child installs two releases in turn, over and over, and is killed at spread-out moments;
// after every kill the application directory is one complete release, and it runs.
TEST(PackageCrash, AKilledInstallationLeavesOneCompleteVersion) {
    TempDir root(zano::test_support::fast_directory());
    const fs::path app_dir = root.path() / "zano-desktop";
    install_release_files(app_dir, "0.4.2");
    const std::string versions[] = {"0.5.0", "0.4.2"};
    // Many files make an installation long enough for kills to land inside it.
    std::string packages[2];
    for (int i = 0; i < 2; ++i) {
        auto entries = release_entries(versions[i]);
        for (int f = 0; f < 60; ++f)
            entries.push_back(Entry::file("zano-desktop/share/zano-desktop/data/" + std::to_string(f), std::string(2000, 'a' + i)));
        packages[i] = make_archive(entries);
    }
    std::map<std::string, std::string> expected[2];
    for (int i = 0; i < 2; ++i) {
        TempDir dir;
        install_release_files(dir.path(), versions[i]);
        for (int f = 0; f < 60; ++f)
            write_file(dir.path() / "share/zano-desktop/data" / std::to_string(f), std::string(2000, 'a' + i));
        expected[i] = snapshot(dir.path());
    }

    // The window of kill moments: a few installations long.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(install_package(app_dir, versions[i % 2], packages[i % 2]).has_value());
    long window_us = std::clamp<long>(
        static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()),
        500, 200000);

    std::mt19937 random(static_cast<unsigned>(::getpid()));
    int leftovers = 0, seen[2] = {0, 0};
    // A forked child can install much more slowly than the parent did (copy-on-write faults,
    // sanitizers): when most kills land before its first installation completes, the window
    // is widened, or the directory would never change and one version never be seen.
    int kills_after_an_installation = 0;
    constexpr int kKills = 250, kRound = 25;
    for (int kill = 0; kill < kKills; ++kill) {
        if (kill > 0 && kill % kRound == 0) {
            if (kills_after_an_installation < kRound / 5) window_us = std::min<long>(window_us * 2, 5'000'000);
            kills_after_an_installation = 0;
        }
        std::uniform_int_distribution<long> delay(0, window_us);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)!::write(ready[1], "i", 1);
            for (int n = kill;; ++n) {
                (void)install_package(app_dir, versions[n % 2], packages[n % 2]);
                (void)!::write(ready[1], "d", 1);
            }
        }
        ::close(ready[1]);
        char started = 0;
        ASSERT_EQ(::read(ready[0], &started, 1), 1);
        zano::test_support::spin_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child's write end is closed now: what is left in the pipe are its completed installations.
        char done = 0;
        if (::read(ready[0], &done, 1) == 1) ++kills_after_an_installation;
        ::close(ready[0]);

        if (beside(app_dir).size() > 1) ++leftovers;
        const auto files = snapshot(app_dir);
        const int which = files == expected[0] ? 0 : (files == expected[1] ? 1 : -1);
        ASSERT_NE(which, -1) << "kill " << kill << ": the application directory is no complete version";
        ++seen[which];
        ASSERT_EQ(run_program(app_dir), versions[which] + "\n") << "kill " << kill;
    }
    // Kills did land inside installations, and both versions were seen: otherwise the checks
    // above held trivially.
    EXPECT_GT(leftovers, 0);
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    // The next installation cleans up whatever the last kill left.
    ASSERT_TRUE(install_package(app_dir, versions[0], packages[0]).has_value());
    EXPECT_EQ(beside(app_dir), std::vector<std::string>{"zano-desktop"});
}

}  // namespace
