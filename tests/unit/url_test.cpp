// The URL parser on hand-picked addresses: the forms the server address rules, the probe,
// the navigation guards and the query markers rely on, and the corners of the Standard
// where parsers commonly go wrong.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zano::url::parse_url;
using zano::url::Url;

// One row of the address table: the text handed to parse_url and what href, host_with_port and
// origin must return. When href is null the row expects refusal, and host and origin are left null
// and never read.
struct ParseCase {
    const char* input;
    // A null base selects the one-argument parse_url. Otherwise the base text goes in as a
    // string_view and is parsed as well, so a base that does not parse makes the whole join fail,
    // as BaseGivenAsParsedUrl checks.
    const char* base;      // nullptr: absolute
    // Refusal rows cover inputs such as port 65536, which is one past the largest 16-bit port,
    // 65535.
    const char* href;      // nullptr: the parser must refuse the input
    const char* host;      // the host getter: host and non-default port
    // "null" stands for an opaque origin. The rows give it for sc:, file: and data:, and for blob:
    // unless the inner URL is http(s), which lends its own origin.
    const char* origin;
};

// Numeric hosts are read piece by piece. In "0300.0250.01.01" the leading 0 makes a piece octal,
// so 0300 is 192 and 0250 is 168. In "192.168.257" the last piece fills the two remaining bytes:
// 257 = 1*256 + 1, giving 192.168.1.1. "3232235777" is 192*2^24 + 168*2^16 + 1*256 + 1. Every
// accepted href must itself reparse to the same text, because the test below checks that round
// trip.
const ParseCase kParseCases[] = {
    // Server addresses as users type them.
    {"https://EXAMPLE.org:443/x", nullptr, "https://example.org/x", "example.org", "https://example.org"},
    {"HTTPS://Example.ORG", nullptr, "https://example.org/", "example.org", "https://example.org"},
    {"https://192.168.1.1", nullptr, "https://192.168.1.1/", "192.168.1.1", "https://192.168.1.1"},
    {"https://[2001:DB8::1]:8443", nullptr, "https://[2001:db8::1]:8443/", "[2001:db8::1]:8443",
     "https://[2001:db8::1]:8443"},
    {"https://bücher.example/", nullptr, "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
     "https://xn--bcher-kva.example"},
    {"https://BÜCHER.example/", nullptr, "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
     "https://xn--bcher-kva.example"},
    {"https://XN--BCHER-KVA.example/", nullptr, "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
     "https://xn--bcher-kva.example"},
    {"https://faß.de/", nullptr, "https://xn--fa-hia.de/", "xn--fa-hia.de", "https://xn--fa-hia.de"},
    {"https://ＥＸＡＭＰＬＥ。org/", nullptr, "https://example.org/", "example.org", "https://example.org"},
    {"https://", nullptr, nullptr, nullptr, nullptr},
    {"https://:443/", nullptr, nullptr, nullptr, nullptr},
    {" \t ht\ttps://exa\nmple.org/\r\n ", nullptr, "https://example.org/", "example.org", "https://example.org"},
    {"https://user@h/", nullptr, "https://user@h/", "h", "https://h"},
    {"https://us er:p@ss@h/", nullptr, "https://us%20er:p%40ss@h/", "h", "https://h"},
    {"https://@h:8443", nullptr, "https://h:8443/", "h:8443", "https://h:8443"},
    {"https://example.org:08443/", nullptr, "https://example.org:8443/", "example.org:8443",
     "https://example.org:8443"},
    {"https://example.org:65536/", nullptr, nullptr, nullptr, nullptr},
    {"https://example.org:44a/", nullptr, nullptr, nullptr, nullptr},
    {"https://example.org./", nullptr, "https://example.org./", "example.org.", "https://example.org."},
    // The probe's discovery URL, with and without a port.
    {"mobile/setup/", "https://example.org/", "https://example.org/mobile/setup/", "example.org",
     "https://example.org"},
    {"mobile/setup/", "https://example.org:8443/", "https://example.org:8443/mobile/setup/",
     "example.org:8443", "https://example.org:8443"},
    // IPv4 in all its numeric forms, and what only looks like one.
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
    {"http://0300.0250.01.01/", nullptr, "http://192.168.1.1/", "192.168.1.1", "http://192.168.1.1"},
    {"http://3232235777/", nullptr, "http://192.168.1.1/", "192.168.1.1", "http://192.168.1.1"},
    {"http://192.168.257/", nullptr, "http://192.168.1.1/", "192.168.1.1", "http://192.168.1.1"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/", "1.2.3.4", "http://1.2.3.4"},
    {"http://0x/", nullptr, "http://0.0.0.0/", "0.0.0.0", "http://0.0.0.0"},
    {"http://256.1.1.1/", nullptr, nullptr, nullptr, nullptr},
    {"http://4294967296/", nullptr, nullptr, nullptr, nullptr},
    {"http://1.2.3.09/", nullptr, nullptr, nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr, nullptr, nullptr},
    {"http://example.09/", nullptr, nullptr, nullptr, nullptr},
    {"http://example.0x1/", nullptr, nullptr, nullptr, nullptr},
    {"http://09.example/", nullptr, "http://09.example/", "09.example", "http://09.example"},
    {"sc://0x7f.1/", nullptr, "sc://0x7f.1/", "0x7f.1", "null"},
    // IPv6: compression of the first longest run, embedded IPv4, malformed forms.
    {"http://[::ffff:192.168.1.1]/", nullptr, "http://[::ffff:c0a8:101]/", "[::ffff:c0a8:101]",
     "http://[::ffff:c0a8:101]"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "http://[1:0:0:2::3]"},
    {"http://[0:0:1:0:0:1:0:0]/", nullptr, "http://[::1:0:0:1:0:0]/", "[::1:0:0:1:0:0]",
     "http://[::1:0:0:1:0:0]"},
    {"http://[1:2:3:4:5:6:7:0]/", nullptr, "http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]",
     "http://[1:2:3:4:5:6:7:0]"},
    {"http://[0000:0:0:0:0:0:0:0001]:80/", nullptr, "http://[::1]/", "[::1]", "http://[::1]"},
    {"http://[1::2::3]/", nullptr, nullptr, nullptr, nullptr},
    {"http://[::1.2.3]/", nullptr, nullptr, nullptr, nullptr},
    {"http://[::1.2.3.04]/", nullptr, nullptr, nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr, nullptr, nullptr},
    {"http://[::1/", nullptr, nullptr, nullptr, nullptr},
    {"sc://[::1]/", nullptr, "sc://[::1]/", "[::1]", "null"},
    // Forbidden code points; opaque hosts of non-special schemes.
    {"http://a b/", nullptr, nullptr, nullptr, nullptr},
    {"http://a%20b/", nullptr, nullptr, nullptr, nullptr},
    {"http://a%25b/", nullptr, nullptr, nullptr, nullptr},
    {"http://a^b/", nullptr, nullptr, nullptr, nullptr},
    {"http://a%2Eb/", nullptr, "http://a.b/", "a.b", "http://a.b"},
    {"http://xn--/", nullptr, nullptr, nullptr, nullptr},
    {"http://\xEF\xBF\xBD/", nullptr, nullptr, nullptr, nullptr},
    {"http://\xE2\x80\x8D.example/", nullptr, nullptr, nullptr, nullptr},
    {"http://a\xC2\xAD""b/", nullptr, "http://ab/", "ab", "http://ab"},
    {"http://a..b/", nullptr, "http://a..b/", "a..b", "http://a..b"},
    {"sc://a b/", nullptr, nullptr, nullptr, nullptr},
    {"sc://ÀB/", nullptr, "sc://%C3%80B/", "%C3%80B", "null"},
    {"sc://a%zz/", nullptr, "sc://a%zz/", "a%zz", "null"},
    {"sc://h:0/", nullptr, "sc://h:0/", "h:0", "null"},
    // Paths: dot segments, encoding, drive letters, backslashes.
    {"http://h/a/./b/../c", nullptr, "http://h/a/c", "h", "http://h"},
    {"http://h/a/%2E%2e/../x", nullptr, "http://h/x", "h", "http://h"},
    {"http://h/a/..", nullptr, "http://h/", "h", "http://h"},
    {"http:\\\\h\\a\\b", nullptr, "http://h/a/b", "h", "http://h"},
    {"http://h/a b\"<>`{}|^?q 'x\"#f `<", nullptr, "http://h/a%20b%22%3C%3E%60%7B%7D|^?q%20%27x%22#f%20%60%3C", "h",
     "http://h"},
    {"sc://h/?'", nullptr, "sc://h/?'", "h", "null"},
    {"sc:\\h\\a b", nullptr, "sc:\\h\\a b", "", "null"},
    {"sc:/..", nullptr, "sc:/", "", "null"},
    {"sc://h/..", nullptr, "sc://h/", "h", "null"},
    {"sc:/.//x", nullptr, "sc:/.//x", "", "null"},
    {"file:///C|/x/../../y", nullptr, "file:///C:/y", "", "null"},
    {"file:///C:/a/..", nullptr, "file:///C:/", "", "null"},
    {"file:///c:x/..", nullptr, "file:///", "", "null"},
    {"file:c:\\x", nullptr, "file:///c:/x", "", "null"},
    {"file://localhost/x", nullptr, "file:///x", "", "null"},
    {"file://Host/x", nullptr, "file://host/x", "host", "null"},
    {"/y", "file:///C:/a/b", "file:///C:/y", "", "null"},
    {"..", "file:///C:/", "file:///C:/", "", "null"},
    {"//h2/p", "file:///C:/a", "file://h2/p", "h2", "null"},
    // Relative references.
    {"../c?q#f", "http://u:p@h:81/a/b/x", "http://u:p@h:81/a/c?q#f", "h:81", "http://h:81"},
    {"?q", "http://h/a?old#frag", "http://h/a?q", "h", "http://h"},
    {"#f", "http://h/a?q", "http://h/a?q#f", "h", "http://h"},
    {"", "http://h/a?q#f", "http://h/a?q", "h", "http://h"},
    {"//other", "https://h/a", "https://other/", "other", "https://other"},
    {"\\\\other\\x", "https://h/a", "https://other/x", "other", "https://other"},
    {"https:x", "https://h/a/b", "https://h/a/x", "h", "https://h"},
    {"http:x", "https://h/a/b", "http://x/", "x", "http://x"},
    {"#f", "sc:opaque", "sc:opaque#f", "", "null"},
    {"x", "sc:opaque", nullptr, nullptr, nullptr},
    {"?q#f", "sc:opaque", nullptr, nullptr, nullptr},
    {"x", nullptr, nullptr, nullptr, nullptr},
    // Origins.
    {"blob:https://a.com:443/x?y#z", nullptr, "blob:https://a.com:443/x?y#z", "", "https://a.com"},
    {"blob:ftp://a/x", nullptr, "blob:ftp://a/x", "", "null"},
    {"blob:blob:https://a/x", nullptr, "blob:blob:https://a/x", "", "null"},
    {"blob:nothing", nullptr, "blob:nothing", "", "null"},
    {"ws://h:80/", nullptr, "ws://h/", "h", "ws://h"},
    {"wss://h:443/", nullptr, "wss://h/", "h", "wss://h"},
    {"ws://h:443/", nullptr, "ws://h:443/", "h:443", "ws://h:443"},
    {"ftp://h:21/", nullptr, "ftp://h/", "h", "ftp://h"},
    {"data:text/plain,x ", nullptr, "data:text/plain,x", "", "null"},
    {"javascript:alert(1)", nullptr, "javascript:alert(1)", "", "null"},
    // Bytes that are not UTF-8 are read as U+FFFD.
    {"http://h/\xFF", nullptr, "http://h/%EF%BF%BD", "h", "http://h"},
};

// Runs every row of kParseCases. A row's checks stop at the first fatal failure, and that failure
// also ends the test, so later rows go unchecked until it is mended.
TEST(UrlParse, HandPickedAddresses) {
    for (const auto& c : kParseCases) {
        // Without the trace, a failure inside the loop would not say which row caused it, so input
        // and base are added to every message.
        SCOPED_TRACE(std::string("input ") + c.input + (c.base ? std::string(" base ") + c.base : ""));
        // Both overloads return the same optional, so a single variable serves rows with and
        // without a base.
        const auto url = c.base ? parse_url(c.input, std::string_view(c.base)) : parse_url(c.input);
        if (!c.href) {
            // Google Test evaluates the streamed message only when the expectation fails, that is,
            // when url unexpectedly holds a value. So href() is only reached on a value that
            // exists, and it shows what was wrongly accepted.
            EXPECT_FALSE(url.has_value()) << url->href();
            // The getter checks below would compare against the row's null pointers, so refusal
            // rows stop here.
            continue;
        }
        // ASSERT rather than EXPECT, because the lines after it dereference url.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host_with_port(), c.host);
        EXPECT_EQ(url->origin(), c.origin);
        // The serialisation parses back to itself.
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->href(), url->href());
    }
}

// Host names through UTS #46 (non-transitional, no STD3 rules, no DNS length limits).
// Known differences with libidn2, not listed here: labels with hyphens at the start, the end
// or the third and fourth positions ("a†--", "-†") and symbols that IDNA2008 disallows
// ("☃", "†") are refused.
struct HostCase {
    // Invisible characters such as joiners and soft hyphens are written as escapes so that the
    // expected behaviour can be read from the source.
    const char* input;  // invisible code points written as universal character names
    // Compared against the host field itself. The test URL carries no port, so host and
    // host_with_port would agree here anyway.
    const char* host;  // nullptr: refused
};

// The 64-character label in "x0123…x" exceeds DNS's 63-character label limit. The five-label row
// comes to 50*4 + 49 + 7 + 4 dots = 260 characters once ß becomes xn--zca, past DNS's 253. Both
// rows are still accepted, since no length limits apply. "ex%41mple.com" shows that percent
// escapes are decoded before domain-to-ASCII: %41 is 'A', which is then lowercased.
const HostCase kHostCases[] = {
    {"aa--", "aa--"},
    {"ab--c", "ab--c"},
    {"-x", "-x"},
    {"-x.xn--zca", "-x.xn--zca"},
    {"-x.ß", "-x.xn--zca"},
    {"x-.ß", "x-.xn--zca"},
    {"x..ß", "x..xn--zca"},
    {"xn--zca.ß", "xn--zca.xn--zca"},
    {"XN--ZCA.EXAMPLE", "xn--zca.example"},
    {"ab--c.ß", "ab--c.xn--zca"},
    {"a\u00ADb", "ab"},
    {"≠", "xn--1ch"},
    {"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p"},
    {"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "xn--mgba3gch31f060k"},
    {"≮", "xn--gdh"},
    {"\u064A.", "xn--mhb."},
    {"1.\u064A", "1.xn--mhb"},
    {"x01234567890123456789012345678901234567890123456789012345678901x.ß",
     "x01234567890123456789012345678901234567890123456789012345678901x.xn--zca"},
    {"01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.ß",
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.xn--zca"},
    {"xn--a", nullptr},
    {"xn--a.ß", nullptr},
    {"xn--ls8h=", nullptr},
    {"xn--tešla", nullptr},
    {"\u200D.example", nullptr},
    {"xn--1ug.example", nullptr},
    {"\u064Aa", nullptr},
    {"\u064A.1", nullptr},
    {"xn--mhb.1", nullptr},
    {"xn--a-yoc", nullptr},
    {"\uFFFD.com", nullptr},
    {"xn--zn7c.com", nullptr},
    {"ex%41mple.com", "example.com"},
    {"%F0%9F", nullptr},
};

TEST(UrlParse, DomainToAscii) {
    for (const auto& c : kHostCases) {
        const std::string host = c.input;
        SCOPED_TRACE("host " + host);
        const auto url = parse_url("https://" + host + "/x");
        if (!c.host) {
            // As in the table test, href() is only evaluated when a host that should be refused
            // was accepted.
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c.host);
    }
}

// Reads the individual fields instead of the serialisation. The host keeps its brackets and is
// lowercased.
TEST(UrlParse, ComponentsOfAServerAddress) {
    const auto url = parse_url("https://User:Pw@[2001:DB8::1]:8443/a/b?x=1#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->host, "[2001:db8::1]");
    // The port field holds a number only when it differs from the scheme's default. The bare URL
    // below shows 443 on https stored as nullopt.
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_TRUE(url->is_special());

    const auto bare = parse_url("https://h:443/?#");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->port, std::nullopt);
    // A "?" or "#" with nothing after it yields an empty string. An absent "?" or "#" yields
    // nullopt, as the URL without them shows. The two are distinct values.
    EXPECT_EQ(bare->query, "");
    EXPECT_EQ(bare->fragment, "");
    const auto none = parse_url("https://h");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->query, std::nullopt);
    EXPECT_EQ(none->fragment, std::nullopt);
}

// The second overload takes the base as a pointer to an already parsed Url. &*base points into the
// optional and stays valid only while base lives.
TEST(UrlParse, BaseGivenAsParsedUrl) {
    const auto base = parse_url("https://example.org:8443/");
    ASSERT_TRUE(base.has_value());
    const auto joined = parse_url("mobile/setup/", &*base);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->href(), "https://example.org:8443/mobile/setup/");
    // A base that does not parse makes the join fail.
    EXPECT_FALSE(parse_url("mobile/setup/", std::string_view("not a url")).has_value());
}

TEST(UrlOrigin, TupleAndOpaqueOrigins) {
    const auto a = *parse_url("https://a.com/x");
    const auto b = *parse_url("HTTPS://A.com:443/y?z");
    const auto c = *parse_url("http://a.com/x");
    const auto d = *parse_url("https://a.com:8443/x");
    const auto blob = *parse_url("blob:https://a.com/uuid");
    const auto data = *parse_url("data:text/plain,x");
    // Scheme and host compare after lowercasing, and the explicit default port 443 is already
    // gone, so these two origins match.
    EXPECT_TRUE(zano::url::same_origin(a, b));
    // The blob URL takes the origin of the https URL inside it.
    EXPECT_TRUE(zano::url::same_origin(a, blob));
    EXPECT_FALSE(zano::url::same_origin(a, c));
    EXPECT_FALSE(zano::url::same_origin(a, d));
    // Opaque origins never equal another, not even one from the same text.
    EXPECT_FALSE(zano::url::same_origin(data, data));
    EXPECT_FALSE(zano::url::same_origin(*parse_url("file:///x"), *parse_url("file:///x")));

    // url_origin returns the parts as fields. The non-default port 8443 is kept as a number and
    // appears in serialize().
    const auto origin = zano::url::url_origin(d);
    EXPECT_FALSE(origin.opaque);
    EXPECT_EQ(origin.scheme, "https");
    EXPECT_EQ(origin.host, "a.com");
    EXPECT_EQ(origin.port, 8443);
    EXPECT_EQ(origin.serialize(), "https://a.com:8443");
    EXPECT_EQ(zano::url::url_origin(data).serialize(), "null");
}

// The example string shows the parsing rules. Empty pieces between '&' are skipped. A piece
// without '=' gets the value "". Only the first '=' splits, so "e=f=g" yields the value "f=g". '+'
// becomes a space. An invalid escape like "%zz" stays literal. The lone %FF byte, which is not
// UTF-8, is replaced.
TEST(UrlForm, ParsesPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(zano::url::parse_form_urlencoded("a=1&b=%C3%A9+x&&c&=d&e=f=g&%zz=%FF"),
              (Pairs{{"a", "1"}, {"b", "é x"}, {"c", ""}, {"", "d"}, {"e", "f=g"}, {"%zz", "\xEF\xBF\xBD"}}));
    EXPECT_TRUE(zano::url::parse_form_urlencoded("").empty());
    // Only empty pieces, so nothing is produced, not even an empty pair.
    EXPECT_TRUE(zano::url::parse_form_urlencoded("&&").empty());
}

TEST(UrlForm, SerialisesPairs) {
    // The expected output shows the encoding rules. Spaces become '+'. Only '*', '-', '.' and '_'
    // and alphanumerics pass through, so '~', '!', quote, parentheses and a literal '+' are all
    // percent-encoded. An empty pair still writes "=".
    EXPECT_EQ(zano::url::serialize_form_urlencoded({{"zano desktop", "1"}, {"a&b=c", "é~*-._!'()+"}, {"", ""}}),
              "zano+desktop=1&a%26b%3Dc=%C3%A9%7E*-._%21%27%28%29%2B&=");
    EXPECT_EQ(zano::url::serialize_form_urlencoded({}), "");
}

TEST(UrlQuery, AddsMarkersAndKeepsTheRest) {
    auto url = *parse_url("https://h/p?x=1&y=a+b#frag");
    // The pairs come back decoded, so "a+b" reads as "a b".
    auto pairs = url.query_pairs();
    // The free function and the member must yield the same list.
    EXPECT_EQ(pairs, zano::url::query_parameters(url));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second, "a b");
    pairs.emplace_back("zano_desktop", "1");
    pairs.emplace_back("zano_client", "desktop");
    url.set_query_pairs(pairs);
    // The old pairs are encoded again ("a b" back to "a+b"), the new ones are appended in order,
    // and the fragment is kept.
    EXPECT_EQ(url.href(), "https://h/p?x=1&y=a+b&zano_desktop=1&zano_client=desktop#frag");

    auto plain = *parse_url("https://h/");
    plain.set_query_pairs({{"zano_desktop", "1"}, {"zano_desktop_version", "0.4.0"}});
    EXPECT_EQ(plain.href(), "https://h/?zano_desktop=1&zano_desktop_version=0.4.0");

    // No pairs left: no query at all, not an empty one.
    url.set_query_pairs({});
    EXPECT_EQ(url.query, std::nullopt);
    EXPECT_EQ(url.href(), "https://h/p#frag");

    // An opaque path that would end in spaces once the query goes loses them, so that the
    // text still reads back as the same URL.
    auto opaque = *parse_url("sc:a ?x=1");
    // The trailing space of the opaque path survives while a query follows it.
    EXPECT_EQ(opaque.path, "a ");
    opaque.set_query_pairs({});
    EXPECT_EQ(opaque.href(), "sc:a");
    EXPECT_EQ(parse_url(opaque.href())->href(), opaque.href());
}

TEST(UrlPath, SetterNormalisesTheNewPath) {
    auto url = *parse_url("https://h/a?q#f");
    // The query and fragment are untouched by set_path.
    url.set_path("/");
    EXPECT_EQ(url.href(), "https://h/?q#f");
    url.set_path("b c/../d?#");
    // The new path is normalised like parsed input. "b c/.." collapses, a leading "/" is added,
    // and '?' and '#' become %3F and %23 because they would otherwise start a query or fragment.
    EXPECT_EQ(url.href(), "https://h/d%3F%23?q#f");
    url.set_path("");
    // An empty path on a special URL serialises as "/".
    EXPECT_EQ(url.href(), "https://h/?q#f");
    url.set_path("\\x\t\\y");
    // The tab is dropped and backslashes count as slashes, as in parsing.
    EXPECT_EQ(url.href(), "https://h/x/y?q#f");

    auto host_less = *parse_url("sc:/x");
    host_less.set_path("//y");
    // A host-less path starting with "//" would reparse as an authority, so href() writes "/." in
    // front. The next line shows that the stored path is still "//y".
    EXPECT_EQ(host_less.href(), "sc:/.//y");
    EXPECT_EQ(parse_url(host_less.href())->path, "//y");
    auto with_host = *parse_url("sc://h/x");
    with_host.set_path("");
    // A non-special URL with a host may keep an empty path, so no "/" is added.
    EXPECT_EQ(with_host.href(), "sc://h");

    auto opaque = *parse_url("mailto:someone@example.org");
    opaque.set_path("/other");
    // A URL with an opaque path ignores set_path, and the href is unchanged.
    EXPECT_EQ(opaque.href(), "mailto:someone@example.org");

    auto file = *parse_url("file:///x");
    file.set_path("c|/y");
    // In a file: URL, "c|" is taken as a drive letter and written as "c:".
    EXPECT_EQ(file.href(), "file:///c:/y");
}

}  // namespace
