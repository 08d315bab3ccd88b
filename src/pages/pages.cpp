/*
 * Defines the constant navigation table and checks its shape at compile time. kGroups holds the
 * five submenu groups and kEntries the 28 sections, each tied to a group by its id text. The
 * accessors return spans over these same static arrays, and find_navigation_entry searches them
 * linearly by id. The constexpr predicates run inside static_asserts, so an edit that breaks
 * uniqueness, grouping, the 1 to 9 shortcuts, the route form or the quick-access count stops the
 * build.
 */
#include "pages/pages.hpp"

#include <algorithm>
#include <array>

namespace zano::pages {
namespace {

// Their order here is the order of the group submenus under "Aller à".
constexpr std::array<NavigationGroup, 5> kGroups{{
    {"work", "Mon travail"},
    {"collab", "Échanger"},
    {"office", "Outils du bureau"},
    {"manage", "Gestion"},
    {"help", "Aide et compte"},
}};

// Fields in order: id, label, route, group id, accelerator, quick-access mark.
constexpr std::array<NavigationEntry, 28> kEntries{{
    {"dashboards", "Tableaux de bord", "/dashboard/", "work", "CmdOrCtrl+1", true},
    {"tasks", "Mes tâches et attributions", "/projectflow/tasks/", "work", "CmdOrCtrl+2", true},
    {"requests", "Requêtes", "/projectflow/requests/", "work", "CmdOrCtrl+3", true},
    {"projects", "Gestion des projets", "/gestion-projets/", "work", std::nullopt, false},
    {"dossiers", "Fil des dossiers", "/dossiers/", "work", std::nullopt, false},
    {"documents", "Formulaires publiés", "/forms/published-documents/", "work", std::nullopt, false},
    {"team", "Kavo", "/kavo/", "collab", "CmdOrCtrl+4", true},
    {"cloud", "Cloud", "/cloud/", "collab", "CmdOrCtrl+5", true},
    {"mail", "Webmail", "/params/mail/", "collab", "CmdOrCtrl+6", true},
    {"agenda", "Agenda", "/agenda/", "collab", "CmdOrCtrl+7", true},
    {"collaboration", "Centre de collaboration", "/collaboration/", "collab", std::nullopt, false},
    {"meet_code", "Rejoindre une réunion (identifiant)", "/kavo/code/", "collab", std::nullopt, false},
    {"bureau", "Outils du bureau", "/bureau/", "office", "CmdOrCtrl+8", true},
    {"translator", "Traducteur", "/bureau/traducteur/", "office", std::nullopt, false},
    {"prompt", "Prompt", "/prompt/", "office", std::nullopt, false},
    {"analysis", "Analyse", "/analyse/", "office", "CmdOrCtrl+9", false},
    {"sites", "Générateur de sites", "/sites/", "office", std::nullopt, false},
    {"templates", "Galerie des modèles", "/modeles/", "office", std::nullopt, false},
    {"finance", "Gestion financière", "/gestion-financiere/", "manage", std::nullopt, false},
    {"hr", "Personnel", "/personnel/", "manage", std::nullopt, false},
    {"logistics", "Patrimoine et logistique", "/logistique/", "manage", std::nullopt, false},
    {"procurement", "Passation des marchés", "/marches/", "manage", std::nullopt, false},
    {"monitoring", "Suivi et évaluation", "/suivi-evaluation/", "manage", std::nullopt, false},
    {"seals", "Sceaux", "/sceaux/", "manage", std::nullopt, false},
    {"cards", "Cartes et pointage", "/cartes/", "manage", std::nullopt, false},
    {"audit", "Journal d'audit", "/journal-audit/", "manage", std::nullopt, false},
    {"space", "Mon espace", "/mon-espace/", "help", std::nullopt, false},
    {"help", "Aide", "/aide/", "help", std::nullopt, false},
}};

// The consumers rely on these properties of the table; a wrong edit fails the build.
constexpr bool ids_are_unique() {
    // Compares each pair once with i < j, so 28 entries give 378 comparisons, all done at compile
    // time.
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        for (std::size_t j = i + 1; j < kEntries.size(); ++j)
            if (kEntries[i].id == kEntries[j].id) return false;
    return true;
}

// Fails for a group with fewer than two entries and for an entry whose group text names no group;
// only entry.group is matched, so the entry id "help" plays no part in the group "help".
constexpr bool every_group_has_two_entries_and_every_entry_a_group() {
    for (const auto& group : kGroups)
        if (std::ranges::count(kEntries, group.id, &NavigationEntry::group) < 2) return false;
    for (const auto& entry : kEntries)
        if (std::ranges::find(kGroups, entry.group, &NavigationGroup::id) == kGroups.end()) return false;
    return true;
}

// Exactly nine entries may carry a shortcut, and each of CmdOrCtrl+1 to +9 must appear once, which
// rules out any other accelerator text; a tenth shortcut fails the count, and two entries on +4
// fail the seen == 1 test.
constexpr bool shortcuts_one_to_nine_once_each() {
    constexpr std::array<std::string_view, 9> kShortcuts{"CmdOrCtrl+1", "CmdOrCtrl+2", "CmdOrCtrl+3",
                                                         "CmdOrCtrl+4", "CmdOrCtrl+5", "CmdOrCtrl+6",
                                                         "CmdOrCtrl+7", "CmdOrCtrl+8", "CmdOrCtrl+9"};
    std::size_t with_shortcut = 0;
    for (const auto& entry : kEntries) with_shortcut += entry.accelerator.has_value();
    if (with_shortcut != kShortcuts.size()) return false;
    for (std::string_view shortcut : kShortcuts) {
        std::size_t seen = 0;
        // Comparing an optional with a view gives false when the optional is empty, so entries
        // without a shortcut add zero.
        for (const auto& entry : kEntries) seen += entry.accelerator == shortcut;
        if (seen != 1) return false;
    }
    return true;
}

// A route must be at least two bytes long, start and end with '/', and not start with "//"; "/"
// alone fails the size test (1), and "//x/" fails the last test.
constexpr bool routes_are_absolute_paths() {
    for (const auto& entry : kEntries)
        if (entry.route.size() < 2 || !entry.route.starts_with('/') || !entry.route.ends_with('/') ||
            entry.route.starts_with("//"))
            return false;
    return true;
}

static_assert(ids_are_unique());
static_assert(every_group_has_two_entries_and_every_entry_a_group());
static_assert(shortcuts_one_to_nine_once_each());
static_assert(routes_are_absolute_paths());
// Eight entries carry the quick-access mark; "analysis" holds CmdOrCtrl+9 but is not among them.
static_assert(std::ranges::count(kEntries, true, &NavigationEntry::quick_access) == 8);

}  // namespace

// Both accessors return spans over the static arrays: nothing is copied, and the spans stay valid
// for the whole run.
std::span<const NavigationGroup> navigation_groups() { return kGroups; }

std::span<const NavigationEntry> navigation_entries() { return kEntries; }

const NavigationEntry* find_navigation_entry(std::string_view id) {
    // string_view equality compares the lengths before the bytes.
    auto it = std::ranges::find(kEntries, id, &NavigationEntry::id);
    // The pointer refers into kEntries, so it stays valid for the program's life; the result is
    // nullptr when no id matches.
    return it == kEntries.end() ? nullptr : &*it;
}

}  // namespace zano::pages
