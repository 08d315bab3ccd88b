#include <algorithm>
#include <array>
#include <cctype>

#include "settings/settings.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell.hpp"
#include "update/update.hpp"

namespace zano::shell {

namespace {

constexpr std::string_view kLoginRelayPrefix = "/connexion/";
constexpr std::string_view kLoginRelayKey = "relais";

// The address kinds that the operating system's default handlers may open for a page.
constexpr std::array<std::string_view, 4> kExternalSchemes = {"tel", "http", "https", "mailto"};

// A character below U+0020, or from U+007F to U+009F (U+0080–U+009F are the UTF-8 pairs C2 80
// to C2 9F). Such characters could split or disguise the address on the opener's side.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// A same-origin address under "/connexion/" whose query names the key "relais" (decoded as a
// form would be) leaves the window for the system's browser.
bool is_login_relay(const url::Url& address) {
    if (!address.path.starts_with(kLoginRelayPrefix) || !address.query) return false;
    const auto pairs = url::parse_form_urlencoded(*address.query);
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == kLoginRelayKey; });
}

// The header fields of a mail address that some mail clients read as files to attach to the
// new message: a page could make the user send a local file without noticing.
bool is_attachment_field(std::string_view piece) {
    const auto pairs = url::parse_form_urlencoded(piece.substr(0, piece.find('=')));
    if (pairs.empty()) return false;
    std::string key = pairs.front().first;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key == "attach" || key == "attachment";
}

// `address` (a "mailto" address) without its attachment fields; everything else is kept as
// written.
std::string without_attachments(const std::string& address) {
    const auto query = address.find('?');
    if (query == std::string::npos) return address;
    const auto fragment = address.find('#', query);
    const std::string_view fields(address.data() + query + 1,
                                  (fragment == std::string::npos ? address.size() : fragment) - query - 1);
    std::string kept;
    bool dropped = false;
    std::size_t start = 0;
    while (start <= fields.size()) {
        const auto end = std::min(fields.find('&', start), fields.size());
        const auto piece = fields.substr(start, end - start);
        if (is_attachment_field(piece))
            dropped = true;
        else if (!piece.empty())
            kept += (kept.empty() ? "" : "&") + std::string(piece);
        start = end + 1;
    }
    if (!dropped) return address;
    std::string result = address.substr(0, query);
    if (!kept.empty()) result += "?" + kept;
    if (fragment != std::string::npos) result += address.substr(fragment);
    return result;
}

}  // namespace

bool on_platform_navigation(platform::App& app, const url::Origin& origin, const std::string& target,
                            platform::UserGesture gesture) {
    auto address = url::parse_url(target);
    if (!address) return false;

    // Every native action that a page starts needs the user's gesture, one action per gesture,
    // so that neither a script nor an embedded frame can raise windows or hand out addresses
    // on its own, or flood the system with them.
    if (url::url_origin(*address) == origin) {
        if (address->path == kSettingsRoute) {
            if (gesture.spend()) raise_settings_window(app, true);
            return false;
        }
        if (address->path == kInstallRoute) {
            // Only the user's click in the platform's own page (the update banner's button)
            // installs: never a frame of another site, whatever its user did there.
            if (gesture.where() == platform::UserGesture::Where::MainFrame && gesture.spend())
                update::start_update_install(app);
            return false;
        }
        if (is_login_relay(*address)) {
            if (gesture.spend()) open_external(app, target);
            return false;
        }
        return true;
    }

    if (address->scheme == "about") return target == "about:blank";
    if (address->scheme == "data") return false;
    if (gesture.spend()) open_external(app, target);
    return false;
}

void on_platform_new_window(platform::App& app, const url::Origin& origin, const std::string& requested,
                            platform::UserGesture gesture) {
    if (!gesture.spend()) return;
    auto address = url::parse_url(requested);
    if (address && url::url_origin(*address) == origin) {
        // The reserved routes act, or not, before any window exists: none is left empty.
        if (address->path == kSettingsRoute) {
            raise_settings_window(app, true);
            return;
        }
        if (address->path == kInstallRoute) return;  // a new window is no main-frame navigation
        if (is_login_relay(*address)) {
            open_external(app, requested);
            return;
        }
        app.spawn_task([&app, address = *address, origin] { open_popup_window(app, address, origin); });
        return;
    }
    open_external(app, requested);
}

void open_external(platform::App& app, const std::string& address) {
    const platform::OsInfo& os = app.os();
    // The system's microphone privacy pane, which the platform's call pages link to, is the one
    // address outside the allowed schemes; the other systems' equivalents ("ms-settings:…",
    // "x-apple.systempreferences:…") have schemes that the list below drops.
    if (!os.microphone_settings_url.empty() && address == os.microphone_settings_url) {
        (void)app.run_process(os.open_command, {address});
        return;
    }
    auto parsed = url::parse_url(address);
    if (!parsed) return;
    if (std::find(kExternalSchemes.begin(), kExternalSchemes.end(), parsed->scheme) == kExternalSchemes.end()) return;
    if (has_control_character(address)) return;
    // One argument, no shell: the address cannot become an option or a command. The opener
    // runs on its own; nobody waits for it and a failure to start it is not reported.
    (void)app.run_process(os.open_command, {parsed->scheme == "mailto" ? without_attachments(address) : address});
}

}  // namespace zano::shell
