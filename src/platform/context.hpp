// The fixed configuration the layer is built with: identity, the policy of the embedded
// pages, the facilities' settings, the permission table of the layer's own commands, and
// the embedded page files. Built once at start and read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zano::platform {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    std::string to_string() const;
};
// Semantic Versioning 2.0.0: "1.2.3", "1.2.3-rc.1+b5". nullopt when the text is no version.
std::optional<SemVer> parse_semver(std::string_view text);
// What decides between two versions that differ only in their build metadata.
enum class BuildMetadata {
    Ignored,    // Semantic Versioning's precedence: "1.0.0+a" and "1.0.0+b" rank equal
    TieBreak,   // a total order: no metadata first, then identifier by identifier
};
// Order of Semantic Versioning: major, minor, patch, then the pre-release (a version without
// one ranks above the same version with one), then, when asked, the build metadata. <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b, BuildMetadata build = BuildMetadata::Ignored);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

enum class PermissionOrigin { Local, Remote };

struct PermissionEntry {
    PermissionOrigin origin = PermissionOrigin::Local;
    std::vector<std::string> window_patterns;   // glob patterns over window labels
    std::vector<std::string> webview_patterns;  // glob patterns over web-view labels
};

struct PermissionTable {
    std::map<std::string, std::vector<PermissionEntry>> allowed;
    std::map<std::string, std::vector<PermissionEntry>> denied;
};

// Whether the table admits `command` from a page that is (or is not) an embedded page,
// shown in window `window_label`.
bool permission_admits(const PermissionTable& table, const std::string& command, bool local_page,
                       const std::string& window_label);
// Glob matching of labels ("*" any run, "?" one character, "[...]" a class).
bool glob_match(std::string_view pattern, std::string_view text);

struct EmbeddedFile {
    std::string_view path;                  // "/index.html"
    std::span<const unsigned char> brotli;  // the file compressed with brotli
    std::string_view content_type;
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
    // "'sha256-…'" source expressions of the script files, added to every HTML page's policy.
    std::vector<std::string> global_script_hashes;
    // Per HTML page, the hashes of its inline scripts.
    std::map<std::string, std::vector<std::string>> inline_script_hashes;
};

struct AppContext {
    PackageInfo package;
    std::string identifier;
    std::string content_security_policy;
    // {"updater": {"endpoints": [], "pubkey": "…"}}, or null for none. Held by pointer so that
    // this header only declares the JSON type.
    std::shared_ptr<const nlohmann::ordered_json> facility_settings;
    PermissionTable permissions;
    EmbeddedAssets assets;
    std::vector<unsigned char> default_icon_rgba;  // 32 × 32 RGBA
    bool with_global_page_interface = true;
};

// An embedded file ready to serve: its bytes, content type and headers.
struct ServedFile {
    std::string content_type;
    std::string body;
    std::string content_security_policy;  // empty unless the file is an HTML page
};
// Looks `path` up (exact match) and decompresses it. nullopt when the table has no such file.
std::optional<ServedFile> serve_embedded_file(const AppContext& context, std::string_view path);

}  // namespace zano::platform
