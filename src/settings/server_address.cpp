// The rules that turn what a user types into the one canonical HTTPS address the settings
// store, so that the same server is always spelled the same way.
#include <algorithm>
#include <string>
#include <string_view>

#include "settings/settings.hpp"
#include "url/text.hpp"

namespace zano::settings {
namespace {

constexpr std::string_view kEmptyAddress = "Indiquez l’adresse Web de votre institution.";
constexpr std::string_view kInvalidAddress = "Adresse de serveur invalide.";
constexpr std::string_view kNotPlainHttps = "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment.";

bool ascii_iequals(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

std::expected<url::Url, std::string> normalize_server_address(std::string_view input) {
    const std::string_view trimmed = text::trim_white_space(input);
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
