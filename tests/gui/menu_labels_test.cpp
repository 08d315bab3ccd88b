// The application's menu bar as the GTK backend labels it, read in French: each action has a
// label of its own.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "menu/menu.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/testing/fake_app.hpp"
#include "support/scoped_env.hpp"

namespace {

using zano::platform::MenuItem;
using zano::platform::StandardMenuItem;
using zano::test_support::ScopedEnv;

struct Leaf {
    std::string path;   // "Affichage › Réduire"
    std::string label;  // without mnemonic underscores
};

std::string without_mnemonics(std::string text) {
    std::erase(text, '_');
    return text;
}

void collect(const MenuItem& item, const std::string& path, std::vector<Leaf>& leaves) {
    switch (item.kind) {
        case MenuItem::Kind::Submenu:
            for (const auto& child : item.items)
                collect(child, path.empty() ? item.text : path + " › " + item.text, leaves);
            break;
        case MenuItem::Kind::Item: leaves.push_back({path, item.text}); break;
        case MenuItem::Kind::Standard:
            leaves.push_back({path, without_mnemonics(zano::gtk::standard_menu_label(item.standard, "ZANO Desktop"))});
            break;
        case MenuItem::Kind::Separator: break;
    }
}

// GTK's own texts in French, as a user whose session is in French sees them.
class FrenchMessages {
public:
    FrenchMessages() { std::setlocale(LC_ALL, ""); }
    ~FrenchMessages() { std::setlocale(LC_ALL, "C"); }

private:
    ScopedEnv all_{"LC_ALL", "C.UTF-8"};
    ScopedEnv language_{"LANGUAGE", "fr"};
};

TEST(MenuLabels, EveryActionOfTheBarHasALabelOfItsOwnInFrench) {
    FrenchMessages french;
    // Without GTK's French texts the check below would pass on English ones.
    ASSERT_EQ(without_mnemonics(zano::gtk::standard_menu_label(StandardMenuItem::Quit, "ZANO Desktop")), "Quitter")
        << "GTK's French messages (gtk30.mo) are needed";

    zano::testing::FakeApp app;
    auto menu = zano::menu::build_app_menu(app);
    ASSERT_TRUE(menu) << menu.error();
    std::vector<Leaf> leaves;
    for (const auto& submenu : menu->submenus) collect(submenu, "", leaves);
    ASSERT_GT(leaves.size(), 20u);

    std::map<std::string, std::string> first_path;
    for (const auto& leaf : leaves) {
        auto [seen, fresh] = first_path.emplace(leaf.label, leaf.path);
        EXPECT_TRUE(fresh) << "\"" << leaf.label << "\" names both " << seen->second << " and " << leaf.path;
    }
    EXPECT_EQ(zano::gtk::standard_menu_label(StandardMenuItem::Minimize, "ZANO Desktop"), "Minimiser la fenêtre");
}

}  // namespace
