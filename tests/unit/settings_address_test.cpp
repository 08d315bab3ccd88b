// Server addresses: what a typed text normalises to, which stored texts are canonical, the
// labels derived from an address, and the clock of the time stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "settings/settings.hpp"
#include "url/url.hpp"

namespace zano::settings {
namespace {

// Checks normalize_server_address against a table of typed texts. An accepted text must yield an
// address whose canonical_text and href both equal the expected https URL, whose path is "/",
// whose server_label is the expected label, and whose canonical text passes
// is_canonical_server_url. A refused text must yield one of the three messages below as its error.
// A second table sets out what is_canonical_server_url accepts, server_label falls back to the
// whole text for an address without a host, and unix_now is checked against two system_clock
// readings.
constexpr const char* kEmpty = "Indiquez l’adresse Web de votre institution.";
// The error texts are compared for exact equality, so a change to any message must be made here
// too.
constexpr const char* kInvalid = "Adresse de serveur invalide.";
constexpr const char* kNotPlainHttps = "Utilisez une adresse HTTPS sans identifiant, paramètre ni fragment.";

// One row of the table: when canonical is null the row expects a refusal and the third field is
// the error message; otherwise it is the expected server label.
struct Normalised {
    const char* typed;
    const char* canonical;  // the stored text, or nullptr when refused
    const char* label_or_message;
};

TEST(NormalizeServerAddress, Table) {
    const Normalised cases[] = {
        {"  example.org  ", "https://example.org/", "example.org"},
        {"\u00A0example.org\u00A0", "https://example.org/", "example.org"},
        {"\u3000\u2028\u0085 example.org\t\n\u202F", "https://example.org/", "example.org"},
        {"192.168.1.10", "https://192.168.1.10/", "192.168.1.10"},
        {"example.org:8443/path/to?x", nullptr, kNotPlainHttps},
        {"example.org:8443/path/to", "https://example.org:8443/", "example.org:8443"},
        {"HTTPS://Example.ORG:443/zano/", "https://example.org/", "example.org"},
        {"https://example.org:0443", "https://example.org/", "example.org"},
        {"[2001:DB8:0:0:0:0:0:1]:8443", "https://[2001:db8::1]:8443/", "[2001:db8::1]:8443"},
        {"https://Bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        {"0x7f.1", "https://127.0.0.1/", "127.0.0.1"},
        {"exa\tmple.org", "https://example.org/", "example.org"},  // the parser drops inner tabs
        {"http://example.org", nullptr, kNotPlainHttps},
        {"ftp://example.org", nullptr, kNotPlainHttps},
        {"https://user@example.org", nullptr, kNotPlainHttps},
        {"https://:secret@example.org", nullptr, kNotPlainHttps},
        {"mailto:someone@example.org", nullptr, kNotPlainHttps},  // becomes a user and a password
        {"https://example.org/?", nullptr, kNotPlainHttps},
        {"https://example.org/#", nullptr, kNotPlainHttps},
        {"example.org#top", nullptr, kNotPlainHttps},
        {"https://", nullptr, kInvalid},
        {"https://exa mple.org", nullptr, kInvalid},
        {"https://example.org:99999", nullptr, kInvalid},
        {"https://[::1", nullptr, kInvalid},
        // A web scheme without its "//" is a typing mistake, not a host named "https".
        {"https:\\\\example.com\\x", nullptr, kInvalid},
        {"https:\\example.com", nullptr, kInvalid},
        {"HTTPS:/example.com", nullptr, kInvalid},
        {"hTtP:example.com", nullptr, kInvalid},
        {" https:example.com:8443", nullptr, kInvalid},
        {"https:", nullptr, kInvalid},
        {"Https://example.org", "https://example.org/", "example.org"},
        {"httpsexample.org", "https://httpsexample.org/", "httpsexample.org"},
        {"", nullptr, kEmpty},
        {" \t\r\n ", nullptr, kEmpty},
        {"\u00A0\u2003\u3000", nullptr, kEmpty},
    };
    for (const Normalised& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto address = normalize_server_address(c.typed);
        // Refused rows stop here, so the checks below run only on addresses that were accepted.
        if (c.canonical == nullptr) {
            ASSERT_FALSE(address.has_value()) << canonical_text(*address);
            EXPECT_EQ(address.error(), c.label_or_message);
            continue;
        }
        ASSERT_TRUE(address.has_value()) << address.error();
        EXPECT_EQ(canonical_text(*address), c.canonical);
        EXPECT_EQ(address->href(), c.canonical);
        EXPECT_EQ(address->path, "/");
        EXPECT_EQ(server_label(*address), c.label_or_message);
        // Every accepted output must pass the strict check, so the normaliser and
        // is_canonical_server_url cannot drift apart.
        EXPECT_TRUE(is_canonical_server_url(c.canonical));
    }
}

// is_canonical_server_url compares text exactly: a row fails for surrounding spaces, a missing
// trailing slash, upper-case letters in the host or IPv6 address, the default port 443, any path,
// a missing scheme, http, or a non-ASCII host.
TEST(IsCanonicalServerUrl, Table) {
    struct Case {
        const char* text;
        bool canonical;
    };
    const Case cases[] = {
        {"https://example.org/", true},
        {"https://example.org:8443/", true},
        {"https://[2001:db8::1]/", true},
        {"https://xn--bcher-kva.example/", true},
        {"https://example.org/ ", false},
        {" https://example.org/", false},
        {"https://example.org", false},
        {"https://Example.org/", false},
        {"https://example.org:443/", false},
        {"https://example.org/zano/", false},
        {"example.org/", false},
        {"https://bücher.example/", false},
        {"https://[2001:DB8::1]/", false},
        {"http://example.org/", false},
        {"", false},
    };
    // The text is streamed so that a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(is_canonical_server_url(c.text), c.canonical) << c.text;
}

TEST(ServerLabel, AddressWithoutHostGivesItsText) {
    // parse_url is used directly because the normaliser refuses this text; the parsed address has
    // no host, so the label is its whole text.
    const auto address = url::parse_url("mailto:someone@example.org");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(server_label(*address), "mailto:someone@example.org");
}

TEST(UnixNow, ReadsTheWallClockInSeconds) {
    // std::time reads a coarse clock that can lag a second behind, so bracket with the precise one.
    const auto seconds = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const auto before = seconds();
    const std::uint64_t now = unix_now();
    const auto after = seconds();
    // A value read between the two readings must lie within them; with whole seconds, before and
    // after can be equal.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace zano::settings
