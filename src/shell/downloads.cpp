#include "shell/downloads.hpp"

#include <mutex>

#include "settings/settings.hpp"
#include "shell/page_alert.hpp"
#include "url/text.hpp"
#include "url/url.hpp"

namespace zano::shell {

namespace {

// The final component of a suggested name; empty when nothing usable is left.
std::string final_component(std::string_view suggested) {
    if (const std::size_t slash = suggested.rfind('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested == "." || suggested == "..") return {};
    // A NUL would cut the name short at the system's interface.
    if (suggested.find('\0') != std::string_view::npos) return {};
    return std::string(suggested);
}

// "stem" + `suffix` + "ext" of `name`, no longer than kLongestFileName. The stem is cut at a
// character's boundary; an extension as long as half the limit is no extension, cut as the rest.
std::string fitted_name(const std::string& name, const std::string& suffix) {
    const std::filesystem::path plain(name);
    std::string stem = plain.stem().string();
    std::string extension = plain.extension().string();
    if (stem.size() + suffix.size() + extension.size() <= kLongestFileName) return stem + suffix + extension;
    if (extension.size() + suffix.size() >= kLongestFileName / 2) {
        stem = name;
        extension.clear();
    }
    const std::size_t room = kLongestFileName - suffix.size() - extension.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        // Not inside a UTF-8 sequence: back to the byte that starts it.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

// The last segment of the address's path exactly as written (escapes kept), or the fallback
// name for an address without a hierarchical path or whose path ends with "/".
std::string file_name_of(const std::string& address) {
    auto parsed = url::parse_url(address);
    if (!parsed || parsed->opaque_path) return kFallbackDownloadName;
    const std::string& path = parsed->path;
    const std::size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? std::string(kFallbackDownloadName) : last;
}

// The final component of the destination as the user reads it: bytes that are not UTF-8
// (a file system name may hold any) become U+FFFD.
std::string display_name(const std::filesystem::path& destination) {
    return text::repair_utf8(destination.filename().string());
}

}  // namespace

std::string download_file_name(std::string_view suggested, const std::string& address) {
    std::string name = final_component(suggested);
    return fitted_name(name.empty() ? file_name_of(address) : name, "");
}

std::string numbered_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    return fitted_name(name, " (" + std::to_string(n) + ")");
}

bool may_download(const url::Origin& origin, platform::DownloadEvent& event) {
    if (event.main_frame_navigation) {
        auto address = url::parse_url(event.url);
        if (address && url::url_origin(*address) == origin) return true;
    }
    return event.gesture.spend();
}

bool on_platform_download(platform::App& app, const std::string& label, const url::Origin& origin,
                          platform::DownloadEvent& event) {
    auto state = app.lookup_state<settings::AppState>();

    if (event.kind == platform::DownloadEvent::Kind::Requested) {
        if (!may_download(origin, event)) return false;
        if (!event.destination.string().starts_with('/')) {
            auto folder = app.standard_dir(platform::StandardDir::Downloads);
            if (!folder) folder = app.standard_dir(platform::StandardDir::Temp);
            const std::string name = download_file_name(event.suggested_name, event.url);
            event.destination = folder ? *folder / name : std::filesystem::path(name);
        }
        // The first free of the name and its numbered forms is held before it is announced.
        // When none can be held the download goes on to fail at the layer, as any that
        // cannot be written.
        if (event.destination.is_absolute() && event.destination.has_filename()) {
            const std::filesystem::path wanted = event.destination;
            auto held = app.hold_free_file(wanted, [&wanted](unsigned n) -> std::filesystem::path {
                if (n >= kNumberedNameLimit) return {};
                return wanted.parent_path() / numbered_name(wanted.filename().string(), n);
            });
            if (held) {
                event.destination = *held;
                event.held = true;
            }
        }
        const std::string name = display_name(event.destination);
        if (state) {
            std::lock_guard lock(state->downloads_mutex);
            state->downloads.insert_or_assign(event.id, name);
        }
        show_page_alert(app, label, AlertKind::Info,
                        "Téléchargement de « " + name + " » dans votre dossier Téléchargements…");
        return true;
    }

    std::string name = "le fichier";
    if (state) {
        std::lock_guard lock(state->downloads_mutex);
        if (auto entry = state->downloads.find(event.id); entry != state->downloads.end()) {
            name = std::move(entry->second);
            state->downloads.erase(entry);
        }
    }
    if (event.success && event.kind == platform::DownloadEvent::Kind::Finished)
        show_page_alert(app, label, AlertKind::Success, "« " + name + " » est enregistré dans Téléchargements.");
    else
        show_page_alert(app, label, AlertKind::Error, "Le téléchargement de « " + name + " » a échoué.");
    return true;
}

}  // namespace zano::shell
