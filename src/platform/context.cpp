/*
 * Parses Semantic Versioning text into SemVer and orders versions, matches glob patterns against
 * window labels to decide whether the permission table admits a command, and serves the embedded
 * page files. Parsing splits off the build metadata, then the pre-release, then reads the three
 * core numbers. compare_semver leans on compare_identifiers and compare_numbers, which compare
 * digit strings by length and text, so numbers of any size compare. permission_admits calls
 * glob_match on each pattern. serve_embedded_file decompresses a file with brotli and, for an HTML
 * page, extends the context's policy with the script hashes.
 */
#include "platform/context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>

namespace zano::platform {

namespace {

bool is_numeric_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every dot-separated part must be non-empty and use only ASCII letters, digits and '-', so
// "a..b", "a." and "" fail. With numeric_no_leading_zero, "rc.01" fails while "rc.0" and "rc.0a"
// pass, since only all-digit parts are checked for a leading zero.
bool valid_identifiers(std::string_view list, bool numeric_no_leading_zero) {
    if (list.empty()) return false;
    std::size_t start = 0;
    while (true) {
        auto dot = list.find('.', start);
        auto part = list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        if (numeric_no_leading_zero && is_numeric_identifier(part) && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::uint64_t> parse_core_number(std::string_view s) {
    // "0" passes and "01" fails; an empty string fails the numeric check.
    if (!is_numeric_identifier(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports result_out_of_range above 18446744073709551615, so such a core number
    // makes the whole version nullopt.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build is cut at the first '+' before any '-' is looked for, so a hyphen inside the
    // metadata does not split off a pre-release: in "1.2.3-rc.1+b-5" the build is "b-5" and the
    // pre-release "rc.1".
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first '-' of what remains starts the pre-release, and later hyphens belong to it:
    // "1.0.0-x-y" has the pre-release "x-y".
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre_release = std::string(pre);
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    auto d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto major = parse_core_number(text.substr(0, d1));
    auto minor = parse_core_number(text.substr(d1 + 1, d2 - d1 - 1));
    auto patch = parse_core_number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

namespace {

int compare_numbers(std::string_view x, std::string_view y) {
    // Digits only, of any length: leading zeros (allowed in build metadata) do not count,
    // and a longer number is the larger one.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    auto sx = strip(x), sy = strip(y);
    // After stripping, a longer digit string is the larger number, and equal lengths compare as
    // text. For "007" against "10", the stripped strings "7" and "10" differ in length, so the
    // result is -1.
    if (sx.size() != sy.size()) return sx.size() < sy.size() ? -1 : 1;
    if (int c = sx.compare(sy)) return c < 0 ? -1 : 1;
    // Equal values: "01" and "1" still differ as texts; the shorter text comes first.
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Dot-separated identifiers compared one by one: numeric ones as numbers and below
// alphanumeric ones, those by their ASCII text; a list that is a prefix of the other first.
int compare_identifiers(std::string_view x, std::string_view y) {
    while (true) {
        auto dx = x.find('.'), dy = y.find('.');
        // When there is no dot, find gives npos and substr keeps the whole rest, so the last
        // identifier is compared the same way as the others.
        auto px = x.substr(0, dx), py = y.substr(0, dy);
        bool nx = is_numeric_identifier(px), ny = is_numeric_identifier(py);
        int c = 0;
        if (nx && ny) {
            c = compare_numbers(px, py);
        } else if (nx != ny) {
            c = nx ? -1 : 1;
        } else {
            c = px.compare(py);
        }
        if (c != 0) return c < 0 ? -1 : 1;
        bool ex = dx == std::string_view::npos, ey = dy == std::string_view::npos;
        // Once the identifiers so far are equal, the list that ends first ranks lower: "alpha"
        // against "alpha.1" gives -1, and "alpha.1" against "alpha.1" gives 0.
        if (ex || ey) return ex == ey ? 0 : (ex ? -1 : 1);
        x = x.substr(dx + 1);
        y = y.substr(dy + 1);
    }
}

}  // namespace

int compare_semver(const SemVer& a, const SemVer& b, BuildMetadata build) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A pre-release ranks below its release.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    // The emptiness of the two pre-releases is equal here, so a non-empty a means both have one.
    if (!a.pre_release.empty())
        if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
    if (build == BuildMetadata::Ignored) return 0;
    // Under TieBreak, a version without metadata ranks first: "1.0.0" is below "1.0.0+b".
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return a.build.empty() ? 0 : compare_identifiers(a.build, b.build);
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // star holds the position of the last '*' seen, and mark the text index it currently absorbs
    // up to. On a mismatch the star takes one more character and matching resumes just after it.
    // For "*b" against "ab", 'b' fails on 'a', the star takes 'a', and 'b' then matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    auto class_match = [&](std::size_t& pi, char c) -> std::optional<bool> {
        // pi at '['; returns nullopt when the class is not closed (then '[' is literal).
        std::size_t i = pi + 1;
        bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
        if (negate) ++i;
        bool matched = false, first = true;
        // A ']' right after '[' or '[!' is a member, not the end, so "[]a]" matches ']' or 'a'.
        while (i < pattern.size() && (pattern[i] != ']' || first)) {
            first = false;
            // A '-' between two characters makes a range. Before the closing ']', as in "[a-]", it
            // is a literal member.
            if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                if (c >= pattern[i] && c <= pattern[i + 2]) matched = true;
                i += 3;
            } else {
                if (c == pattern[i]) matched = true;
                ++i;
            }
        }
        // Running off the pattern end means no closing ']' exists; pi is left untouched.
        if (i >= pattern.size()) return std::nullopt;
        pi = i + 1;
        return matched != negate;
    };
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pattern[p] == '[') {
                std::size_t pi = p;
                auto m = class_match(pi, text[t]);
                if (m.has_value()) {
                    if (*m) {
                        p = pi;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        // Without an earlier '*' there is nothing to backtrack to, so the first mismatch fails the
        // whole match.
        if (star == std::string_view::npos) return false;
        p = star + 1;
        t = ++mark;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool permission_admits(const PermissionTable& table, const std::string& command, bool local_page,
                       const std::string& window_label) {
    // Being a key of denied refuses the command, whatever entries are listed under it.
    if (table.denied.contains(command)) return false;
    auto it = table.allowed.find(command);
    // A command that is in neither map is refused.
    if (it == table.allowed.end()) return false;
    auto origin = local_page ? PermissionOrigin::Local : PermissionOrigin::Remote;
    for (const auto& entry : it->second) {
        // Only entries for the page's own origin count, so a Remote entry never admits an embedded
        // page.
        if (entry.origin != origin) continue;
        for (const auto& pattern : entry.window_patterns)
            if (glob_match(pattern, window_label)) return true;
        // Our windows hold exactly one web view, labelled like the window.
        for (const auto& pattern : entry.webview_patterns)
            if (glob_match(pattern, window_label)) return true;
    }
    return false;
}

std::optional<ServedFile> serve_embedded_file(const AppContext& context, std::string_view path) {
    const auto& files = context.assets.files;
    // The lookup is a linear scan comparing the whole path; "/index.html" does not match
    // "index.html".
    auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == path; });
    if (it == files.end()) return std::nullopt;

    ServedFile served;
    served.content_type = std::string(it->content_type);
    // Decompressed on every request on purpose: the table stays small in memory and the
    // local page is read rarely.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    // If the decoder cannot be created, the result is nullopt, the same as a missing file.
    if (!state) return std::nullopt;
    const uint8_t* next_in = it->brotli.data();
    size_t available_in = it->brotli.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass decodes into a 16 KiB buffer and appends what was written. The loop stops on
    // success, on an error, or on NEEDS_MORE_INPUT when truncated data runs out before the stream
    // ends; the last two give nullopt below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[16384];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        served.body.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    // The decoder is destroyed before the result is checked, so failure paths free it too.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;

    // Only HTML pages get a policy; for other files it stays empty.
    if (served.content_type.starts_with("text/html")) {
        std::string csp = context.content_security_policy;
        std::vector<std::string> hashes = context.assets.global_script_hashes;
        if (auto inl = context.assets.inline_script_hashes.find(std::string(path));
            inl != context.assets.inline_script_hashes.end())
            hashes.insert(hashes.end(), inl->second.begin(), inl->second.end());
        if (!hashes.empty()) {
            std::string extra;
            for (const auto& h : hashes) extra += " " + h;
            // The hashes go at the end of the existing script-src directive, before its ';'. For
            // "default-src 'self'; script-src 'self'" with hash H, this gives "default-src 'self';
            // script-src 'self' H".
            auto pos = csp.find("script-src");
            if (pos != std::string::npos) {
                auto end = csp.find(';', pos);
                csp.insert(end == std::string::npos ? csp.size() : end, extra);
            } else {
                // With no script-src directive, one is appended that allows 'self' and the hashes.
                csp += "; script-src 'self'" + extra;
            }
        }
        served.content_security_policy = std::move(csp);
    }
    return served;
}

}  // namespace zano::platform
