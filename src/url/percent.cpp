// Percent-encoding and decoding for the URL parser.
#include "url/url_internal.hpp"

namespace zano::url::detail {

// Converts bytes to percent-escapes and back for the URL parser. in_encode_set tests the sets from
// the smallest up, each adding its own bytes to the set below it: fragment and query on the C0
// control set, special_query on query, then path, userinfo, component, and form_urlencoded at the
// end. percent_encode writes each byte of the chosen set as '%' and two upper-case hex digits.
// percent_decode turns each well-formed escape back into one byte.
bool in_encode_set(unsigned char b, EncodeSet set) {
    if (b <= 0x1F || b >= 0x7F) return true;
    if (set == EncodeSet::c0_control) return false;
    if (set == EncodeSet::fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    // The query set and everything built on it.
    if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
    switch (set) {
        case EncodeSet::query:
            return false;
        case EncodeSet::special_query:
            return b == '\'';
        default:
            break;
    }
    if (b == '?' || b == '`' || b == '{' || b == '}') return true;
    if (set == EncodeSet::path) return false;
    if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|') return true;
    if (set == EncodeSet::userinfo) return false;
    if ((b >= '$' && b <= '&') || b == '+' || b == ',') return true;
    if (set == EncodeSet::component) return false;
    return b == '!' || (b >= '\'' && b <= ')') || b == '~';
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        const auto b = static_cast<unsigned char>(ch);
        // Space is checked before the set, so form encoding writes '+' and never "%20" for it.
        if (space_as_plus && b == ' ') {
            out += '+';
        } else if (in_encode_set(b, set)) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it is copied as is, so "%4G" and a trailing "%4" stay
        // literal.
        if (input[i] == '%' && i + 2 < input.size() && hex_digit(input[i + 1]) >= 0 && hex_digit(input[i + 2]) >= 0) {
            // Rebuilds single bytes, not code points: "%C3%A9" gives two bytes, which callers pass
            // through repair_utf8 afterwards.
            out += static_cast<char>(hex_digit(input[i + 1]) * 16 + hex_digit(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace zano::url::detail
