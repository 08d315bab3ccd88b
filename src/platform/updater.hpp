// The updater facility: asks an update endpoint for a newer release, downloads its package,
// checks the package's minisign signature and puts the new version in place of the running
// application. The system decides when and what to tell the user (src/update); this layer only
// carries the steps out. The errors of the check, the download and the signature are the
// facility's own English texts; the refusals this program adds around them (its download
// bounds, the archive's rules, the application folder's checks) are French.
//
// Every operation blocks its thread for up to its time-out: callers run them as tasks on the
// async runtime, never on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zano::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What one check is asked with. The endpoints may hold the placeholders "{{target}}",
// "{{arch}}" and "{{current_version}}", plain or percent-encoded.
struct UpdaterOptions {
    std::vector<std::string> endpoints;
    std::chrono::milliseconds timeout{25000};
    HttpHeaders headers;
};

// One release that a check found newer than the running version, with what its download
// needs.
struct Update {
    std::string version;          // the release's version
    std::string current_version;  // the running version it was compared with
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;     // the package, an https address
    std::string signature;        // Base64 of the minisign signature file of the package
    std::chrono::milliseconds timeout{25000};
    HttpHeaders headers;
};

// An updater built for one set of endpoints.
class Updater {
public:
    virtual ~Updater() = default;
    // The newest release offered, or nullopt when there is no update (the server said so,
    // or offers a version that is not greater than the running one).
    [[nodiscard]] virtual std::expected<std::optional<Update>, std::string> check_for_update() = 0;
};

// How the running copy of the application takes a new version.
enum class UpdateMethod {
    Replace,        // it replaces itself: the download, the signature check and the installation
    SystemPackage,  // installed by the system's package manager, which updates it
    NewArchive,     // a build tree, a folder it cannot write, or an unknown place: the user
                    // installs the new release archive
};

class UpdaterFacility {
public:
    virtual ~UpdaterFacility() = default;
    // Known before any download, from the running copy's folder alone: the same checks as the
    // installation's, so that a copy that cannot replace itself is never offered to.
    [[nodiscard]] virtual UpdateMethod update_method() = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<Updater>, std::string> build_updater(
        UpdaterOptions options) = 0;
    // The package's bytes, held whole in memory.
    [[nodiscard]] virtual std::expected<std::string, std::string> download_update(const Update& update) = 0;
    // Whether `package` carries a valid minisign signature of the holder of `public_key`
    // (both given as the Base64 text of the minisign file).
    [[nodiscard]] virtual std::expected<void, std::string> verify_update_signature(std::string_view package,
                                                                                   std::string_view signature,
                                                                                   std::string_view public_key) = 0;
    // Puts the (already verified) package in place of the running application.
    [[nodiscard]] virtual std::expected<void, std::string> install_update(const Update& update,
                                                                          std::string_view package) = 0;
};

}  // namespace zano::platform
