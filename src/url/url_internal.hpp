// Pieces of the URL parser shared by its source files: percent-encoding and the
// domain-to-ASCII step (UTF-8 repair is text::repair_utf8). Not part of the module's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zano::url::detail {

// The percent-encode sets, each a superset of the one before it except where noted.
enum class EncodeSet {
    c0_control,
    fragment,        // C0 control + space " < > `
    query,           // C0 control + space " # < >
    special_query,   // query + '
    path,            // query + ? ` { }
    userinfo,        // path + / : ; = @ [ \ ] ^ |
    component,       // userinfo + $ % & + ,
    form_urlencoded, // component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Percent-encodes the bytes of `input` that are in `set` (every non-ASCII byte is). With
// `space_as_plus`, a space becomes "+" (application/x-www-form-urlencoded).
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);

// "%XY" with two hexadecimal digits becomes the byte XY; anything else is kept.
std::string percent_decode(std::string_view input);

// The domain-to-ASCII step of the host parser (not strict): nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zano::url::detail
