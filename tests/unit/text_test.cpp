// The shared text rules: the UTF-8 reading (check, repair, cut) and the JSON string writer,
// each as a table of the tricky inputs, then against nlohmann::json on every short string
// made of the bytes where UTF-8's rules change, since the answers and the settings file must
// keep reading the same as what the library writes.
#include "url/text.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zano::text {
namespace {

TEST(Utf8Sequence, ReadsEachSequenceByTheDecoderRule) {
    struct Case {
        std::string text;
        std::size_t at;
        std::size_t length;
        bool valid;
        const char* why;
    };
    const Case cases[] = {
        {"a", 0, 1, true, "ASCII"},
        {std::string(1, '\0'), 0, 1, true, "NUL is a character"},
        {"\x7F", 0, 1, true, "DEL"},
        {"\xC2\x80", 0, 2, true, "U+0080, the first two-byte value"},
        {"a\xC3\xA9", 1, 2, true, "é, read from the middle of the text"},
        {"\xDF\xBF", 0, 2, true, "U+07FF, the last two-byte value"},
        {"\xE0\xA0\x80", 0, 3, true, "U+0800, the first three-byte value"},
        {"\xE2\x80\xA8", 0, 3, true, "U+2028 LINE SEPARATOR"},
        {"\xE2\x80\xA9", 0, 3, true, "U+2029 PARAGRAPH SEPARATOR"},
        {"\xED\x9F\xBF", 0, 3, true, "U+D7FF, just below the surrogates"},
        {"\xEE\x80\x80", 0, 3, true, "U+E000, just above the surrogates"},
        {"\xEF\xBB\xBF", 0, 3, true, "the byte-order mark"},
        {"\xEF\xBF\xBF", 0, 3, true, "U+FFFF"},
        {"\xF0\x90\x80\x80", 0, 4, true, "U+10000, the first four-byte value"},
        {"\xF0\x9F\x98\x80", 0, 4, true, "an emoji"},
        {"\xF4\x8F\xBF\xBF", 0, 4, true, "U+10FFFF, the last value"},
        {"\x80", 0, 1, false, "a continuation byte alone"},
        {"\xBF\xBF", 0, 1, false, "continuation bytes never start a sequence"},
        {"\xC0\xAF", 0, 1, false, "overlong '/': C0 is never UTF-8"},
        {"\xC1\xBF", 0, 1, false, "overlong: C1 is never UTF-8"},
        {"\xE0\x9F\xBF", 0, 1, false, "overlong three-byte form of U+07FF"},
        {"\xE0\x80\xAF", 0, 1, false, "overlong three-byte '/'"},
        {"\xED\xA0\x80", 0, 1, false, "U+D800, a high surrogate"},
        {"\xED\xBF\xBF", 0, 1, false, "U+DFFF, a low surrogate"},
        {"\xED\xA0\xBD\xED\xB8\x80", 0, 1, false, "a surrogate pair written as two sequences (CESU-8)"},
        {"\xF0\x8F\xBF\xBF", 0, 1, false, "overlong four-byte form of U+FFFF"},
        {"\xF4\x90\x80\x80", 0, 1, false, "U+110000, past the last value"},
        {"\xF5\x80\x80\x80", 0, 1, false, "F5 starts nothing"},
        {"\xFF", 0, 1, false, "FF starts nothing"},
        {"\xC3", 0, 1, false, "a lead byte at the end"},
        {"\xE2\x82", 0, 2, false, "a three-byte sequence cut after two"},
        {"\xF0\x9F\x98", 0, 3, false, "a four-byte sequence cut after three"},
        {"\xE2\x82" "A", 0, 2, false, "ASCII where a continuation byte belongs"},
        {"\xF0\x9F\xC3\xA9", 0, 2, false, "a new lead byte where a continuation byte belongs"},
    };
    for (const Case& c : cases) {
        const Utf8Sequence sequence = utf8_sequence_at(c.text, c.at);
        EXPECT_EQ(sequence.length, c.length) << c.why;
        EXPECT_EQ(sequence.valid, c.valid) << c.why;
        // A text of one sequence is valid exactly when its sequence is.
        if (c.at == 0 && (!c.valid || c.length == c.text.size())) {
            EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.why;
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("Réglages enregistrés — l’adresse 😀 \xE2\x80\xA8 fin"));
    EXPECT_FALSE(is_valid_utf8("Réglages enregistrés \xE9t\xE9"));  // Latin-1 inside UTF-8
}

TEST(Utf8Repair, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string repaired;
        const char* why;
    };
    const Case cases[] = {
        {"", "", "empty"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "well-formed text is unchanged"},
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a", "the byte-order mark is kept"},
        {"caf\xE9", "caf" + r, "a Latin-1 byte"},
        {"a\xF0\x9F\x98" "b", "a" + r + "b", "a cut sequence is one replacement"},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC", "reading starts again at the byte that broke the sequence"},
        {"\xE0\x80\x80", r + r + r, "an overlong form: every byte on its own"},
        {"\xED\xA0\x80", r + r + r, "a surrogate: every byte on its own"},
        {"\xF4\x90\x80\x80", r + r + r + r, "past U+10FFFF: every byte on its own"},
        {"\xC3", r, "a lead byte at the end"},
    };
    for (const Case& c : cases) EXPECT_EQ(repair_utf8(c.text), c.repaired) << c.why;
}

TEST(Utf8Cut, NeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string kept;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b", 4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xC3\xA9", 5, "a\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(first_code_points(c.text, c.count), c.kept) << c.text << " " << c.count;
}

TEST(WhiteSpace, EveryWhiteSpaceCharacterIsTrimmedAndNothingElse) {
    const char* spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
                            "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                            "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (const char* space : spaces) {
        const std::string padded = std::string(space) + "a" + space + "b" + space + space;
        EXPECT_EQ(trim_white_space(padded), std::string("a") + space + "b") << padded;
        EXPECT_EQ(trim_white_space_start(padded), padded.substr(std::string_view(space).size())) << padded;
        EXPECT_EQ(trim_white_space(std::string(space) + space), "") << space;
    }
    // Characters that look blank, their neighbours in the tables, and bytes that are not UTF-8
    // (a lone continuation byte of a space, a lead byte cut short) stay.
    const char* kept[] = {"\u200B", "\uFEFF", "\u180E", "\u2060",   "\u00A1",  "\u200C",
                          "\u3001", "\x85",   "\xC2",   "\xE2\x80", "\x80\x80"};
    for (const char* text : kept) {
        EXPECT_EQ(trim_white_space(text), text) << text;
        EXPECT_EQ(trim_white_space(std::string(" ") + text + "\u3000"), text) << text;
    }
    // A lead byte whose sequence a space cuts short is kept, the space trimmed.
    EXPECT_EQ(trim_white_space("x\xE2 \u00A0"), "x\xE2");
}

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string value;
        std::string written;
        const char* why;
    };
    const Case cases[] = {
        {"", R"("")", "empty"},
        {"Ma \"salle\"", R"("Ma \"salle\"")", "quotes"},
        {"C:\\profs", R"("C:\\profs")", "backslash"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", "the controls with a short escape"},
        {std::string("\0\x01\x0B\x1F", 4), R"("\u0000\u0001\u000b\u001f")", "other controls, lower-case hex"},
        {"a/b\x7F", "\"a/b\x7F\"", "the slash and DEL as themselves"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\"", "U+2028 and U+2029 as their bytes"},
        {"\xC2\x80\xC2\x9F", "\"\xC2\x80\xC2\x9F\"", "C1 controls as their bytes"},
        {"l\xE2\x80\x99" "adresse \xE2\x80\xA6", "\"l\xE2\x80\x99" "adresse \xE2\x80\xA6\"", "’ and … as UTF-8"},
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", "four-byte sequences whole"},
    };
    for (const Case& c : cases) {
        std::string out = "x:";
        ASSERT_TRUE(append_json_string(out, c.value)) << c.why;
        EXPECT_EQ(out, "x:" + c.written) << c.why;
        EXPECT_EQ(nlohmann::json::parse(c.written).get<std::string>(), c.value) << c.why;
    }
}

TEST(JsonString, RefusesWhatIsNotUtf8AndLeavesTheOutputAlone) {
    const std::string refused[] = {
        "caf\xE9",             // Latin-1
        "\xC0\xAF",            // overlong
        "\xE0\x80\xAF",        // overlong
        "ok \xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80",    // past U+10FFFF
        "\xF0\x9F\x98",        // cut four-byte sequence
        "\x80",                // lone continuation byte
        "\"\\\n\xFF",          // escapes written before the fault are taken back too
    };
    for (const std::string& value : refused) {
        std::string out = "x:";
        EXPECT_FALSE(append_json_string(out, value)) << value;
        EXPECT_EQ(out, "x:") << value;
    }
}

// Every string of up to four bytes (four only behind a lead byte of a longer sequence) taken
// from the bytes where UTF-8's rules change, against the library: the same verdict on UTF-8,
// the same text as its dump, and the same replacement characters in the same places as its
// dump with replacement.
TEST(TextAgainstTheLibrary, EveryShortStringOfBoundaryBytes) {
    const unsigned char kBytes[] = {0x00, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    constexpr std::size_t n = std::size(kBytes);
    std::size_t valid_non_ascii = 0, invalid = 0;
    std::string text;
    for (std::size_t length = 1; length <= 4; ++length) {
        std::size_t total = 1;
        for (std::size_t k = 0; k < length; ++k) total *= n;
        for (std::size_t index = 0; index < total; ++index) {
            // Four bytes only behind a lead of three or four: shorter sequences are covered above.
            if (length == 4 && kBytes[index % n] < 0xE0) continue;
            text.clear();
            for (std::size_t k = 0, rest = index; k < length; ++k, rest /= n) text += static_cast<char>(kBytes[rest % n]);
            const nlohmann::json value = text;
            // The library's verdict without an exception per string: its dump with replacement
            // characters differs from its dump that drops bad bytes exactly when the text is not
            // UTF-8.
            const std::string replaced = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            const bool library_valid =
                replaced == value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
            std::string ours;
            const bool written = append_json_string(ours, text);
            ASSERT_EQ(is_valid_utf8(text), library_valid) << testing::PrintToString(text);
            ASSERT_EQ(written, library_valid) << testing::PrintToString(text);
            if (library_valid) {
                ASSERT_EQ(ours, replaced) << testing::PrintToString(text);
                if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                    ++valid_non_ascii;
            } else {
                ASSERT_TRUE(ours.empty());
                ++invalid;
            }
            // The repaired text, written, is the library's dump with replacement characters.
            std::string repaired;
            ASSERT_TRUE(append_json_string(repaired, repair_utf8(text))) << testing::PrintToString(text);
            ASSERT_EQ(repaired, replaced) << testing::PrintToString(text);
            // The writers of strings and of whole values give the same text.
            ASSERT_EQ(json_string(text), repaired) << testing::PrintToString(text);
            ASSERT_EQ(json_text(value), repaired) << testing::PrintToString(text);
        }
    }
    // Both sides of the rule were exercised: well-formed multi-byte sequences, not only ASCII.
    EXPECT_GT(valid_non_ascii, 500u);
    EXPECT_GT(invalid, 50000u);
}

}  // namespace
}  // namespace zano::text
