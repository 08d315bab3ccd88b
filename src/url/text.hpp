// The text rules every layer shares: the one reading of UTF-8 (the check, the repair and the
// cut built on it), the one trimming of white space and the one writer of JSON text. They live in the lowest layer so
// that the URL parser, the framework layer, its backends and every module of the core use the same code, and two
// writers can never disagree on a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zano::text {

// The UTF-8 sequence that starts at text[at] (at < text.size()), read by the rule of the
// Encoding Standard's decoder: overlong forms, surrogates (U+D800 to U+DFFF) and values past
// U+10FFFF are not UTF-8. A well-formed sequence gives its length (1 to 4) and `valid`; an
// ill-formed one gives the length of its maximal subpart (1 to 3), the bytes that one
// replacement character stands for, after which reading starts again.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subpart replaced by U+FFFD; well-formed text comes back
// unchanged (a byte-order mark included).
std::string repair_utf8(std::string_view text);

// The first `count` code points of well-formed UTF-8 text: the cut falls before the lead byte
// of the first code point left out, so a character is never split.
std::string_view first_code_points(std::string_view text, std::size_t count);

// `text` without the characters of the Unicode White_Space property at either end (the ASCII
// ones, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000);
// U+200B and U+FEFF are not white space. Bytes that are not UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view text);
// The same at the start only.
std::string_view trim_white_space_start(std::string_view text);

// Appends `value` as a JSON string: the quote, the backslash and the controls below U+0020
// escaped (\b \t \n \f \r, the others as \u00xx in lower case), everything else as it is: the
// slash, DEL, U+2028, U+2029 and every other non-ASCII character as its UTF-8 bytes. This is
// the escaping of nlohmann::json's dump without ensure_ascii, so a string written here and a
// value dumped by the library read the same, byte for byte. False, with `out` unchanged, when
// `value` is not well-formed UTF-8: no JSON text can carry it.
[[nodiscard]] bool append_json_string(std::string& out, std::string_view value);

// The JSON string of `value`, escaped as above, with each ill-formed part replaced by U+FFFD
// as `repair_utf8` does: it never fails.
std::string json_string(std::string_view value);

// The compact JSON text of `value` (members in the value's own order), its strings written as
// `json_string` writes them: writing never fails nor throws out of a handler.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace zano::text
