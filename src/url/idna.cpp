// The domain-to-ASCII step of the host parser: UTS #46 processing (non-transitional, no
// STD3 rules, no DNS length limits) through libidn2.
//
// libidn2 applies the mapping and validity tests of UTS #46, but also limits labels to 63
// and names to 255 octets, which the URL Standard does not. So the name is cut into labels
// here and only the labels that need Unicode processing reach libidn2; ASCII labels that do
// not claim to be Punycode ("xn--") only need lower-casing, which is all that UTS #46 does
// to them.
#include "url/url_internal.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace zano::url::detail {
namespace {

bool is_forbidden_domain_byte(unsigned char c) {
    switch (c) {
        case 0x20: case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|': case 0x7F:
            return true;
        default:
            return c <= 0x1F;
    }
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Length of the label separator at `i`: "." or one of the three full stops that UTS #46
// maps to it (U+3002, U+FF0E, U+FF61); 0 when there is none.
std::size_t separator_at(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    const auto sub = s.substr(i, 3);
    if (sub == "\xE3\x80\x82" || sub == "\xEF\xBC\x8E" || sub == "\xEF\xBD\xA1") return 3;
    return 0;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
    std::string text(label);
    if (is_ascii(label) && !starts_with_xn(label)) {
        lower_ascii(text);
        return text;
    }
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), reinterpret_cast<uint8_t**>(&output),
                                  IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
    if (rc != IDN2_OK || !output) return std::nullopt;
    return std::string(output);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // Forbidden ASCII code points survive the mapping unchanged, so the result would be
    // refused anyway; refusing first also keeps NUL bytes away from libidn2.
    for (char c : domain)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;

    std::string result;
    std::size_t start = 0;
    for (std::size_t i = 0;; ) {
        const std::size_t sep = i < domain.size() ? separator_at(domain, i) : 0;
        if (i < domain.size() && sep == 0) {
            ++i;
            continue;
        }
        auto label = label_to_ascii(domain.substr(start, i - start));
        if (!label) return std::nullopt;
        result += *label;
        if (i >= domain.size()) break;
        result += '.';
        i += sep;
        start = i;
    }
    if (result.empty()) return std::nullopt;
    for (char c : result)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

}  // namespace zano::url::detail
