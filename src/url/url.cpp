// The basic URL parser, its serialiser, hosts and origins.
//
// The parser works on UTF-8 bytes. The input is first made well-formed UTF-8 (each invalid
// sequence becomes U+FFFD, as a browser's decoder does), after which working byte by byte is
// exact: every decision of the state machine is about an ASCII code point, and every
// percent-encode set contains all non-ASCII code points, so encoding a code point or
// encoding each of its UTF-8 bytes gives the same text.
#include "url/url.hpp"

#include "url/text.hpp"
#include "url/url_internal.hpp"

#include <algorithm>
#include <array>

namespace zano::url {
namespace {

using detail::EncodeSet;
using detail::percent_encode;

// The URL record of the Standard, with its path as a list of segments.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    // nullopt means the URL has no authority at all; an empty string is the empty host that file
    // URLs carry.
    std::optional<std::string> host;
    // Stays empty when the port equals the scheme's default, because the port state drops that
    // value.
    std::optional<std::uint16_t> port;
    // One entry per segment: "/a/b/" is {"a", "b", ""} and "/" is {""}.
    std::vector<std::string> segments;
    bool opaque_path = false;
    std::string opaque;  // the path when opaque_path
    // nullopt and "" differ: an empty query is still serialised as a lone '?'.
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// file is special but has no default port, so it gets the backslash and drive-letter rules without
// any port stripping.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII case only, which is enough for the "%2e" spellings of dot segments.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// '|' is accepted as the second character; the path state rewrites it to ':' when it is the first
// segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// A drive letter counts only when the text ends there or a '/', backslash, '?' or '#' follows, so
// "C:x" is not one.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

void shorten_path(Record& url) {
    if (url.scheme == "file" && url.segments.size() == 1 &&
        is_normalized_windows_drive_letter(url.segments[0]))
        return;
    if (!url.segments.empty()) url.segments.pop_back();
}

// ---------------------------------------------------------------------------------------
// Hosts.

bool is_forbidden_host_code_point(unsigned char c) {
    // Any of these bytes makes a host fail. '%' is not among them, so an opaque host can carry
    // escapes and keeps them.
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// The IPv4 number parser: the value, or nullopt on failure. Values that cannot fit an
// address are clamped to one more than the largest address, which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // A "0x" prefix selects hexadecimal and a lone leading zero selects octal: "0x1F" is 31, "017"
    // is 15, and "08" fails because 8 is no octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" with no digits after it reads as zero.
    if (input.empty()) return 0;
    // A cap of 2^33 keeps the multiplication from wrapping however many digits follow. It lies
    // above every limit parse_ipv4 accepts, so a capped value is refused there.
    constexpr std::uint64_t too_big = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (is_digit(c)) digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), too_big);
    }
    return value;
}

// Always returns at least one part: "" gives {""} and "a." gives {"a", ""}.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// A single trailing dot is ignored, so "1.2.3.4." looks at "4". "example.1a" stays a domain
// because "1a" is no number in any radix, while "example.0x1" has to parse as IPv4 and so fails.
bool ends_in_a_number(std::string_view input) {
    auto parts = split(input, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    // Only one trailing empty part is dropped; an empty part anywhere else fails in
    // parse_ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out += '.';
    }
    return out;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // The piece index where "::" stood. Pieces are filled left to right, and those written after
    // compress are moved to the end once parsing is done.
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading ':' must begin "::". Piece 0 stays zero and compress becomes 1, so the value in
    // "::1" is first written to piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        // Here a ':' is the second colon of "::", because the piece before it already took the
        // first. A second "::" fails.
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece; a fifth digit reaches the delimiter checks below
        // and fails.
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after compress to the end, the last one first, leaving zeros where
    // "::" stood. For "::1" the 1 in piece 1 is swapped into piece 7.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        // The run is written as one ':' after the previous piece's own ':' (or "::" at the start),
        // and i jumps to the run's last piece: [1,0,0,2,0,0,0,3] becomes "[1:0:0:2::3]".
        if (i == compress) {
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const unsigned v = address[static_cast<std::size_t>(i)];
        bool started = false;
        // Leading zero digits are dropped but the last digit is always written, so 0x00ab gives
        // "ab" and 0 gives "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            if (d != 0 || started || shift == 0) {
                out += digits[d];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (unsigned char c : input)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    // An opaque host is neither decoded nor lower-cased; only C0 controls and bytes from 0x7F up
    // are escaped.
    return percent_encode(input, EncodeSet::c0_control);
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // Brackets mark an IPv6 literal whether the host is opaque or not, and the address is stored
    // in its bracketed serialised form.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    // Escapes are decoded before IDNA, so "%41.com" becomes "a.com". Decoded bytes that are not
    // UTF-8 are replaced by U+FFFD before domain_to_ascii sees them.
    const std::string domain = text::repair_utf8(detail::percent_decode(input));
    auto ascii = detail::domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // A name whose last label looks numeric must be a valid IPv4 address or the whole host fails.
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        return serialize_ipv4(*v4);
    }
    return ascii;
}

// ---------------------------------------------------------------------------------------
// The state machine.

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

bool record_is_special(const Record& r) { return is_special_scheme(r.scheme); }

// Runs the state machine over `input` (already cleaned as the caller needs). With
// `override_state`, only the path start state override of the pathname setter is supported.
bool run(std::string_view input, const Record* base, Record& url, std::optional<State> override_state) {
    // The for loop always advances p. A state that sets --p makes the next step read the same code
    // point in its new state; ++p skips a code point already checked.
    State state = override_state.value_or(State::scheme_start);
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const bool overriding = override_state.has_value();
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());

    for (std::ptrdiff_t p = 0;; ++p) {
        // c is -1 at the end of input. The end itself is one step, so the states can flush their
        // buffers.
        const int c = p < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : -1;
        const auto remaining = [&]() -> std::string_view {
            return p + 1 <= size ? input.substr(static_cast<std::size_t>(p + 1)) : std::string_view{};
        };
        const auto rest_from_here = [&]() -> std::string_view {
            return p < size ? input.substr(static_cast<std::size_t>(p)) : std::string_view{};
        };
        // Recomputed on every step because url.scheme is set partway through the run.
        const bool special = record_is_special(url);
        // Where the authority, its host or its port ends.
        const bool ends_authority = c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\');
        // '?' and '#' begin the query and the fragment wherever a path may end; false for any
        // other code point.
        const auto begin_query_or_fragment = [&]() {
            if (c == '?') {
                url.query = "";
                state = State::query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            }
            return c == '?' || c == '#';
        };
        // A relative reference keeps the base's credentials, host and port.
        const auto take_base_authority = [&]() {
            url.username = base->username;
            url.password = base->password;
            url.host = base->host;
            url.port = base->port;
        };

        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;

            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    // The scheme is settled here. The next state depends on whether the scheme is
                    // file, is special with a base of the same scheme (which lets "https:foo"
                    // resolve against an https base), is special, or is followed by '/'.
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (record_is_special(url) && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (record_is_special(url)) {
                        state = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::path_or_authority;
                        // Skips the '/' just checked, so path_or_authority sees the character
                        // after it.
                        ++p;
                    } else {
                        url.opaque_path = true;
                        url.opaque.clear();
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // No ':' closed the scheme, so the input had none: reading restarts from
                    // offset 0 (the loop's ++p turns -1 into 0) in no_scheme, as for "a.b/c".
                    p = -1;
                }
                break;

            case State::no_scheme:
                // A relative reference needs a base. Against an opaque-path base only a fragment
                // such as "#f" resolves, keeping the base's path and query.
                if (!base || (base->opaque_path && c != '#')) return false;
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.opaque = base->opaque;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --p;
                } else {
                    state = State::file;
                    --p;
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes start an authority, as in "//other/x"; anything else is resolved
                // against the base's path.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::relative:
                url.scheme = base->scheme;
                if (c == '/' || (record_is_special(url) && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    take_base_authority();
                    url.segments = base->segments;
                    url.query = base->query;
                    if (!begin_query_or_fragment() && c != -1) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;

            case State::relative_slash:
                // In a special scheme a backslash is read like '/', here and in every other
                // delimiter check.
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    take_base_authority();
                    state = State::path;
                    --p;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // Skips a second '/' when there is one; otherwise p steps back so the authority
                // starts at the current character, and "https:h" reads host h.
                if (c == '/' && remaining().starts_with('/')) ++p;
                else --p;
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ':' separates username from password; later ones are
                        // encoded into the password.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        const std::string encoded = percent_encode(std::string_view(&b, 1), EncodeSet::userinfo);
                        (password_token_seen ? url.password : url.username) += encoded;
                    }
                    buffer.clear();
                } else if (ends_authority) {
                    if (at_sign_seen && buffer.empty()) return false;
                    // Rewinds to the first character after the last '@', or to the authority's
                    // start, so the host state reads the buffer again once the loop's ++p lands
                    // there.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::host:
                // A ':' inside brackets belongs to an IPv6 literal, not to a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return false;
                    auto host = parse_host(buffer, !special);
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (ends_authority) {
                    --p;
                    if (special && buffer.empty()) return false;
                    auto host = parse_host(buffer, !special);
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (ends_authority) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            // Checked after each digit, so a long run of digits cannot overflow:
                            // "99999" fails at its fifth digit.
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return false;
                        }
                        const auto def = default_port(url.scheme);
                        if (def && *def == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return false;
                }
                break;

            case State::file:
                url.scheme = "file";
                // The file state starts with an empty host; a host given in the input or taken
                // from the base replaces it.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.segments = base->segments;
                    url.query = base->query;
                    if (!begin_query_or_fragment() && c != -1) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest_from_here())) shorten_path(url);
                        else url.segments.clear();
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest_from_here()) && !base->segments.empty() &&
                            is_normalized_windows_drive_letter(base->segments[0]))
                            url.segments.push_back(base->segments[0]);
                    }
                    state = State::path;
                    --p;
                }
                break;

            case State::file_host:
                if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !special);
                        if (!host) return false;
                        // "localhost" is stored as the empty host.
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                // A special URL's path always starts here: without a leading slash, the character
                // is read again in the path state.
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (!overriding && c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (!overriding && c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != -1) {
                    state = State::path;
                    if (c != '/') --p;
                } else if (overriding && !url.host) {
                    url.segments.emplace_back();
                }
                break;

            case State::path:
                // While overriding, '?' and '#' are path characters and get percent-encoded
                // instead of starting a query or fragment.
                if (c == -1 || c == '/' || (special && c == '\\') || (!overriding && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (special && c == '\\');
                    // Dot segments are resolved as each one ends: "/a/b/../c" gives {"a", "c"}. A
                    // final ".." or "." leaves an empty last segment, so "/a/.." becomes "/".
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.segments.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.segments.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // In the first segment of a file URL, "C|" is written "C:".
                        if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.segments.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    begin_query_or_fragment();
                } else {
                    const char b = static_cast<char>(c);
                    // Each byte is encoded as it is read. Every set escapes non-ASCII bytes, so
                    // "é" becomes "%C3%A9".
                    buffer += percent_encode(std::string_view(&b, 1), EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (!begin_query_or_fragment() && c != -1) {
                    const char b = static_cast<char>(c);
                    // Only C0 controls and bytes from 0x7F up are escaped, so spaces stay in an
                    // opaque path; set_query_pairs relies on that when it trims them.
                    url.opaque += percent_encode(std::string_view(&b, 1), EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#' || c == -1) {
                    *url.query += percent_encode(buffer, special ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::fragment:
                if (c != -1) {
                    const char b = static_cast<char>(c);
                    *url.fragment += percent_encode(std::string_view(&b, 1), EncodeSet::fragment);
                }
                break;
        }
        // The loop stops only after a step at the end of input that did not move p back; a state
        // that stepped back gets another turn there.
        if (c == -1 && p >= size) break;
    }
    return true;
}

// Rebuilds the segment list from the serialised path: "/a/b/" gives {"a", "b", ""}, and an empty
// path gives no segments.
Record to_record(const Url& url) {
    Record r;
    r.scheme = url.scheme;
    r.username = url.username;
    r.password = url.password;
    r.host = url.host;
    r.port = url.port;
    r.opaque_path = url.opaque_path;
    if (url.opaque_path) {
        r.opaque = url.path;
    } else if (!url.path.empty()) {
        std::string_view rest = url.path;
        if (rest.front() == '/') rest.remove_prefix(1);
        for (auto segment : split(rest, '/')) r.segments.emplace_back(segment);
    }
    r.query = url.query;
    r.fragment = url.fragment;
    return r;
}

// Puts each segment behind a '/', so {"a", ""} becomes "/a/" and no segments become "".
Url from_record(Record&& r) {
    Url url;
    url.scheme = std::move(r.scheme);
    url.username = std::move(r.username);
    url.password = std::move(r.password);
    url.host = std::move(r.host);
    url.port = r.port;
    url.opaque_path = r.opaque_path;
    if (r.opaque_path) {
        url.path = std::move(r.opaque);
    } else {
        for (const auto& segment : r.segments) {
            url.path += '/';
            url.path += segment;
        }
    }
    url.query = std::move(r.query);
    url.fragment = std::move(r.fragment);
    return url;
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

std::string remove_tabs_and_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
    const std::string text = text::repair_utf8(raw);
    std::string_view input = text;
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    const std::string cleaned = remove_tabs_and_newlines(input);

    std::optional<Record> base_record;
    // The base is turned back into a record so that the relative states can copy its segments.
    if (base) base_record = to_record(*base);
    Record record;
    if (!run(cleaned, base_record ? &*base_record : nullptr, record, std::nullopt)) return std::nullopt;
    return from_record(std::move(record));
}

std::optional<Url> parse_url(std::string_view input, std::string_view base) {
    // A base that does not parse makes the whole call fail.
    auto parsed_base = parse_url(base);
    if (!parsed_base) return std::nullopt;
    return parse_url(input, &*parsed_base);
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Empty without a host. The port is written only when stored, and the parser never stores a
// default port.
std::string Url::host_with_port() const {
    if (!host) return {};
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Credentials appear only when one of them is non-empty, and the ':' only with a password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_with_port();
    } else if (!opaque_path && path.starts_with("//")) {
        // Keeps a path that begins with an empty segment from reading as an authority.
        out += "/.";
    }
    out += path;
    // A present but empty query or fragment still writes its lone '?' or '#'.
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const { return url_origin(*this).serialize(); }

void Url::set_path(std::string_view new_path) {
    // An opaque path cannot be replaced, so the call does nothing.
    if (opaque_path) return;
    Record record = to_record(*this);
    // The new path runs through the path states alone, with '?' and '#' escaped rather than
    // starting a query or fragment.
    record.segments.clear();
    const std::string cleaned = remove_tabs_and_newlines(text::repair_utf8(new_path));
    run(cleaned, nullptr, record, State::path_start);
    *this = from_record(std::move(record));
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
    return parse_form_urlencoded(query.value_or(""));
}

void Url::set_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string serialized = serialize_form_urlencoded(pairs);
    // An empty list removes the query altogether instead of leaving a bare '?'.
    if (serialized.empty()) {
        query.reset();
        // An opaque path with nothing after it loses its trailing spaces, as the
        // Standard's setters do, so that the href still parses back to this URL.
        if (opaque_path && !fragment)
            while (!path.empty() && path.back() == ' ') path.pop_back();
    } else {
        query = std::move(serialized);
    }
}

bool Origin::operator==(const Origin& other) const {
    // Opaque origins never compare equal, not even to themselves.
    if (opaque || other.opaque) return false;
    return scheme == other.scheme && host == other.host && port == other.port;
}

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

Origin url_origin(const Url& url) {
    // A blob URL takes the origin of the http or https URL in its opaque path; any other inner URL
    // gives an opaque origin.
    if (url.scheme == "blob") {
        // Only the path names the inner URL; its query and fragment are the blob URL's own.
        auto inner = parse_url(url.opaque_path ? std::string_view(url.path) : std::string_view{});
        if (url.opaque_path && inner && (inner->scheme == "http" || inner->scheme == "https"))
            return url_origin(*inner);
        return Origin{};
    }
    // Only these five schemes get a tuple origin; file and every other scheme end with an opaque
    // one, which same_origin never matches.
    if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
        url.scheme == "wss") {
        Origin origin;
        origin.opaque = false;
        origin.scheme = url.scheme;
        origin.host = url.host.value_or("");
        origin.port = url.port;
        return origin;
    }
    return Origin{};
}

bool same_origin(const Url& a, const Url& b) { return url_origin(a) == url_origin(b); }

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto sequence : split(input, '&')) {
        // Empty pieces, such as those from "&&" or a leading '&', are skipped; a piece without '='
        // gets an empty value.
        if (sequence.empty()) continue;
        std::string name, value;
        const auto eq = sequence.find('=');
        if (eq == std::string_view::npos) {
            name = sequence;
        } else {
            name = sequence.substr(0, eq);
            value = sequence.substr(eq + 1);
        }
        // '+' becomes a space before escapes are decoded, so "%2B" stays a plus: "a=1+2%2B3" gives
        // ("a", "1 2+3").
        std::replace(name.begin(), name.end(), '+', ' ');
        std::replace(value.begin(), value.end(), '+', ' ');
        pairs.emplace_back(text::repair_utf8(detail::percent_decode(name)),
                           text::repair_utf8(detail::percent_decode(value)));
    }
    return pairs;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode(text::repair_utf8(name), EncodeSet::form_urlencoded, true);
        // The '=' is written even for an empty value, so {("a", "")} gives "a=". Spaces become
        // '+', and only ASCII letters, digits and "*-._" stay unescaped.
        out += '=';
        out += percent_encode(text::repair_utf8(value), EncodeSet::form_urlencoded, true);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> query_parameters(const Url& url) { return url.query_pairs(); }

}  // namespace zano::url
