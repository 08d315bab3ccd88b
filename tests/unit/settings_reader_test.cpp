// The reader of the settings file: what decodes (and to what), and what makes the whole file
// fall back to the defaults.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "settings/settings.hpp"
#include "settings_test_support.hpp"

namespace zano::settings {
namespace {

using test_support::server;

// Settings as a file that omits every field decodes them: version 0, the rest the defaults.
Settings omitted() {
    // Feeds texts to deserialize_settings and checks the outcome. Each DecodesTo row gives a text
    // and the exact Settings it must decode to, built by with() from omitted(). Refuses rows,
    // grouped into Syntax, Shape, Values and FieldGivenTwice, must each be refused as a whole.
    // Accepted texts include objects whose members come in any order, unknown members at any
    // level, and positional lists standing for the settings, a server or the window; each row's
    // name field becomes the test name.
    Settings settings;
    // A missing version decodes to 0, so the expected value sets it rather than relying on the
    // default.
    settings.version = 0;
    return settings;
}

struct Decoded {
    const char* name;
    std::string_view text;
    Settings expected;
};

// An abbreviated template: change is any callable taking Settings&, applied to a copy of omitted()
// so each row lists only what its text sets.
Settings with(auto change) {
    Settings settings = omitted();
    change(settings);
    return settings;
}

class DecodesTo : public ::testing::TestWithParam<Decoded> {};

TEST_P(DecodesTo, ExactValue) {
    const Decoded& c = GetParam();
    const auto decoded = deserialize_settings(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Equality covers every field, so a member the text does not give must come out at its
    // default.
    EXPECT_EQ(*decoded, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DecodesTo,
    ::testing::Values(
        Decoded{"EmptyObject", "{}", omitted()},
        Decoded{"EmptyList", "[]", omitted()},
        Decoded{"WhiteSpaceAround", " \t\r\n{ }\r\n\t ", omitted()},
        Decoded{"EmptyServerList", R"({"servers": []})", omitted()},
        Decoded{"FullObject",
                R"({"version": 1, "active": "https://a.example.org/", "auto_open": false,
                    "servers": [{"url": "https://a.example.org/", "label": "A", "last_ok": 1700000000,
                                 "last_latency_ms": 120, "last_opened": 1700000100}],
                    "window": {"width": 1280.5, "height": 800, "maximized": true, "zoom": 1.25}})",
                with([](Settings& s) {
                    s.version = 1;
                    s.active = "https://a.example.org/";
                    s.auto_open = false;
                    // server() takes url, label, last_ok, last_latency_ms and last_opened in that
                    // order, matching the JSON members.
                    s.servers = {server("https://a.example.org/", "A", 1700000000, 120, 1700000100)};
                    s.window = {1280.5, 800.0, true, 1.25};
                })},
        Decoded{"MembersInAnyOrder",
                R"({"window": {"zoom": 2, "height": 700, "width": 900}, "servers": [{"last_ok": 5, "url": "u"}],
                    "auto_open": true, "version": 9})",
                with([](Settings& s) {
                    // The text sets auto_open to true but the expected value leaves it alone, so
                    // this row passes only if true is the default; the missing maximized comes out
                    // false.
                    s.version = 9;
                    s.servers = {server("u", "", 5)};
                    s.window = {900.0, 700.0, false, 2.0};
                })},
        Decoded{"UnknownMembersAtEveryLevelAreDropped",
                R"({"extra": {"deep": [1, {"x": null}, "s", true, -1.5e-3]}, "extra": null, "Version": 4,
                    "servers": [{"url": "u", "note": [], "URL": "v"}],
                    "window": {"width": 1000, "height": 700, "theme": "dark"}})",
                with([](Settings& s) {
                    // "Version" and "URL" differ in case from known members and are dropped like
                    // "extra", which may appear twice because it is unknown.
                    s.servers = {server("u", "")};
                    s.window = {1000.0, 700.0, false, 1.0};
                })},
        Decoded{"IntegerLimits",
                R"({"version": 4294967295, "servers": [{"url": "u", "last_ok": 18446744073709551615,
                    "last_latency_ms": 0, "last_opened": 1}]})",
                with([](Settings& s) {
                    // The largest 32-bit and 64-bit values are accepted; the Values suite refuses
                    // one more than each.
                    s.version = 4294967295u;
                    s.servers = {server("u", "", 18446744073709551615u, 0, 1)};
                })},
        Decoded{"FloatsFromIntegersExponentsAndNegatives",
                R"({"window": {"width": -5, "height": 1e3, "zoom": 1}})",
                with([](Settings& s) { s.window = {-5.0, 1000.0, false, 1.0}; })},
        Decoded{"FloatBeyondSixtyFourBitIntegers",
                R"({"window": {"width": 100000000000000000000, "height": 1E-400, "zoom": -0.0}})",
                with([](Settings& s) { s.window = {1e20, 0.0, false, -0.0}; })},
        Decoded{"SettingsListWithTwoValues", R"([3, "https://a/"])",
                with([](Settings& s) {
                    // A top-level list is positional: version, then active, with later positions
                    // optional.
                    s.version = 3;
                    s.active = "https://a/";
                })},
        Decoded{"NestedListForms",
                R"([1, "u", false, [["u"], ["v", "V", 1, 2, 3], {"url": "w"}], [1000, 700]])",
                with([](Settings& s) {
                    // The full list order is version, active, auto_open, servers, window. The
                    // servers list may mix server objects with positional server lists of url,
                    // label, last_ok, last_latency_ms and last_opened, and a window list needs
                    // only width and height.
                    s.version = 1;
                    s.active = "u";
                    s.auto_open = false;
                    s.servers = {server("u", ""), server("v", "V", 1, 2, 3), server("w", "")};
                    s.window = {1000.0, 700.0, false, 1.0};
                })},
        Decoded{"WindowListWithAllValues", R"({"window": [1000.5, 700, true, 0.75]})",
                with([](Settings& s) { s.window = {1000.5, 700.0, true, 0.75}; })},
        Decoded{"StringEscapesDecoded",
                R"({"active": "\u00e9\n\"\\\/\t\u0000", "servers": [{"url": "u", "label": "\ud83d\ude00 é"}]})",
                with([](Settings& s) {
                    // The length 8 is given because the text holds a NUL: é takes two bytes, and
                    // newline, quote, backslash, slash, tab and NUL take one each.
                    s.active = std::string("é\n\"\\/\t\0", 8);
                    // The pair of surrogate escapes joins into a single UTF-8 character.
                    s.servers = {server("u", "😀 é")};
                })},
        Decoded{"OtherKeyTwiceIsAccepted", R"({"x": 1, "x": 2, "servers": [{"url": "u", "y": 1, "y": 1}]})",
                with([](Settings& s) { s.servers = {server("u", "")}; })},
        Decoded{"ServersKeepTheirOrderAndDuplicates", R"({"servers": [{"url": "b"}, {"url": "a"}, {"url": "b"}]})",
                with([](Settings& s) { s.servers = {server("b", ""), server("a", ""), server("b", "")}; })}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    // A string_view keeps the bytes after an embedded NUL, as in the rows built with the sv
    // suffix, where a plain C string would stop at the NUL.
    std::string_view text;
};

class Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Refuses, WholeFile) {
    const Refused& c = GetParam();
    const auto decoded = deserialize_settings(c.text);
    // Refusal is all-or-nothing: no partial Settings comes back for a text with one bad part.
    EXPECT_FALSE(decoded.has_value()) << "decoded: " << serialize_settings(*decoded).value_or("?");
}

using namespace std::string_view_literals;

// An integer of 401 digits: too large for a double.
const std::string kHugeIntegerWidth = "{\"window\": [1" + std::string(400, '0') + ", 700]}";

// Strict JSON syntax: exactly one value, with only space, tab, carriage return and line feed
// around it; no comments, single quotes, trailing commas, leading zeros, NaN or Infinity. Strings
// must hold valid UTF-8 with control characters escaped, even in members that would otherwise be
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Refuses,
    ::testing::Values(Refused{"Empty", ""}, Refused{"WhiteSpaceOnly", " \n"},
                      Refused{"ByteOrderMark", "\xEF\xBB\xBF{}"}, Refused{"SecondValue", "{}{}"},
                      Refused{"SecondValueAfterSpace", "{} []"}, Refused{"NulAfterValue", "{}\0"sv},
                      Refused{"NulInside", "{\"active\": \"a\0b\"}"sv},
                      Refused{"TrailingCommaInObject", R"({"version": 1,})"},
                      Refused{"TrailingCommaInList", R"([1, "a",])"},
                      Refused{"TrailingCommaInServers", R"({"servers": [{"url": "u"},]})"},
                      Refused{"TrailingCommaInUnknownValue", R"({"x": [1,]})"},
                      Refused{"LineComment", "// settings\n{}"}, Refused{"BlockComment", "{/* c */}"},
                      Refused{"SingleQuotes", "{'version': 1}"}, Refused{"NaN", R"({"window": [NaN, 1]})"},
                      Refused{"Infinity", R"({"window": [Infinity, 1]})"}, Refused{"Unclosed", "{"},
                      Refused{"VerticalTabAround", "\v{}"}, Refused{"FormFeedAround", "{}\f"},
                      Refused{"NoBreakSpaceAround", "\xC2\xA0{}"},
                      Refused{"LeadingZero", R"({"version": 01})"},
                      Refused{"RawControlCharacterInString", "{\"active\": \"a\tb\"}"},
                      Refused{"InvalidUtf8InString", "{\"active\": \"\xC3\x28\"}"},
                      Refused{"OverlongUtf8InString", "{\"active\": \"\xC0\xAF\"}"},
                      Refused{"InvalidUtf8InUnknownKey", "{\"\xFF\": 1}"},
                      Refused{"LoneSurrogateEscape", R"({"active": "\ud800"})"},
                      Refused{"UndefinedLiteral", R"({"x": undefined})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shape: the top level must be an object or a list, and null is refused for every known member. A
// server needs url and a window needs width and height; the positional lists take at most five
// values for settings and servers, and four for the window.
INSTANTIATE_TEST_SUITE_P(
    Shape, Refuses,
    ::testing::Values(Refused{"Null", "null"}, Refused{"Number", "1"}, Refused{"String", "\"{}\""},
                      Refused{"True", "true"}, Refused{"False", "false"},
                      Refused{"WindowWithoutHeight", R"({"servers": [{"url": "u"}], "window": {"width": 900}})"},
                      Refused{"WindowWithoutWidth", R"({"window": {"height": 900, "zoom": 1}})"},
                      Refused{"WindowListWithOneValue", R"({"window": [900]})"},
                      Refused{"EmptyWindowList", R"({"window": []})"},
                      Refused{"ServerWithoutUrl", R"({"servers": [{"label": "A"}]})"},
                      Refused{"ServerListWithoutUrl", R"({"servers": [[]]})"},
                      Refused{"WindowNull", R"({"window": null})"}, Refused{"ActiveNull", R"({"active": null})"},
                      Refused{"ServersNull", R"({"servers": null})"},
                      Refused{"LabelNull", R"({"servers": [{"url": "u", "label": null}]})"},
                      Refused{"UrlNull", R"({"servers": [{"url": null}]})"},
                      Refused{"NullInSettingsList", R"([null])"}, Refused{"ServerNull", R"({"servers": [null]})"},
                      Refused{"SettingsListWithSixValues", R"([1, "", true, [], [900, 700], 0])"},
                      Refused{"ServerListWithSixValues", R"({"servers": [["u", "", 0, 0, 0, 0]]})"},
                      Refused{"WindowListWithFiveValues", R"({"window": [900, 700, false, 1, 1]})"},
                      Refused{"WindowListWithObjectTooMany", R"({"window": [900, 700, false, 1, {}]})"},
                      Refused{"ServersAsObject", R"({"servers": {}})"},
                      Refused{"WindowAsString", R"({"window": "900x700"})"},
                      Refused{"ServerAsString", R"({"servers": ["https://a/"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values: version and the server integers must be plain non-negative integers without fraction,
// exponent or minus sign, within 32 bits for version and 64 bits for the others. A window number
// whose magnitude is beyond a double is refused, while underflow such as 1E-400 decodes as 0.
// Booleans, strings and numbers are not accepted in place of each other.
INSTANTIATE_TEST_SUITE_P(
    Values, Refuses,
    ::testing::Values(Refused{"LastOkWithFraction", R"({"servers": [{"url": "u", "last_ok": 12.0}]})"},
                      Refused{"LastOkWithExponent", R"({"servers": [{"url": "u", "last_ok": 1e3}]})"},
                      Refused{"LastOkNegative", R"({"servers": [{"url": "u", "last_ok": -1}]})"},
                      Refused{"LastOpenedMinusZero", R"({"servers": [{"url": "u", "last_opened": -0}]})"},
                      Refused{"LatencyAsString", R"({"servers": [{"url": "u", "last_latency_ms": "12"}]})"},
                      Refused{"LastOkBeyond64Bits", R"({"servers": [{"url": "u", "last_ok": 18446744073709551616}]})"},
                      Refused{"VersionBeyond32Bits", R"({"version": 4294967296})"},
                      Refused{"VersionWithFraction", R"({"version": 1.0})"},
                      Refused{"VersionNegative", R"({"version": -1})"},
                      Refused{"VersionAsString", R"({"version": "1"})"},
                      Refused{"ZoomTooLargeForDouble", R"({"window": {"width": 900, "height": 700, "zoom": 1e400}})"},
                      Refused{"WidthTooLargeNegative", R"({"window": [-1e400, 700]})"},
                      Refused{"HugeIntegerWidth", kHugeIntegerWidth},
                      Refused{"ZoomAsString", R"({"window": [900, 700, false, "1"]})"},
                      Refused{"AutoOpenAsString", R"({"auto_open": "true"})"},
                      Refused{"AutoOpenAsNumber", R"({"auto_open": 1})"},
                      Refused{"MaximizedAsNumber", R"({"window": [900, 700, 0]})"},
                      Refused{"ActiveAsNumber", R"({"active": 1})"},
                      Refused{"LabelAsList", R"({"servers": [{"url": "u", "label": ["A"]}]})"},
                      Refused{"WidthAsBool", R"({"window": [true, 700]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A known member given twice is refused even with the same value, at any level and in any server,
// whereas an unknown key given twice is accepted.
INSTANTIATE_TEST_SUITE_P(
    FieldGivenTwice, Refuses,
    ::testing::Values(Refused{"Version", R"({"version": 1, "version": 1})"},
                      Refused{"Servers", R"({"servers": [], "servers": []})"},
                      Refused{"WindowWithUnknownBetween", R"({"window": [900, 700], "x": 0, "window": [900, 700]})"},
                      Refused{"Url", R"({"servers": [{"url": "u", "url": "u"}]})"},
                      Refused{"LastOpenedInSecondServer",
                              R"({"servers": [{"url": "u"}, {"url": "v", "last_opened": 1, "last_opened": 2}]})"},
                      Refused{"Zoom", R"({"window": {"width": 900, "height": 700, "zoom": 1, "zoom": 1}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zano::settings
