// The writer of the settings file: a fixed, hand-written layout (so the file reads the same
// whatever JSON library is around) and a write that never leaves a half-written settings file.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "settings/settings.hpp"
#include "url/text.hpp"

namespace zano::settings {
namespace {

constexpr std::string_view kDirectoryUnavailable = "Répertoire de configuration indisponible.";
constexpr std::string_view kNotSerialisable = "Réglages non sérialisables.";
constexpr std::string_view kNotSaved = "Configuration non enregistrable.";

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The shortest text that reads back as the same double, always with a fraction or an exponent
// so that it reads back as a float: 1440.0, 1.1. False for a value JSON cannot carry.
bool append_float(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, result.ptr);
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
    return true;
}

void append_key(std::string& out, int level, std::string_view key) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += '"';
    out += key;  // field names need no escape
    out += "\": ";
}

bool append_server(std::string& out, const ServerProfile& server) {
    out += "    {\n";
    append_key(out, 3, "url");
    if (!text::append_json_string(out, server.url)) return false;
    out += ",\n";
    append_key(out, 3, "label");
    if (!text::append_json_string(out, server.label)) return false;
    out += ",\n";
    append_key(out, 3, "last_ok");
    append_unsigned(out, server.last_ok);
    out += ",\n";
    append_key(out, 3, "last_latency_ms");
    append_unsigned(out, server.last_latency_ms);
    out += ",\n";
    append_key(out, 3, "last_opened");
    append_unsigned(out, server.last_opened);
    out += "\n    }";
    return true;
}

// Writes all of `text` to `fd`, repeating writes cut short or interrupted by a signal.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;  // no progress: would loop for ever
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> serialize_settings(const Settings& settings) {
    std::string out;
    out.reserve(256 + settings.servers.size() * 192);
    out += "{\n";
    append_key(out, 1, "version");
    append_unsigned(out, settings.version);
    out += ",\n";
    append_key(out, 1, "active");
    if (!text::append_json_string(out, settings.active)) return std::unexpected(std::string(kNotSerialisable));
    out += ",\n";
    append_key(out, 1, "auto_open");
    out += settings.auto_open ? "true" : "false";
    out += ",\n";
    append_key(out, 1, "servers");
    if (settings.servers.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < settings.servers.size(); ++i) {
            if (i > 0) out += ",\n";
            if (!append_server(out, settings.servers[i])) return std::unexpected(std::string(kNotSerialisable));
        }
        out += "\n  ]";
    }
    out += ",\n";
    append_key(out, 1, "window");
    out += "{\n";
    append_key(out, 2, "width");
    if (!append_float(out, settings.window.width)) return std::unexpected(std::string(kNotSerialisable));
    out += ",\n";
    append_key(out, 2, "height");
    if (!append_float(out, settings.window.height)) return std::unexpected(std::string(kNotSerialisable));
    out += ",\n";
    append_key(out, 2, "maximized");
    out += settings.window.maximized ? "true" : "false";
    out += ",\n";
    append_key(out, 2, "zoom");
    if (!append_float(out, settings.window.zoom)) return std::unexpected(std::string(kNotSerialisable));
    out += "\n  }\n}";
    return out;
}

std::expected<void, std::string> save_settings(const std::filesystem::path& dir, const Settings& settings) {
    // New directories get 0777 less the umask: create_directories asks mkdir for 0777.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return std::unexpected(std::string(kDirectoryUnavailable));

    std::string text;
    try {
        auto serialised = serialize_settings(settings);
        if (!serialised) return std::unexpected(std::move(serialised).error());
        text = std::move(*serialised);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kNotSerialisable));
    }

    // One fixed temporary name is safe: writers hold the settings lock and only one instance
    // of the application runs.
    const std::filesystem::path target = dir / kSettingsFileName;
    const std::filesystem::path temporary = dir / kSettingsTempFileName;

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::string(kNotSaved));
    const bool written = write_all(fd, text);
    // A failing close can be the first report of a lost write (NFS, quotas); on Linux the
    // descriptor is gone even then, so it is never retried.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    if (!written || !closed) return std::unexpected(std::string(kNotSaved));

    // Nothing is synchronised to stable storage: the rename alone guarantees that a reader
    // sees either the old file or the new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(std::string(kNotSaved));
    return {};
}

}  // namespace zano::settings
