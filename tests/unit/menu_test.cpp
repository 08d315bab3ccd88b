// The application menu: its whole content as one table, and what a failing menu facility
// leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu.hpp"
#include "platform/testing/fake_app.hpp"

namespace zano::menu {
namespace {

using platform::MenuItem;
using platform::StandardMenuItem;
using zano::testing::FakeApp;

// One line of the menu as a user reads it: where it is, then what it is.
struct Row {
    // The place of a top-level item is the bar title alone; each nested level appends " > " and
    // its submenu's title, so the items of the first group read "Aller à > Mon travail".
    std::string place;  // submenu titles from the bar down, joined by " > "
    // A standard row's name comes from standard_name, so a kind the switch does not know reads
    // "standard:?" and matches no expected row.
    std::string kind;   // "item", "separator", "standard:<name>" or "submenu"
    // Empty for separators, standard items and submenus, which carry no id of their own; a submenu
    // keeps its title in label instead.
    std::string id;
    std::string label;
    std::string accelerator;  // "-" for none
    // Defaulted equality compares all five fields, so a row that differs only in its accelerator
    // still fails the comparison.
    bool operator==(const Row&) const = default;
};

// Lets GoogleTest print a failing Row as one line, with the five fields in struct order separated
// by " | ".
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.place << " | " << r.kind << " | " << r.id << " | " << r.label << " | " << r.accelerator;
}

// Maps each standard item to the short name used in the expected table's "standard:" rows.
std::string standard_name(StandardMenuItem kind) {
    switch (kind) {
        case StandardMenuItem::About: return "about";
        case StandardMenuItem::Hide: return "hide";
        case StandardMenuItem::HideOthers: return "hide-others";
        case StandardMenuItem::Quit: return "quit";
        case StandardMenuItem::CloseWindow: return "close-window";
        case StandardMenuItem::Undo: return "undo";
        case StandardMenuItem::Redo: return "redo";
        case StandardMenuItem::Cut: return "cut";
        case StandardMenuItem::Copy: return "copy";
        case StandardMenuItem::Paste: return "paste";
        case StandardMenuItem::SelectAll: return "select-all";
        case StandardMenuItem::ToggleFullScreen: return "full-screen";
        case StandardMenuItem::Minimize: return "minimize";
        case StandardMenuItem::Zoom: return "zoom";
    }
    // Reached only for a value that none of the cases names, such as an out-of-range cast; "?"
    // appears in no expected row, so such an item fails the table comparison.
    return "?";
}

// Walks a submenu depth first and appends one row per item in reading order. A nested submenu's
// own row comes first, and recursion then appends all of its items right after it, so the flat
// list follows what a user sees reading down the menu.
void flatten(const MenuItem& submenu, const std::string& place, std::vector<Row>& rows) {
    for (const auto& item : submenu.items) {
        switch (item.kind) {
            case MenuItem::Kind::Item:
                // An item without an accelerator gets "-", the marker the helpers below also use.
                // An accelerator holding an empty string would give "" instead and so would not
                // match.
                rows.push_back({place, "item", item.id, item.text, item.accelerator.value_or("-")});
                break;
            case MenuItem::Kind::Separator:
                // The row of a separator is fixed, so the check below is what fails the test when
                // the facility's separator carries an accelerator.
                rows.push_back({place, "separator", "", "", "-"});
                EXPECT_FALSE(item.accelerator);
                break;
            case MenuItem::Kind::Standard:
                // Created without a text of their own: the facility's default text applies.
                EXPECT_TRUE(item.text.empty()) << place;
                rows.push_back({place, "standard:" + standard_name(item.standard), "", "", "-"});
                break;
            case MenuItem::Kind::Submenu:
                rows.push_back({place, "submenu", "", item.text, "-"});
                // Recursion passes on the extended place, so the items of "Mon travail" get "Aller
                // à > Mon travail", the string the expected table builds with the same separator.
                flatten(item, place + " > " + item.text, rows);
                break;
        }
    }
}

// own, sep, standard and sub build rows in exactly the shapes flatten produces, including "-" for
// no accelerator and an empty id and label where flatten leaves them empty. A change to one side
// needs the same change on the other, or no row will match.
Row own(std::string place, std::string id, std::string label, std::string accelerator = "-") {
    return {std::move(place), "item", std::move(id), std::move(label), std::move(accelerator)};
}
Row sep(std::string place) { return {std::move(place), "separator", "", "", "-"}; }
Row standard(std::string place, std::string name) { return {std::move(place), "standard:" + name, "", "", "-"}; }
Row sub(std::string place, std::string title) { return {std::move(place), "submenu", "", std::move(title), "-"}; }

// Lists 77 rows in reading order: 9 for ZANO, 6 Fichier, 7 Édition, 12 Plateforme, 36 Aller à
// (three own rows, five group titles and 28 navigation items), 5 Affichage and 2 Fenêtre.
std::vector<Row> expected_menu() {
    const std::string go = "Aller à";
    // Each group place is the "Aller à" title joined to a group title by " > ", the same string
    // flatten builds when it descends into that group.
    const std::string work = go + " > Mon travail", collab = go + " > Échanger", office = go + " > Outils du bureau",
                      manage = go + " > Gestion", help = go + " > Aide et compte";
    return {
        standard("ZANO", "about"),
        own("ZANO", "update", "Rechercher une mise à jour…"),
        sep("ZANO"),
        own("ZANO", "server", "Connexion serveur…", "CmdOrCtrl+,"),
        sep("ZANO"),
        standard("ZANO", "hide"),
        standard("ZANO", "hide-others"),
        sep("ZANO"),
        standard("ZANO", "quit"),

        own("Fichier", "new-window", "Nouvelle fenêtre", "CmdOrCtrl+N"),
        sep("Fichier"),
        own("Fichier", "print", "Imprimer…", "CmdOrCtrl+P"),
        own("Fichier", "copy-link", "Copier l’adresse de la page", "CmdOrCtrl+Shift+C"),
        sep("Fichier"),
        standard("Fichier", "close-window"),

        standard("Édition", "undo"),
        standard("Édition", "redo"),
        sep("Édition"),
        standard("Édition", "cut"),
        standard("Édition", "copy"),
        standard("Édition", "paste"),
        standard("Édition", "select-all"),

        own("Plateforme", "home", "Accueil", "CmdOrCtrl+Shift+H"),
        own("Plateforme", "search", "Rechercher dans ZANO…", "CmdOrCtrl+Shift+F"),
        own("Plateforme", "assistant", "Assistant ZANO", "CmdOrCtrl+Shift+A"),
        sep("Plateforme"),
        own("Plateforme", "center", "Centre hors connexion", "CmdOrCtrl+Shift+Y"),
        own("Plateforme", "sync", "Synchroniser maintenant", "CmdOrCtrl+Shift+S"),
        own("Plateforme", "prepare", "Préparer mes espaces de travail"),
        sep("Plateforme"),
        own("Plateforme", "offline", "Mes espaces hors connexion"),
        own("Plateforme", "outbox", "Mes envois et accusés"),
        sep("Plateforme"),
        own("Plateforme", "reload", "Recharger la page", "CmdOrCtrl+R"),

        own(go, "back", "Page précédente", "CmdOrCtrl+["),
        own(go, "forward", "Page suivante", "CmdOrCtrl+]"),
        sep(go),
        sub(go, "Mon travail"),
        own(work, "go-dashboards", "Tableaux de bord", "CmdOrCtrl+1"),
        own(work, "go-tasks", "Mes tâches et attributions", "CmdOrCtrl+2"),
        own(work, "go-requests", "Requêtes", "CmdOrCtrl+3"),
        own(work, "go-projects", "Gestion des projets"),
        own(work, "go-dossiers", "Fil des dossiers"),
        own(work, "go-documents", "Formulaires publiés"),
        sub(go, "Échanger"),
        own(collab, "go-team", "Kavo", "CmdOrCtrl+4"),
        own(collab, "go-cloud", "Cloud", "CmdOrCtrl+5"),
        own(collab, "go-mail", "Webmail", "CmdOrCtrl+6"),
        own(collab, "go-agenda", "Agenda", "CmdOrCtrl+7"),
        own(collab, "go-collaboration", "Centre de collaboration"),
        own(collab, "go-meet_code", "Rejoindre une réunion (identifiant)"),
        sub(go, "Outils du bureau"),
        own(office, "go-bureau", "Outils du bureau", "CmdOrCtrl+8"),
        own(office, "go-translator", "Traducteur"),
        own(office, "go-prompt", "Prompt"),
        own(office, "go-analysis", "Analyse", "CmdOrCtrl+9"),
        own(office, "go-sites", "Générateur de sites"),
        own(office, "go-templates", "Galerie des modèles"),
        sub(go, "Gestion"),
        own(manage, "go-finance", "Gestion financière"),
        own(manage, "go-hr", "Personnel"),
        own(manage, "go-logistics", "Patrimoine et logistique"),
        own(manage, "go-procurement", "Passation des marchés"),
        own(manage, "go-monitoring", "Suivi et évaluation"),
        own(manage, "go-seals", "Sceaux"),
        own(manage, "go-cards", "Cartes et pointage"),
        own(manage, "go-audit", "Journal d'audit"),
        sub(go, "Aide et compte"),
        own(help, "go-space", "Mon espace"),
        own(help, "go-help", "Aide"),

        own("Affichage", "zoom-in", "Agrandir", "CmdOrCtrl+="),
        own("Affichage", "zoom-out", "Réduire", "CmdOrCtrl+-"),
        own("Affichage", "zoom-reset", "Taille réelle", "CmdOrCtrl+0"),
        sep("Affichage"),
        standard("Affichage", "full-screen"),

        standard("Fenêtre", "minimize"),
        standard("Fenêtre", "zoom"),
    };
}

// Flattens each top-level submenu of the bar, starting its place with the bare bar title, so
// top-level rows read "ZANO" and do not begin with the separator.
std::vector<Row> rows_of(const platform::Menu& menu) {
    std::vector<Row> rows;
    for (const auto& submenu : menu.submenus) {
        // EXPECT_EQ only reports a bar entry that is not a submenu; flatten still runs on it, so
        // the remaining rows are compared as well.
        EXPECT_EQ(submenu.kind, MenuItem::Kind::Submenu);
        flatten(submenu, submenu.text, rows);
    }
    return rows;
}

TEST(AppMenuTest, TheWholeMenuInOrder) {
    FakeApp app;
    auto menu = build_app_menu(app);
    // On failure the builder's message is printed, and the test stops before the result is
    // dereferenced.
    ASSERT_TRUE(menu) << menu.error();

    // The bar titles are compared on their own first, so a missing or reordered submenu is
    // reported as such before the row-by-row comparison.
    std::vector<std::string> titles;
    for (const auto& submenu : menu->submenus) titles.push_back(submenu.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"ZANO", "Fichier", "Édition", "Plateforme", "Aller à", "Affichage",
                                                "Fenêtre"}));

    const auto rows = rows_of(*menu);
    const auto expected = expected_menu();
    // The sizes must agree before both vectors are indexed in step. The loop then reports each
    // differing row with its zero-based index over the whole flattened menu.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
}

// Only ids starting with "go-" count as navigation items, so home, offline and outbox are left out
// even though they open pages.
TEST(AppMenuTest, NavigationItemsCarryTheNineDigitShortcutsOnce) {
    FakeApp app;
    auto menu = build_app_menu(app);
    ASSERT_TRUE(menu);
    std::vector<std::string> go_items, digits;
    for (const auto& row : rows_of(*menu)) {
        if (!row.id.starts_with("go-")) continue;
        go_items.push_back(row.id);
        // Accelerators are collected in reading order, so the expected list also fixes that digits
        // 1 to 9 rise across the groups and that no digit is used twice.
        if (row.accelerator != "-") digits.push_back(row.accelerator + "=" + row.id);
    }
    // 28 is the count of go- rows in the expected table: 6, 6, 6, 8 and 2 in the five groups.
    EXPECT_EQ(go_items.size(), 28u);
    EXPECT_EQ(digits, (std::vector<std::string>{"CmdOrCtrl+1=go-dashboards", "CmdOrCtrl+2=go-tasks",
                                                "CmdOrCtrl+3=go-requests", "CmdOrCtrl+4=go-team", "CmdOrCtrl+5=go-cloud",
                                                "CmdOrCtrl+6=go-mail", "CmdOrCtrl+7=go-agenda",
                                                "CmdOrCtrl+8=go-bureau", "CmdOrCtrl+9=go-analysis"}));
}

// Every creation the builder asks of the facility, in order.
std::size_t facility_calls(const FakeApp& app) {
    // Counts only menu-building operations. Records that carry a window label are window
    // operations and are left out, so the result is the number of creation requests the builder
    // made.
    std::size_t n = 0;
    for (const auto& record : app.records())
        if (record.label.empty() && (record.op == "new_submenu" || record.op == "menu_item" ||
                                     record.op == "menu_separator" || record.op == "standard_menu_item" ||
                                     record.op == "build_submenu" || record.op == "build_menu"))
            ++n;
    return n;
}

TEST(AppMenuTest, AFailureAtAnyStepIsGivenBackAndNothingMoreIsBuilt) {
    FakeApp clean;
    ASSERT_TRUE(build_app_menu(clean));
    const std::size_t steps = facility_calls(clean);
    // 7 submenus + 5 groups, each created and built, the bar, and every line of the table.
    ASSERT_EQ(steps, 2 * 12 + 1 + expected_menu().size() - 5);

    // Each run uses a fresh FakeApp, so no earlier failure carries over; step 1 is the builder's
    // first facility call.
    for (std::size_t step = 1; step <= steps; ++step) {
        FakeApp app;
        const std::string message = "menu facility failure " + std::to_string(step);
        // Each failure carries its own numbered message, so a builder that passed on another
        // step's error or rewrote the text fails the equality below.
        app.fail_menu_step(step, message);
        auto menu = build_app_menu(app);
        ASSERT_FALSE(menu) << "step " << step;
        EXPECT_EQ(menu.error(), message);
        // The failing call is itself recorded, so a count of exactly step calls means the builder
        // stopped at the first error and asked for nothing more, not even the bar.
        EXPECT_EQ(facility_calls(app), step) << "the builder went on after the failure at step " << step;
    }
}

}  // namespace
}  // namespace zano::menu
