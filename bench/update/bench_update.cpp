// The updater's signature check and installation of a release archive of this build (the
// application's program, its version file and desktop entry), each beside the tool a user
// would run on the same file in the same run, interleaved:
//   verify_minisign   against  minisign -V -p key -m package -x package.minisig
//   install_package   against  tar -xzf package -C fresh folder
// Ours runs in this process (reading the package from disk included); the tools run as child
// processes, so their figures include a process start: the comparison is of what it costs to
// check and to unpack the package either way. The goal is at most 1.2 times each tool.
//
// Usage: bench_update [rounds]   (needs minisign and tar)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/updater/system_updater.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zano::platform::updater::install_package;
using zano::platform::updater::verify_minisign;

// One read of the whole file, as the download leaves the package in memory.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Runs a program with its arguments, no shell, and waits: whether it exited with 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Empty when the tool failed.
std::string base64_of_file(const fs::path& path, const fs::path& work) {
    // The system's tool encodes it: no second Base64 here.
    const fs::path out = work / (path.filename().string() + ".b64");
    if (std::system(("base64 -w0 '" + path.string() + "' > '" + out.string() + "'").c_str()) != 0) return {};
    return read_file(out);
}

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    char pattern[] = "/tmp/zano-bench-update-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path work = pattern;

    // The release archive of this build, as the release process makes it.
    const fs::path tree = work / "tree" / "zano-desktop-bench-linux";
    fs::create_directories(tree / "bin");
    fs::copy_file(ZANO_BENCH_PROGRAM, tree / "bin" / "zano-desktop");
    write_file(tree / "share" / "zano-desktop" / "version", "9.9.9\n");
    write_file(tree / "share" / "applications" / "zano-desktop.desktop", "[Desktop Entry]\nName=ZANO Desktop\n");
    const fs::path package = work / "package.tar.gz";
    const fs::path key = fs::path(ZANO_TEST_FIXTURES_DIR) / "test-update.key";
    const fs::path public_key = fs::path(ZANO_TEST_FIXTURES_DIR) / "test-update.pub";
    if (!run({"tar", "-czf", package.string(), "-C", (work / "tree").string(), "zano-desktop-bench-linux"}) ||
        !run({"minisign", "-S", "-s", key.string(), "-m", package.string()})) {
        std::fprintf(stderr, "tar and minisign are needed\n");
        return 1;
    }
    const std::string signature = base64_of_file(package.string() + ".minisig", work);
    const std::string public_base64 = base64_of_file(public_key, work);
    if (signature.empty() || public_base64.empty()) {
        std::fprintf(stderr, "base64 is needed\n");
        return 1;
    }
    const fs::path app_dir = work / "installed" / "zano-desktop";
    write_file(app_dir / "bin" / "zano-desktop", "old");
    fs::permissions(app_dir / "bin" / "zano-desktop", fs::perms::owner_all);
    write_file(app_dir / "share" / "zano-desktop" / "version", "9.9.8\n");

    std::vector<double> ours_verify, tool_verify, ours_unpack, tool_unpack;
    for (int round = 0; round < rounds; ++round) {
        ours_verify.push_back(milliseconds([&] {
            if (!verify_minisign(read_file(package), signature, public_base64)) std::abort();
        }));
        tool_verify.push_back(milliseconds([&] {
            if (!run({"minisign", "-Vq", "-p", public_key.string(), "-m", package.string()})) std::abort();
        }));
        ours_unpack.push_back(milliseconds([&] {
            if (auto installed = install_package(app_dir, "9.9.9", read_file(package)); !installed) {
                std::fprintf(stderr, "%s\n", installed.error().c_str());
                std::abort();
            }
        }));
        const fs::path fresh = work / ("tar-" + std::to_string(round));
        fs::create_directories(fresh);
        tool_unpack.push_back(milliseconds([&] {
            if (!run({"tar", "-xzf", package.string(), "-C", fresh.string()})) std::abort();
        }));
        fs::remove_all(fresh);
    }
    const double size_mib = static_cast<double>(fs::file_size(package)) / (1 << 20);
    std::printf("package: %.1f MiB, %d rounds, median milliseconds\n", size_mib, rounds);
    std::printf("%-22s %10s %10s %8s\n", "step", "ours", "tool", "ratio");
    const auto row = [](const char* step, const std::vector<double>& ours, const std::vector<double>& tool) {
        const double a = median(ours), b = median(tool);
        std::printf("%-22s %10.2f %10.2f %7.2fx\n", step, a, b, a / b);
    };
    row("signature check", ours_verify, tool_verify);
    row("unpack (install)", ours_unpack, tool_unpack);
    fs::remove_all(work);
    return 0;
}
