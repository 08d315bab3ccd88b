// Our updater facility on Debian's libraries: the program's HTTPS client on libcurl for the
// check and the download (HTTPS only, the built-in roots), libsodium for the minisign
// signature, libarchive to unpack the release archive, and renameat2 to swap the application
// directory in one step.
//
// Only an application directory installed from the release archive updates itself: the
// folder that holds bin/zano-desktop and share/zano-desktop/version. A build tree, the Debian
// package's files under /usr (apt updates those) or a folder the user cannot write are
// refused before anything is touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/updater.hpp"

namespace zano::platform::updater {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// Bounds of what a package may unpack to, so that a hostile archive cannot fill the disk.
struct PackageLimits {
    std::uint64_t max_entries = 20000;
    std::uint64_t max_bytes = std::uint64_t{2} << 30;  // 2 GiB unpacked
};

// How long a package download may take in all. Each wait is bounded by the request time-out
// (the connection, every silence), but that alone lets a server that sends a byte now and then
// hold the download, and the user's wait for the failure banner, for ever.
//
// The deadline grows with the size the answer announces because a fixed one would fail a large
// package on a slow but honest connection: it is the time-out (the connection and the head)
// plus the announced length at the floor speed. The floor, 32 KiB/s (256 kbit/s), is below
// any connection still in use for a desktop (a weak mobile link gives several times that):
// a 5 MiB package may take 25 s + 160 s, the 512 MiB cap of `max_download_bytes` 25 s + about
// 4 h 30 min, the longest any server can hold the task. An answer that announces no length
// gets a fixed 10 minutes, about 19 MiB at the floor speed, ample for this program's package;
// a larger one must be served with its length. Until the head of the answer is in, the
// time-out alone is allowed.
//
// The announced length is the one the HTTPS client goes by (a chunked answer announces none,
// whatever its Content-Length says), and counts for no more than the size cap: no answer, of
// whatever shape, is allowed longer than the cap takes at the floor speed.
struct DownloadDeadline {
    std::uint64_t floor_bytes_per_second = 32 * 1024;
    std::chrono::milliseconds unannounced{std::chrono::minutes(10)};
};

// The time a download may take from its start: `timeout` plus `announced` bytes, at most
// `max_bytes`, at the floor speed, or the fixed deadline when no length is announced. Saturates
// at the longest duration rather than wrapping.
std::chrono::milliseconds download_time_allowed(std::chrono::milliseconds timeout,
                                                std::optional<std::uint64_t> announced, std::uint64_t max_bytes,
                                                const DownloadDeadline& deadline);

struct SystemUpdaterSettings {
    std::string running_version;  // "0.4.2"
    std::string target;           // "linux"
    std::string arch;             // "x86_64", as `uname -m` names it
    std::string user_agent;
    // The application directory to replace; empty when unknown (the check still works; the
    // copy is told to install the new release archive).
    std::filesystem::path app_dir;
    std::uint64_t max_download_bytes = std::uint64_t{512} << 20;  // 512 MiB
    DownloadDeadline download_deadline;
    std::size_t max_description_bytes = 1 << 20;
    PackageLimits limits;
};

class SystemUpdater : public UpdaterFacility {
public:
    explicit SystemUpdater(SystemUpdaterSettings settings) : settings_(std::move(settings)) {}
    UpdateMethod update_method() override;
    Result<std::unique_ptr<Updater>> build_updater(UpdaterOptions options) override;
    Result<std::string> download_update(const Update& update) override;
    Status verify_update_signature(std::string_view package, std::string_view signature,
                                   std::string_view public_key) override;
    Status install_update(const Update& update, std::string_view package) override;

private:
    SystemUpdaterSettings settings_;
};

// ---- the pieces, each usable on its own ------------------------------------------------------

// The application directory of the program at `executable` (its real path): the parent of its
// "bin" folder. Does not check the directory; see `check_app_dir`.
std::filesystem::path app_dir_of(const std::filesystem::path& executable);

// Whether `app_dir` is an application directory that may replace itself: a French error
// that says why not.
Status check_app_dir(const std::filesystem::path& app_dir);

// How the copy in `app_dir` takes a new version: it replaces itself when `check_app_dir`
// accepts the folder; a folder below /usr belongs to the Debian package; anything else (a
// build tree, a folder this user cannot write, an unknown folder) takes a new release archive.
UpdateMethod update_method_of(const std::filesystem::path& app_dir);

// `endpoint` with "{{target}}", "{{arch}}" and "{{current_version}}" replaced, both as written
// and in their percent-encoded form ("%7B%7Btarget%7D%7D").
std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// Reads a release description: "version", "notes", "pub_date", and "url" and "signature"
// under "platforms" → "<target>-<arch>", or at the top level when there is no "platforms".
// nullopt when the release is not greater than `current_version` (build metadata as the last
// tie-break); an English error for anything malformed.
Result<std::optional<Update>> read_release(std::string_view body, const SystemUpdaterSettings& settings);

// The answer to a check: 204 is no update, 200 is a release description, any other status
// an error naming it.
Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                const SystemUpdaterSettings& settings);

// "404 Not Found": the status code and its reason phrase (the code alone when unknown).
std::string status_text(long status);

// Checks a minisign signature (prehashed "ED" or legacy "Ed") of `package`.
Status verify_minisign(std::string_view package, std::string_view signature_base64,
                       std::string_view public_key_base64);

// Unpacks the release archive `package` into a new folder beside `app_dir`, checks it holds
// bin/zano-desktop and the version `expected_version`, swaps it with `app_dir` in one atomic
// step and removes the old version.
Status install_package(const std::filesystem::path& app_dir, std::string_view expected_version,
                       std::string_view package, const PackageLimits& limits = {});

}  // namespace zano::platform::updater
