// The navigation table: the platform's sections, fixed at build time. It is the single source
// of the "Aller à" menu and its actions, of the targets that opening the platform accepts and
// of the desktop state's quick-access list. Constant data: nothing here allocates, and
// nothing changes it at run time.
#pragma once

#include <optional>
#include <ranges>
#include <span>
#include <string_view>

namespace zano::pages {

// One submenu of the "Aller à" menu.
struct NavigationGroup {
    std::string_view id;     // lower-case ASCII, unique among groups
    std::string_view label;  // the submenu's French title
};

// One section of the platform.
struct NavigationEntry {
    std::string_view id;     // unique; the open-platform target and, after "go-", the menu item id
    std::string_view label;  // menu item text and quick-access label
    std::string_view route;  // absolute path on the platform server: begins and ends with "/"
    std::string_view group;  // the `id` of its group, compared as text (group and entry ids are
                             // separate name spaces: the group "help" is not the entry "help")
    std::optional<std::string_view> accelerator;  // "CmdOrCtrl+<digit>" in the menu's syntax
    bool quick_access = false;                    // listed in the desktop state's `quick`
};

// The five groups, in menu order.
std::span<const NavigationGroup> navigation_groups();

// The 28 entries, in table order (the entries of a group stand together).
std::span<const NavigationEntry> navigation_entries();

// The first entry whose id equals `id` byte for byte (case-sensitive, no trimming), or
// nullptr.
const NavigationEntry* find_navigation_entry(std::string_view id);

// The entries of one group, in table order, produced lazily one at a time; empty for a group
// id that no group has.
inline auto navigation_entries_in_group(std::string_view group) {
    return navigation_entries() |
           std::views::filter([group](const NavigationEntry& entry) { return entry.group == group; });
}

// The entries with the quick-access mark, in table order.
inline auto quick_navigation_entries() {
    return navigation_entries() | std::views::filter([](const NavigationEntry& entry) { return entry.quick_access; });
}

}  // namespace zano::pages
