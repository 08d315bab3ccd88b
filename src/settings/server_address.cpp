// The rules that turn what a user types into the one canonical HTTPS address the settings
// store, so that the same server is always spelled the same way.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace zano::settings {
namespace {

constexpr std::string_view kEmptyAddress = "Indiquez l’adresse Web de votre institution.";
constexpr std::string_view kInvalidAddress = "Adresse de serveur invalide.";
constexpr std::string_view kNotPlainHttps = "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment.";

// The Unicode White_Space characters, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};
bool ascii_iequals(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

std::string_view trim_white_space(std::string_view text) {
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::string_view space : kWhiteSpace) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

std::expected<url::Url, std::string> normalize_server_address(std::string_view input) {
    const std::string_view trimmed = trim_white_space(input);
    if (trimmed.empty()) return std::unexpected(std::string(kEmptyAddress));

    // A text that names the web's schemes must also carry their "//": "https:\\host" or
    // "https:host" is a mistyped address, not a host to put behind "https://" (where it would
    // become the host "https").
    for (std::string_view scheme : {std::string_view("http:"), std::string_view("https:")}) {
        if (trimmed.size() >= scheme.size() && ascii_iequals(trimmed.substr(0, scheme.size()), scheme) &&
            !trimmed.substr(scheme.size()).starts_with("//"))
            return std::unexpected(std::string(kInvalidAddress));
    }

    // Without "://" the text is a host (and maybe a port and a path): it is always made an
    // HTTPS address, never guessed into another scheme.
    std::string text;
    if (trimmed.find("://") == std::string_view::npos) text = "https://";
    text += trimmed;

    auto parsed = url::parse_url(text);
    if (!parsed) return std::unexpected(std::string(kInvalidAddress));
    if (parsed->scheme != "https" || !parsed->host || parsed->host->empty() || !parsed->username.empty() ||
        !parsed->password.empty() || parsed->query || parsed->fragment) {
        return std::unexpected(std::string(kNotPlainHttps));
    }
    // A typed path is dropped: a server is its origin.
    parsed->path = "/";
    parsed->opaque_path = false;
    return *std::move(parsed);
}

std::string canonical_text(const url::Url& address) {
    std::string text = "https://";
    text += address.host.value_or("");
    if (address.port) text += ":" + std::to_string(*address.port);
    text += "/";
    return text;
}

bool is_canonical_server_url(std::string_view text) {
    const auto address = normalize_server_address(text);
    return address && canonical_text(*address) == text;
}

std::string server_label(const url::Url& address) {
    if (!address.host) return address.href();
    std::string label = *address.host;
    if (address.port) label += ":" + std::to_string(*address.port);
    return label;
}

}  // namespace zano::settings
