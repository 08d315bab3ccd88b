// URL parsing after the WHATWG URL Standard: the one parser that every address of the
// system goes through, so that settings, the probe, the guards and the navigation handlers
// all agree on what an address means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zano::url {

// A parsed URL. Fields hold the serialised components as the Standard defines them
// (scheme lower-cased without ":", host serialised, path serialised, query and fragment
// without their leading "?" / "#"). Absent query or fragment is std::nullopt; an empty
// query ("?") is an empty string.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised host: domain, dotted IPv4, "[v6]", opaque
    std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
    std::string path;                   // serialised path ("/a/b", or the opaque path)
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The href: the full serialisation.
    std::string href() const;
    // Host with ":port" when a non-default port is present ("host" getter of the Standard).
    std::string host_with_port() const;
    // "scheme://host[:port]" for tuple origins, "null" for opaque ones.
    std::string origin() const;
    bool is_special() const;

    // Query editing after application/x-www-form-urlencoded. Setting no pairs removes the
    // query altogether (no lone "?").
    std::vector<std::pair<std::string, std::string>> query_pairs() const;
    void set_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
    // The pathname setter: the text is parsed as a path ("a/../b" gives "/b"); a URL with an
    // opaque path is left unchanged.
    void set_path(std::string_view new_path);
};

// Origin as the Standard defines it: a tuple (scheme, host, port) or opaque.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // nullopt = the scheme's default / none
    bool operator==(const Origin& other) const;  // opaque origins are never equal
    std::string serialize() const;               // "null" for opaque
};

// Parses `input` as an absolute URL, or relative to `base` when given. nullopt on failure.
// The input is UTF-8; a byte sequence that is not UTF-8 reads as U+FFFD. International
// host names go through UTS #46 with libidn2, which refuses a few names that the Standard
// accepts: symbols that IDNA2008 disallows ("☃"), ASCII symbols inside a non-ASCII label,
// and non-ASCII labels with IDNA2008's forbidden hyphen positions. No name it accepts is
// refused by the Standard.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse_url(std::string_view input, std::string_view base);

// The origin of a parsed URL ("blob:" takes the origin of the URL inside it when that is http(s)).
Origin url_origin(const Url& url);
bool same_origin(const Url& a, const Url& b);

// application/x-www-form-urlencoded.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Query parameters of a URL, decoded (empty when it has no query).
std::vector<std::pair<std::string, std::string>> query_parameters(const Url& url);

}  // namespace zano::url
