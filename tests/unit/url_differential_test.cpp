// Differential test of the URL parser against Node's WHATWG URL class: generated addresses,
// absolute and relative to a base, compared on href, origin, host and failure.
//
// The generator's international host names stay where UTS #46 gives one answer that both
// libidn2 and Node's implementation share. Known differences that it avoids on purpose:
// - code points that UTS #46 accepts but IDNA2008 disallows (symbols and emoji such as
//   U+2603 or U+1F4A9): libidn2 refuses them;
// - non-ASCII labels with a hyphen at the start, at the end or in the third and fourth
//   positions: libidn2 always applies these IDNA2008 hyphen rules;
// - code points whose IDNA2008 context rule (CONTEXTO: U+00B7, U+0375, U+05F3, U+30FB,
//   Arabic-Indic digits) fails: libidn2 applies it, UTS #46 does not;
// - code points assigned after libidn2's Unicode tables;
// - non-ASCII labels whose Punycode form is longer than 63 octets.
//
// Node 20 (its URL parser, ada 2.9) itself departs from the Standard in six places; there
// the test keeps the Standard's answer instead of Node's (see `node_deviation`), which also
// recognises the libidn2 differences above when the generator's noise produces them.
#include "url/url.hpp"

#include <gtest/gtest.h>
#include <idn2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using zano::url::parse_url;

// splitmix64: the same sequence on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

constexpr std::array<const char*, 22> kSchemes = {
    "http", "https", "HTTPS", "hTtP", "ftp", "ws", "WSS", "file", "FILE", "sc", "non-spec", "blob",
    "data", "javascript", "mailto", "a+b-c.d", "1http", "", "ht tp", "https", "http", "file"};

constexpr std::array<const char*, 14> kSeparators = {
    "://", "://", "://", "://", ":/", ":", ":\\\\", ":/\\", ":///", ":\\/", ":////", "", ":", "://"};

constexpr std::array<const char*, 14> kUserinfo = {
    "", "", "", "", "user@", "user:pass@", "us er:p@ss@", ":@", "@", "a%40b@", "\xC3\xBC:\xC3\xB6@",
    "u:@", ":p@", "a:b:c@"};

constexpr std::array<const char*, 40> kAsciiHosts = {
    "example.com", "EXAMPLE.org", "Example.Com.", "a.b.c", "a..b", ".", "..", "localhost", "LOCALHOST",
    "h", "x-y.z", "_srv.example", "a*b", "a b", "a<b", "a^b", "a|b", "a%b", "%65xample.com", "ex%2Eample",
    "%zz", "%25", "%00", "a%20b", "xn--bcher-kva.example", "XN--BCHER-KVA.EXAMPLE", "xn--", "xn--a",
    "xn--zz-", "xn--ca-bga", "ab--cd", "-lead.com", "trail-.com", "a.-b", "1a.com", "a.1", "foo.09",
    "foo.0x", "a\x7F""b", "email@host"};

// Labels on which UTS #46 is well defined and libidn2 agrees with it.
constexpr std::array<const char*, 26> kUnicodeLabels = {
    "b\xC3\xBC""cher", "B\xC3\x9C""CHER", "m\xC3\xBCnchen", "fa\xC3\x9F", "\xC3\xB1""and\xC3\xBA",
    "caf\xC3\xA9", "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\xCE\x95\xCE\x9B\xCE\x9B\xCE\x86\xCE\x94\xCE\x91",
    "\xD1\x80\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F", "\xD0\xA0\xD0\x9E\xD0\xA1\xD0\xA1\xD0\x98\xD0\xAF",
    "\xE4\xB8\xAD\xE5\x9B\xBD", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xED\x95\x9C\xEA\xB5\xAD",
    "\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA1\xEF\xBC\xAD", "a\xC2\xAD""b", "u\xCC\x88""ber", "\xEF\xAC\x81le",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84",
    "\xE0\xA4\x89\xE0\xA4\xA6\xE0\xA4\xBE\xE0\xA4\xB9\xE0\xA4\xB0\xE0\xA4\xA3", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
    "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82", "\xC3\x89T\xC3\x89", "\xE2\x84\xAB", "x\xEF\xBD\xA1y", "a\xE3\x80\x82""b"};

constexpr std::array<const char*, 26> kNumericHosts = {
    "192.168.1.1", "0x7f.1", "0300.0250.01.01", "127.1", "3232235777", "0xC0A80101", "256.1.1.1", "1.2.3.4.5",
    "1.2.3.09", "1.2.3.4.", "0x", "0", "00", "0x100000000", "4294967295", "4294967296", "1.256", "1.65536",
    "0.0.0.0", "1.2.3", "09", "0xg", "1..2", "999999999999999999999", "0x7F.0x0.0X0.01", "1.2.3.4..."};

constexpr std::array<const char*, 24> kIpv6Hosts = {
    "[::1]", "[2001:DB8::1]", "[::ffff:192.168.1.1]", "[1:2:3:4:5:6:7:8]", "[1::]", "[::]", "[1:0:0:2::3]",
    "[0:0:0:0:0:0:0:0]", "[1:0:0:0:2:0:0:3]", "[::1.2.3.4]", "[1:2]", "[::1", "[:::]", "[1::2::3]",
    "[::1.2.3]", "[::1.2.3.04]", "[::1.2.3.256]", "[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:8:9]", "[FFFF::ABCD]",
    "[::%31]", "[0::0:0:1]", "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]"};

// Blocks of code points from which random labels are drawn: letters of scripts with
// Unicode 1.1 repertoires, their upper-case forms and compatibility forms that UTS #46
// maps (fullwidth, halfwidth, ligatures, circled letters). U+0640 (Arabic tatweel) is left
// out: IDNA2008 disallows it.
struct Block {
    char32_t first, last;
};
constexpr std::array<Block, 19> kLetterBlocks = {{
    {0xC0, 0xD6}, {0xD8, 0xF6}, {0x100, 0x17F}, {0x386, 0x3CE}, {0x400, 0x481}, {0x5D0, 0x5EA},
    {0x620, 0x63F}, {0x641, 0x64A}, {0x905, 0x939}, {0xE01, 0xE30}, {0x1E00, 0x1EF9}, {0x2460, 0x2473}, {0x24B6, 0x24E9},
    {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xFB00, 0xFB06}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFF9D},
}};

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::array<const char*, 16> kPorts = {
    "", "", "", "", ":", ":80", ":443", ":8443", ":0", ":65535", ":65536", ":08", ":1a", ":99999999999",
    ":21", ":00443"};

constexpr std::array<const char*, 30> kPathPieces = {
    "", "/", "/a/b", "/./", "/../", "/a/../../b", "/%2e/", "/%2E%2e/", "/.%2e/", "\\a\\b", "/C:/x", "/c|/",
    "/\xC3\xBC/", "/a b", "/a^`{}|", "/%zz", "/%41", "/.", "/..", "//", "/a/./b/.", "C|", "/a\\..\\b",
    "/%2e%2E", "/x?", "/\"<>", "/\xC3\xA9t\xC3\xA9", "/a//b", "/.../", "/a;b=c"};

constexpr std::array<const char*, 12> kQueries = {
    "", "", "", "?", "?a=b", "?a b'c", "?\xC3\xBC", "?a=1&b=2", "?\"<>", "?%zz", "??", "?`{}"};

constexpr std::array<const char*, 10> kFragments = {
    "", "", "", "#", "#f", "#a b`<>", "#\xC3\xBC", "##", "#%41", "#{}"};

constexpr std::array<const char*, 30> kRelatives = {
    "", "?", "#x", "a", "./a", "../a", "/a", "//host/p", "\\\\host\\p", "..", ".", "C|", "/C:", "file:x",
    "http:x", "http:/x", "x:y", "?q#f", "../../../..", "a/../b", "//", "///", "\\", "/..//x", "#",
    "https:", "sc:", "//[::1]:80/", "c:\\x", "  a  "};

constexpr std::array<const char*, 14> kBases = {
    "http://example.com/a/b?c#d", "https://u:p@h:8080/a/b/", "file:///C:/a/b", "file://host/share/x",
    "sc://h/a/b", "sc:opaque", "blob:https://a.com/x", "data:text/plain,x", "non-spec:/a/b", "http://[::1]/",
    "ftp://f/x", "file:///", "sc://h", "https://xn--bcher-kva.example/"};

constexpr std::array<const char*, 12> kNoise = {
    "\t", "\n", "\r", " ", "\x01", "\x1F", "\x7F", "\\", "%", "\xC2\xA0", "\xC3\xA9", "\x00"};

void insert_noise(Rng& rng, std::string& s) {
    // Inserting only between whole code points keeps the text valid UTF-8.
    std::vector<std::size_t> boundaries;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    const std::size_t at = boundaries[rng.below(boundaries.size())];
    const char* noise = rng.pick(kNoise);
    s.insert(at, noise[0] == '\0' ? std::string(1, '\0') : std::string(noise));
}

// A label of letters from one or two blocks, sometimes with ASCII letters and digits.
std::string random_label(Rng& rng) {
    const Block a = rng.pick(kLetterBlocks), b = rng.chance(80) ? a : rng.pick(kLetterBlocks);
    std::string label;
    const std::size_t length = 1 + rng.below(7);
    for (std::size_t i = 0; i < length; ++i) {
        if (rng.chance(20)) {
            label += "abcXYZ019"[rng.below(9)];
            continue;
        }
        const Block& block = rng.chance(50) ? a : b;
        append_utf8(label, block.first + static_cast<char32_t>(rng.below(block.last - block.first + 1)));
    }
    return label;
}

std::string make_host(Rng& rng) {
    switch (rng.below(6)) {
        case 0:
        case 1:
            return rng.pick(kAsciiHosts);
        case 2: {
            std::string host = rng.chance(50) ? std::string(rng.pick(kUnicodeLabels)) : random_label(rng);
            if (rng.chance(60)) host += rng.chance(50) ? ".example" : "." + random_label(rng);
            if (rng.chance(10)) host += ".";
            return host;
        }
        case 3:
            return rng.pick(kNumericHosts);
        case 4:
            return rng.pick(kIpv6Hosts);
        default:
            return "";
    }
}

void flip_case(Rng& rng, std::string& s) {
    for (char& c : s) {
        if (!rng.chance(15)) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

std::string make_absolute(Rng& rng) {
    std::string s = rng.pick(kSchemes);
    s += rng.pick(kSeparators);
    s += rng.pick(kUserinfo);
    s += make_host(rng);
    s += rng.pick(kPorts);
    const std::size_t pieces = rng.below(3);
    for (std::size_t i = 0; i < pieces; ++i) s += rng.pick(kPathPieces);
    s += rng.pick(kQueries);
    s += rng.pick(kFragments);
    return s;
}

std::string make_relative(Rng& rng) {
    std::string s = rng.pick(kRelatives);
    if (rng.chance(40)) s += rng.pick(kPathPieces);
    if (rng.chance(20)) s += rng.pick(kQueries);
    if (rng.chance(20)) s += rng.pick(kFragments);
    return s;
}

struct Case {
    std::string input;
    std::optional<std::string> base;
};

std::vector<Case> generate(std::uint64_t seed, std::size_t count) {
    Rng rng(seed);
    std::vector<Case> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Case c;
        const bool with_base = rng.chance(35);
        c.input = with_base && rng.chance(70) ? make_relative(rng) : make_absolute(rng);
        if (rng.chance(30)) flip_case(rng, c.input);
        if (rng.chance(10)) std::replace(c.input.begin(), c.input.end(), '/', '\\');
        const std::size_t noise = rng.chance(30) ? 1 + rng.below(3) : 0;
        for (std::size_t n = 0; n < noise; ++n) insert_noise(rng, c.input);
        if (rng.chance(10)) c.input = std::string(rng.chance(50) ? " \t" : "\x01") + c.input + (rng.chance(50) ? "\n " : "\x1F");
        if (with_base) c.base = rng.pick(kBases);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Runs Node's URL class over all cases at once; one answer per case.
std::vector<nlohmann::json> ask_node(const std::vector<Case>& cases) {
    const zano::test_support::TempDir dir;
    const auto input_path = dir.path() / "cases.jsonl";
    {
        std::ofstream out(input_path, std::ios::binary);
        for (const auto& c : cases) {
            nlohmann::json line = {{"input", c.input}, {"base", c.base ? nlohmann::json(*c.base) : nlohmann::json()}};
            out << line.dump() << '\n';
        }
    }
    const std::string script = std::string(ZANO_SOURCE_DIR) + "/tests/url/url_oracle.js";
    const std::string command = "node '" + script + "' < '" + input_path.string() + "'";
    std::vector<nlohmann::json> answers;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::string text;
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        ::pclose(pipe);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty()) answers.push_back(nlohmann::json::parse(line));
    }
    return answers;
}

std::string cleaned(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The labels of a host as Node writes it (without the port).
std::vector<std::string> node_host_labels(const std::string& host) {
    std::vector<std::string> labels;
    if (host.starts_with('[')) return labels;
    const std::string name = host.substr(0, host.find(':'));
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot - start));
        if (dot == std::string::npos) return labels;
        start = dot + 1;
    }
}

// The code points of a Punycode label ("xn--..."), decoded without any validity test;
// empty for other labels.
std::u32string unicode_label(const std::string& label) {
    if (!label.starts_with("xn--")) return {};
    char* output = nullptr;
    if (idn2_to_unicode_8z8z(label.c_str(), &output, 0) != IDN2_OK || !output) return {};
    std::u32string text;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(output); *p;) {
        const int length = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? *p : *p & (0x3F >> (length - 1));
        for (int i = 1; i < length && p[i]; ++i) c = (c << 6) | (p[i] & 0x3F);
        text += c;
        p += length;
    }
    std::free(output);
    return text;
}

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Whether libidn2 refuses the label for a code point that IDNA2008 disallows.
bool idna2008_disallows(const std::u32string& text) {
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8(text).c_str()),
                                  reinterpret_cast<uint8_t**>(&output), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::free(output);
    return rc == IDN2_DISALLOWED;
}

// Hebrew and Arabic letters (bidirectional classes R and AL), as far as the generator uses them.
bool is_right_to_left(char32_t c) {
    return (c >= 0x590 && c <= 0x8FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The places where Node's answer is not the Standard's, each narrowly recognised; the
// name of the class, or empty when Node's answer is the reference.
std::string node_deviation(const Case& c, const std::optional<zano::url::Url>& ours, const nlohmann::json& node) {
    const std::string input = cleaned(c.input);
    const bool node_ok = node["ok"].get<bool>();
    // 1. A relative reference that is not a lone fragment, against a base with an opaque
    //    path, must fail; Node accepts it when a "#" comes later in the input.
    if (c.base && !ours && node_ok && !parse_url(input)) {
        const auto base = parse_url(*c.base);
        if (base && base->opaque_path && !input.starts_with('#') && input.find('#') != std::string::npos)
            return "opaque base";
    }
    // 2. A final ".." that climbs above the root of a non-special URL leaves the path "/";
    //    Node leaves it empty.
    if (ours && node_ok && !ours->is_special() && !ours->opaque_path && ours->path == "/" &&
        (input.find("..") != std::string::npos || lower(input).find("%2e") != std::string::npos)) {
        auto without = *ours;
        without.path.clear();
        if (without.href() == node["href"]) return "double dot above root";
    }
    // 3. In a file URL, ".." keeps a first segment only when it is a drive letter ("c:");
    //    Node also keeps a longer segment that begins like one ("c:x").
    if (ours && node_ok && ours->scheme == "file" && (input.find("..") != std::string::npos ||
                                                     lower(input).find("%2e") != std::string::npos)) {
        const std::string path = node["pathname"].get<std::string>();
        const std::string first = path.substr(1, path.find('/', 1) - 1);
        if (first.size() > 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':' &&
            !ours->path.starts_with("/" + first + "/") && ours->path != "/" + first)
            return "file drive letter prefix";
    }
    // 4. A non-special URL with an empty host whose path begins with an empty segment and
    //    then a segment that starts with "." but is no dot segment ("sc:////.x/./b"): Node
    //    leaves the later dot segments in place.
    if (ours && node_ok && !ours->is_special() && ours->host == "" && ours->path.starts_with("//")) {
        const std::string path = lower(node["pathname"].get<std::string>());
        if (path.starts_with("//.") && (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
                                        path.ends_with("/.") || path.ends_with("/..") ||
                                        path.find("%2e") != std::string::npos))
            return "dot segments after an empty host";
    }
    // 5. RFC 5893 makes a label that holds a right-to-left letter begin with one; Node
    //    accepts such a label when it begins with a left-to-right letter or a digit.
    // 6. (libidn2, not Node) Three IDNA2008 rules that libidn2 applies on top of UTS #46:
    //    a non-ASCII label may not begin or end with a hyphen nor have hyphens in its third
    //    and fourth positions; it may not hold ASCII symbols ("a*é"); code points that
    //    IDNA2008 disallows (symbols such as U+2603) are refused even where UTS #46 allows them.
    if (!ours && node_ok) {
        for (const auto& label : node_host_labels(node["host"].get<std::string>())) {
            // libidn2 cannot decode Punycode whose ASCII part holds symbols.
            const auto delimiter = label.rfind('-');
            if (label.starts_with("xn--") && delimiter > 4 &&
                std::any_of(label.begin() + 4, label.begin() + static_cast<std::ptrdiff_t>(delimiter), [](char c) {
                    return !std::isalnum(static_cast<unsigned char>(c)) && c != '-';
                }))
                return "ASCII symbol in a non-ASCII label (libidn2)";
            const std::u32string text = unicode_label(label);
            if (text.empty()) continue;
            const bool rtl_inside = std::any_of(text.begin(), text.end(), is_right_to_left);
            if (rtl_inside && !is_right_to_left(text.front())) return "right-to-left label";
            if (text.front() == U'-' || text.back() == U'-' || (text.size() >= 4 && text[2] == U'-' && text[3] == U'-'))
                return "hyphens in a non-ASCII label (libidn2)";
            const bool ascii_symbol = std::any_of(text.begin(), text.end(), [](char32_t c) {
                return c < 0x80 && !(c >= U'a' && c <= U'z') && !(c >= U'0' && c <= U'9') && c != U'-';
            });
            if (ascii_symbol) return "ASCII symbol in a non-ASCII label (libidn2)";
            if (idna2008_disallows(text)) return "IDNA2008-disallowed code point (libidn2)";
        }
    }
    // 7. A Punycode label with nothing after its last hyphen decodes to ASCII only, which
    //    UTS #46 refuses; Node keeps it.
    if (!ours && node_ok) {
        const std::string host = node["host"].get<std::string>();
        std::size_t start = 0;
        while (start <= host.size()) {
            std::size_t end = host.find_first_of(".:", start);
            if (end == std::string::npos) end = host.size();
            const std::string label = host.substr(start, end - start);
            if (label.starts_with("xn--") && label.ends_with('-')) return "ASCII-only Punycode";
            if (end == host.size() || host[end] == ':') break;
            start = end + 1;
        }
    }
    return {};
}

std::string show(const Case& c) {
    nlohmann::json j = {{"input", c.input}, {"base", c.base ? nlohmann::json(*c.base) : nlohmann::json()}};
    return j.dump();
}

TEST(UrlDifferential, AgreesWithNodeOnGeneratedAddresses) {
    // A fixed seed by default; other seeds and sizes can be explored from the environment.
    const char* seed = std::getenv("ZANO_URL_DIFF_SEED");
    const char* count = std::getenv("ZANO_URL_DIFF_COUNT");
    const auto cases = generate(seed ? std::strtoull(seed, nullptr, 10) : 20240601,
                                count ? std::strtoull(count, nullptr, 10) : 12000);
    const auto answers = ask_node(cases);
    ASSERT_EQ(answers.size(), cases.size()) << "node (20 or later) must be on PATH to run " << ZANO_SOURCE_DIR
                                            << "/tests/url/url_oracle.js";

    std::size_t mismatches = 0, parsed = 0;
    std::map<std::string, std::size_t> deviations;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& want = answers[i];
        const auto got = c.base ? parse_url(c.input, std::string_view(*c.base)) : parse_url(c.input);
        std::string difference;
        if (want["ok"].get<bool>() != got.has_value()) {
            difference = want["ok"].get<bool>() ? "we refuse, node gives " + want["href"].get<std::string>()
                                                : "node refuses, we give " + got->href();
        } else if (got) {
            ++parsed;
            if (got->href() != want["href"]) difference += " href " + got->href() + " != " + want["href"].get<std::string>();
            if (got->origin() != want["origin"]) difference += " origin " + got->origin() + " != " + want["origin"].get<std::string>();
            if (got->host_with_port() != want["host"]) difference += " host " + got->host_with_port() + " != " + want["host"].get<std::string>();
        }
        if (difference.empty()) continue;
        const std::string deviation = node_deviation(c, got, want);
        if (!deviation.empty()) {
            ++deviations[deviation];
            continue;
        }
        if (++mismatches <= 40) ADD_FAILURE() << show(c) << ": " << difference;
    }
    EXPECT_EQ(mismatches, 0u);
    for (const auto& [name, count] : deviations)
        std::cout << "known departure of Node from the Standard, " << name << ": " << count << " cases\n";
    // A generator that lets almost everything fail would test little.
    EXPECT_GT(parsed, cases.size() / 3);
}

}  // namespace
