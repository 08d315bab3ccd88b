#include "shell/downloads.hpp"

#include <mutex>

#include "settings/settings.hpp"
#include "shell/page_alert.hpp"
#include "url/text.hpp"
#include "url/url.hpp"

namespace zano::shell {

namespace {

// The address as the URL parser writes it out, which is the key of the downloads in flight.
std::string address_key(const std::string& address) {
    auto parsed = url::parse_url(address);
    return parsed ? parsed->href() : address;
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
    const std::string key = address_key(event.url);

    if (event.kind == platform::DownloadEvent::Kind::Requested) {
        if (!may_download(origin, event)) return false;
        if (!event.destination.string().starts_with('/')) {
            auto folder = app.standard_dir(platform::StandardDir::Downloads);
            if (!folder) folder = app.standard_dir(platform::StandardDir::Temp);
            const std::string name = file_name_of(event.url);
            event.destination = folder ? *folder / name : std::filesystem::path(name);
        }
        const std::string name = display_name(event.destination);
        if (state) {
            std::lock_guard lock(state->downloads_mutex);
            state->downloads[key] = name;
        }
        show_page_alert(app, label, AlertKind::Info,
                        "Téléchargement de « " + name + " » dans votre dossier Téléchargements…");
        return true;
    }

    std::string name = "le fichier";
    if (state) {
        std::lock_guard lock(state->downloads_mutex);
        if (auto entry = state->downloads.find(key); entry != state->downloads.end()) {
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
