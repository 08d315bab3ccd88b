/*
 * Reads UTF-8 through one decoder, utf8_sequence_at, which the validity check, the U+FFFD repair
 * and the JSON string writer all step through, so they agree on every sequence boundary. White
 * space is matched against a fixed set of byte patterns, and the end of trimmed text is found by
 * walking forward. JSON strings are either escaped here by hand, with json_string repairing first
 * so that it cannot fail, or left to nlohmann::json's dump with bad UTF-8 replaced.
 */
#include "url/text.hpp"

#include <nlohmann/json.hpp>

namespace zano::text {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    // An ASCII byte is always one valid sequence.
    if (lead < 0x80) return {1, true};
    // The bounds of the second byte depend on the first: that is what keeps out overlong
    // forms (E0 80–9F, F0 80–8F), surrogates (ED A0–BF) and values past U+10FFFF (F4 90–BF).
    std::size_t length = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 are left out of the two-byte range because they could only encode values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {1, false};  // a continuation byte, C0, C1 or F5–FF
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut short by the end is invalid, and its length is the bytes present: E2 82
        // at the end gives {2, false}.
        if (at + k >= text.size()) return {k, false};
        const unsigned char next = byte(at + k);
        // Only the second byte gets the narrowed bounds; later bytes need 80 to BF. E0 followed by
        // 80 fails at k = 1 and gives {1, false}, so the 80 is read again as a sequence of its
        // own.
        if (next < (k == 1 ? lower : 0x80) || next > (k == 1 ? upper : 0xBF)) return {k, false};
    }
    return {length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        if (sequence.valid)
            out.append(text.substr(i, sequence.length));
        else
            out += kReplacement;
        // Stepping by the subpart length gives one U+FFFD per maximal subpart: E2 82 41 becomes
        // U+FFFD followed by 'A'.
        i += sequence.length;
    }
    return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Counts lead bytes. For "aéb" with count 2, the third lead byte is 'b' at offset 3, so
        // the cut gives "aé".
        const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (lead && seen++ == count) return text.substr(0, i);
    }
    return text;
}

namespace {

// The length of the UTF-8 sequence at the front of `text` when it is a White_Space character,
// else 0. None of them starts with a continuation byte, so a match is always whole.
std::size_t white_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    // TAB, LF, VT, FF, CR and space.
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && text.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (text.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    return 0;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
    while (std::size_t n = white_space_length(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_white_space_start(text);
    // The end is found walking forward: a character's last byte cannot tell where it starts.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // A white-space character is stepped over without moving end, so a trailing run falls
        // outside the cut.
        if (std::size_t n = white_space_length(text.substr(i))) {
            i += n;
            continue;
        }
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        end = i;
    }
    return text.substr(0, end);
}

bool append_json_string(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Kept so that a failure can also remove the opening quote and everything already written.
    const std::size_t start = out.size();
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const Utf8Sequence sequence = utf8_sequence_at(value, i);
            if (!sequence.valid) {
                out.resize(start);
                return false;
            }
            out.append(value.substr(i, sequence.length));
            i += sequence.length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
        ++i;
    }
    out += '"';
    return true;
}

std::string json_string(std::string_view value) {
    std::string out;
    (void)append_json_string(out, repair_utf8(value));  // repaired text is always UTF-8
    return out;
}

std::string json_text(const nlohmann::json& value) {
    // An indent of -1 is nlohmann's compact form. error_handler_t::replace writes U+FFFD for
    // invalid UTF-8 instead of throwing type_error.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zano::text
