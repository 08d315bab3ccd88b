// libFuzzer target of the URL parser. Beyond not crashing, it checks what the rest of the
// system relies on: a serialised URL reads back as itself with the same origin and host,
// relative resolution obeys the same rule, and query and path editing keep the URL readable.
//
// Input layout: the bytes before the first NUL are a base URL and the bytes after it the
// input; without a NUL the whole input is parsed alone.
#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition, const char* what, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

void check_stable(const zano::url::Url& url) {
    const std::string href = url.href();
    const auto again = zano::url::parse_url(href);
    check(again.has_value(), "the href parses", href);
    check(again->href() == href, "the href reads back as itself", href + " -> " + again->href());
    check(again->origin() == url.origin(), "the origin is stable", href);
    check(again->host_with_port() == url.host_with_port(), "the host is stable", href);
    check(zano::url::same_origin(url, *again) == !zano::url::url_origin(url).opaque, "same origin with itself",
          href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto nul = bytes.find('\0');

    std::optional<zano::url::Url> url;
    if (nul == std::string_view::npos) {
        url = zano::url::parse_url(bytes);
    } else {
        const auto base = zano::url::parse_url(bytes.substr(0, nul));
        if (base) {
            check_stable(*base);
            url = zano::url::parse_url(bytes.substr(nul + 1), &*base);
        }
    }
    if (url) {
        check_stable(*url);

        // Query editing: the pairs read back unchanged once written.
        auto edited = *url;
        auto pairs = edited.query_pairs();
        pairs.emplace_back("zano_desktop", "1");
        edited.set_query_pairs(pairs);
        check_stable(edited);
        check(edited.query_pairs() == pairs, "query pairs survive a round trip", edited.href());

        // Path editing with the input itself as the new path.
        auto moved = *url;
        moved.set_path(bytes);
        check_stable(moved);
        check(moved.origin() == url->origin(), "the path setter keeps the origin", moved.href());
    }

    // application/x-www-form-urlencoded: serialising what was parsed is a fixed point.
    const auto pairs = zano::url::parse_form_urlencoded(bytes);
    const std::string once = zano::url::serialize_form_urlencoded(pairs);
    check(zano::url::parse_form_urlencoded(once) == pairs, "form pairs read back", once);
    return 0;
}
