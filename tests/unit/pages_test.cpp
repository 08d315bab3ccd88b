// The navigation table's lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pages/pages.hpp"

namespace zano::pages {
namespace {

using ::testing::ElementsAre;

// Collects the ids of a range of entries in the range's own order. The forwarding reference lets
// it take a range returned by a lookup call directly.
template <class Range>
std::vector<std::string_view> ids(Range&& entries) {
    std::vector<std::string_view> out;
    for (const NavigationEntry& entry : entries) out.push_back(entry.id);
    return out;
}

TEST(NavigationTable, FindsEntriesByExactIdWithTheirOwnRoutes) {
    struct Case {
        std::string_view id;
        std::string_view route;
        std::string_view label;
    };
    const Case cases[] = {
        {"dashboards", "/dashboard/", "Tableaux de bord"},
        {"mail", "/params/mail/", "Webmail"},
        {"meet_code", "/kavo/code/", "Rejoindre une réunion (identifiant)"},
        {"audit", "/journal-audit/", "Journal d'audit"},
        {"help", "/aide/", "Aide"},
    };
    // Each case checks that the id comes back exactly and that the route and label belong to that
    // same entry, so a lookup that returns a neighbouring entry fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        const NavigationEntry* entry = find_navigation_entry(c.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->id, c.id);
        EXPECT_EQ(entry->route, c.route);
        EXPECT_EQ(entry->label, c.label);
    }
}

TEST(NavigationTable, NearMissesAndSpecialTargetsAreNoEntries) {
    // Case and space variants, path-like forms, the menu's "go-" form, a prefix and an extension
    // of real ids, the empty string, the menu-only targets and a group id all miss. The last case
    // is "mail" followed by a NUL byte, length 5 against 4, so a lookup that stopped at a
    // terminating zero would wrongly find "mail".
    const std::string_view misses[] = {
        "Dashboards", "MAIL", " mail", "mail ", "/mail", "mail/", "go-mail", "dashboard", "dashboardss", "",
        "home", "offline", "outbox", "work", std::string_view("mail\0", 5),
    };
    for (std::string_view id : misses) {
        SCOPED_TRACE(std::string(id));
        EXPECT_EQ(find_navigation_entry(id), nullptr);
    }
}

TEST(NavigationTable, GroupsListTheirEntriesInTableOrder) {
    // Entries come back in table order, not sorted: "space" comes before "help".
    EXPECT_THAT(ids(navigation_entries_in_group("help")), ElementsAre("space", "help"));
    EXPECT_THAT(ids(navigation_entries_in_group("office")),
                ElementsAre("bureau", "translator", "prompt", "analysis", "sites", "templates"));
    EXPECT_THAT(ids(navigation_entries_in_group("work")),
                ElementsAre("dashboards", "tasks", "requests", "projects", "dossiers", "documents"));
    // Group ids match exactly too; another case, another word, an empty id or a trailing space
    // give an empty list.
    for (std::string_view unknown : {"Help", "aide", "", "help "}) {
        SCOPED_TRACE(std::string(unknown));
        EXPECT_TRUE(ids(navigation_entries_in_group(unknown)).empty());
    }
}

TEST(NavigationTable, GroupsComeInMenuOrderAndCoverEveryEntryOnce) {
    std::vector<std::string_view> group_ids, labels;
    std::size_t covered = 0;
    for (const NavigationGroup& group : navigation_groups()) {
        group_ids.push_back(group.id);
        labels.push_back(group.label);
        // Adding up each group's count and comparing the sum with the table size catches an entry
        // left out of every group or placed in two, unless an omission and a duplicate balance
        // out.
        covered += ids(navigation_entries_in_group(group.id)).size();
    }
    EXPECT_THAT(group_ids, ElementsAre("work", "collab", "office", "manage", "help"));
    EXPECT_THAT(labels, ElementsAre("Mon travail", "Échanger", "Outils du bureau", "Gestion", "Aide et compte"));
    EXPECT_EQ(covered, navigation_entries().size());
    EXPECT_EQ(navigation_entries().size(), 28u);
}

TEST(NavigationTable, QuickAccessLeavesOutAnalysisDespiteItsShortcut) {
    // Quick access is a separate flag from the shortcut: this list has eight entries while nine
    // entries carry a shortcut, and analysis is the difference.
    EXPECT_THAT(ids(quick_navigation_entries()),
                ElementsAre("dashboards", "tasks", "requests", "team", "cloud", "mail", "agenda", "bureau"));
    const NavigationEntry* analysis = find_navigation_entry("analysis");
    ASSERT_NE(analysis, nullptr);
    EXPECT_EQ(analysis->accelerator, "CmdOrCtrl+9");
    EXPECT_FALSE(analysis->quick_access);
}

TEST(NavigationTable, ShortcutsAreOnlyOnTheirNineEntries) {
    std::vector<std::string_view> with_shortcut;
    // accelerator is optional and is tested as a truth value here; the expected ids are in table
    // order.
    for (const NavigationEntry& entry : navigation_entries())
        if (entry.accelerator) with_shortcut.push_back(entry.id);
    EXPECT_THAT(with_shortcut, ElementsAre("dashboards", "tasks", "requests", "team", "cloud", "mail", "agenda",
                                           "bureau", "analysis"));
    EXPECT_EQ(find_navigation_entry("bureau")->accelerator, "CmdOrCtrl+8");
    // An entry without a shortcut holds no value at all, not an empty string.
    EXPECT_EQ(find_navigation_entry("projects")->accelerator, std::nullopt);
}

TEST(NavigationTable, LabelsUsePrecomposedLettersAndThePlainApostrophe) {
    // "Outils du bureau" is both the office group's title and the bureau entry's label.
    EXPECT_EQ(find_navigation_entry("bureau")->label, navigation_groups()[2].label);
    // "é" as the single code point U+00E9, never "e" followed by a combining accent.
    EXPECT_EQ(find_navigation_entry("requests")->label, "Requ\xC3\xAAtes");
    EXPECT_EQ(find_navigation_entry("documents")->label, "Formulaires publi\xC3\xA9s");
    // Each label is searched as raw bytes with string_view::find; a hit fails the test with the
    // entry's id in the trace.
    for (const NavigationEntry& entry : navigation_entries()) {
        SCOPED_TRACE(std::string(entry.id));
        EXPECT_EQ(entry.label.find("\xCC"), std::string_view::npos);          // U+0300..U+033F
        EXPECT_EQ(entry.label.find("\xE2\x80\x99"), std::string_view::npos);  // U+2019
    }
}

}  // namespace
}  // namespace zano::pages
