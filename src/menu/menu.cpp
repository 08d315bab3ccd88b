/*
 * Builds the application menu bar from constant tables. Each Entry is one item: an own command
 * with an id, a label and an optional shortcut, a separator, or a standard item of the menu
 * facility. build_app_menu walks kBar from left to right, and bar_submenu turns each table into a
 * submenu through make_entry. The "Aller à" submenu also receives one nested submenu per
 * navigation group from group_submenu. Every step returns the facility's first failure at once, so
 * build_menu is only reached when all items exist.
 */
#include "menu/menu.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pages/pages.hpp"

namespace zano::menu {

namespace {

using platform::MenuItem;
using platform::Result;
using platform::StandardMenuItem;

// One line of a submenu as the tables below write it.
struct Entry {
    // Kind decides which fields make_entry reads: Own reads id, label and accelerator, Standard
    // reads only `standard`, and Separator reads none.
    enum class Kind { Own, Separator, Standard };
    Kind kind = Kind::Separator;
    std::string_view id;
    std::string_view label;
    std::optional<std::string_view> accelerator;
    // Read only when kind is Standard; for the other kinds About is just a filler value.
    StandardMenuItem standard = StandardMenuItem::About;
};

// An own item does something only when its id matches an action in actions.cpp, because
// on_menu_event ignores unknown ids.
constexpr Entry own(std::string_view id, std::string_view label, std::optional<std::string_view> accelerator = {}) {
    return {Entry::Kind::Own, id, label, accelerator, StandardMenuItem::About};
}
// An empty brace list takes the member defaults: Kind::Separator with empty texts and no shortcut.
constexpr Entry separator() { return {}; }
// Standard items carry no id, label or shortcut in these tables, only the facility's item kind.
constexpr Entry standard(StandardMenuItem kind) { return {Entry::Kind::Standard, {}, {}, {}, kind}; }

// A titled view over one of the constant arrays below; the span stays valid because those arrays
// are namespace-scope constants.
struct Submenu {
    std::string_view title;
    std::span<const Entry> entries;
};

// "update" runs the interactive update check, and "server" raises the settings window with its
// server form.
constexpr std::array kZano = {
    standard(StandardMenuItem::About),
    own("update", "Rechercher une mise à jour…"),
    separator(),
    own("server", "Connexion serveur…", "CmdOrCtrl+,"),
    separator(),
    standard(StandardMenuItem::Hide),
    standard(StandardMenuItem::HideOthers),
    separator(),
    standard(StandardMenuItem::Quit),
};

constexpr std::array kFile = {
    own("new-window", "Nouvelle fenêtre", "CmdOrCtrl+N"),
    separator(),
    own("print", "Imprimer…", "CmdOrCtrl+P"),
    own("copy-link", "Copier l’adresse de la page", "CmdOrCtrl+Shift+C"),
    separator(),
    standard(StandardMenuItem::CloseWindow),
};

constexpr std::array kEdit = {
    standard(StandardMenuItem::Undo), standard(StandardMenuItem::Redo),  separator(),
    standard(StandardMenuItem::Cut),  standard(StandardMenuItem::Copy),  standard(StandardMenuItem::Paste),
    standard(StandardMenuItem::SelectAll),
};

// Items written without a third argument pass an empty optional, which text() turns into no
// accelerator.
constexpr std::array kPlatform = {
    own("home", "Accueil", "CmdOrCtrl+Shift+H"),
    own("search", "Rechercher dans ZANO…", "CmdOrCtrl+Shift+F"),
    own("assistant", "Assistant ZANO", "CmdOrCtrl+Shift+A"),
    separator(),
    own("center", "Centre hors connexion", "CmdOrCtrl+Shift+Y"),
    own("sync", "Synchroniser maintenant", "CmdOrCtrl+Shift+S"),
    own("prepare", "Préparer mes espaces de travail"),
    separator(),
    own("offline", "Mes espaces hors connexion"),
    own("outbox", "Mes envois et accusés"),
    separator(),
    own("reload", "Recharger la page", "CmdOrCtrl+R"),
};

// Followed by one submenu per navigation group.
constexpr std::array kGoTo = {
    own("back", "Page précédente", "CmdOrCtrl+["),
    own("forward", "Page suivante", "CmdOrCtrl+]"),
    separator(),
};

constexpr std::array kView = {
    own("zoom-in", "Agrandir", "CmdOrCtrl+="),
    own("zoom-out", "Réduire", "CmdOrCtrl+-"),
    own("zoom-reset", "Taille réelle", "CmdOrCtrl+0"),
    separator(),
    standard(StandardMenuItem::ToggleFullScreen),
};

constexpr std::array kWindow = {
    standard(StandardMenuItem::Minimize),
    standard(StandardMenuItem::Zoom),
};

// Both kBar and bar_submenu use this one constant, because bar_submenu finds the "Aller à" submenu
// by comparing titles; changing the title in only one place would drop the group submenus.
constexpr std::string_view kGoToTitle = "Aller à";

// The bar from left to right.
constexpr std::array<Submenu, 7> kBar = {{
    {"ZANO", kZano},
    {"Fichier", kFile},
    {"Édition", kEdit},
    {"Plateforme", kPlatform},
    {kGoToTitle, kGoTo},
    {"Affichage", kView},
    {"Fenêtre", kWindow},
}};

// Turns an optional view into an optional owned string, the form the facility takes for shortcuts;
// an empty input stays empty.
std::optional<std::string> text(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Separator breaks out to the final return, so a Kind value outside the three also produces a
// separator.
Result<MenuItem> make_entry(platform::App& app, const Entry& entry) {
    switch (entry.kind) {
        case Entry::Kind::Own:
            return app.menu_item(std::string(entry.id), std::string(entry.label), text(entry.accelerator));
        case Entry::Kind::Standard:
            return app.standard_menu_item(entry.standard);
        case Entry::Kind::Separator:
            break;
    }
    return app.menu_separator();
}

// The submenu of one navigation group: "go-" and the entry's id, its label and shortcut.
Result<MenuItem> group_submenu(platform::App& app, const pages::NavigationGroup& group) {
    // The submenu is created first and filled by build_submenu only after every item has been
    // made; the first item failure is returned as it is.
    auto submenu = app.new_submenu(std::string(group.label));
    if (!submenu) return submenu;
    std::vector<MenuItem> items;
    for (const auto& entry : pages::navigation_entries_in_group(group.id)) {
        // The id is "go-" plus the entry id, for example "go-tasks"; on_menu_event strips the
        // three-byte prefix and looks up "tasks" in the navigation table.
        auto item = app.menu_item("go-" + std::string(entry.id), std::string(entry.label), text(entry.accelerator));
        if (!item) return item;
        items.push_back(std::move(*item));
    }
    return app.build_submenu(std::move(*submenu), std::move(items));
}

Result<MenuItem> bar_submenu(platform::App& app, const Submenu& table) {
    auto submenu = app.new_submenu(std::string(table.title));
    if (!submenu) return submenu;
    std::vector<MenuItem> items;
    for (const auto& entry : table.entries) {
        auto item = make_entry(app, entry);
        if (!item) return item;
        items.push_back(std::move(*item));
    }
    // Only the submenu titled "Aller à" gets the group submenus, placed after its back, forward
    // and separator lines, in navigation_groups order.
    if (table.title == kGoToTitle) {
        for (const auto& group : pages::navigation_groups()) {
            auto item = group_submenu(app, group);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
    }
    return app.build_submenu(std::move(*submenu), std::move(items));
}

}  // namespace

// Builds seven submenus in kBar order; the item error is moved into the menu result's error type.
Result<platform::Menu> build_app_menu(platform::App& app) {
    std::vector<MenuItem> submenus;
    for (const auto& table : kBar) {
        auto submenu = bar_submenu(app, table);
        if (!submenu) return std::unexpected(std::move(submenu).error());
        submenus.push_back(std::move(*submenu));
    }
    return app.build_menu(std::move(submenus));
}

}  // namespace zano::menu
