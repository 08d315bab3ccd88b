// The application menu as a GtkMenuBar at the top of every window, with its accelerators.
#include <glib.h>
#include <map>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/gtk/gtk_app.hpp"

namespace zano::gtk {

namespace {

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "CmdOrCtrl+Shift+K" in the menu facility's syntax; nullopt for an unknown key.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
    Accelerator result;
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "+" is a key too ("CmdOrCtrl++"): a "+" right after a separator is the key.
        if (text[i] == '+' && !part.empty()) {
            parts.push_back(part);
            part.clear();
        } else {
            part += text[i];
        }
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return std::nullopt;
    int mods = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            mods |= GDK_CONTROL_MASK;
        else if (m == "shift")
            mods |= GDK_SHIFT_MASK;
        else if (m == "alt" || m == "option")
            mods |= GDK_MOD1_MASK;
        else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
            mods |= GDK_SUPER_MASK;
        else
            return std::nullopt;
    }
    result.modifiers = static_cast<GdkModifierType>(mods);
    const std::string& key = parts.back();
    static const std::map<std::string, guint> named = {
        {"plus", GDK_KEY_plus},       {"space", GDK_KEY_space},     {"tab", GDK_KEY_Tab},
        {"enter", GDK_KEY_Return},    {"return", GDK_KEY_Return},   {"escape", GDK_KEY_Escape},
        {"esc", GDK_KEY_Escape},      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},
        {"up", GDK_KEY_Up},           {"down", GDK_KEY_Down},       {"left", GDK_KEY_Left},
        {"right", GDK_KEY_Right},     {"home", GDK_KEY_Home},       {"end", GDK_KEY_End},
        {"pageup", GDK_KEY_Page_Up},  {"pagedown", GDK_KEY_Page_Down}, {"insert", GDK_KEY_Insert},
    };
    if (key.size() == 1) {
        result.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
    } else if (auto it = named.find(lower(key)); it != named.end()) {
        result.key = it->second;
    } else {
        result.key = gdk_keyval_from_name(key.c_str());  // F1…F24 and the other GDK names
    }
    if (result.key == 0 || result.key == GDK_KEY_VoidSymbol) return std::nullopt;
    return result;
}

// The standard items, by role, with GTK's own (translated) texts and default accelerators.
struct StandardItem {
    const char* text;
    const char* accelerator;
};

std::string role_key(const std::string& role) {
    std::string key;
    for (char c : role)
        if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

const char* stock(const char* label) { return g_dpgettext2("gtk30", "Stock label", label); }

// nullopt: a role this desktop has no equivalent for (the item is left out).
std::optional<StandardItem> standard_item(const std::string& role) {
    std::string key = role_key(role);
    if (key == "about") return StandardItem{stock("_About"), ""};
    if (key == "quit") return StandardItem{stock("_Quit"), "Ctrl+Q"};
    if (key == "closewindow") return StandardItem{stock("_Close"), "Ctrl+W"};
    if (key == "undo") return StandardItem{stock("_Undo"), "Ctrl+Z"};
    if (key == "redo") return StandardItem{stock("_Redo"), "Ctrl+Shift+Z"};
    if (key == "cut") return StandardItem{stock("Cu_t"), "Ctrl+X"};
    if (key == "copy") return StandardItem{stock("_Copy"), "Ctrl+C"};
    if (key == "paste") return StandardItem{stock("_Paste"), "Ctrl+V"};
    if (key == "selectall") return StandardItem{stock("Select _All"), "Ctrl+A"};
    if (key == "fullscreen" || key == "togglefullscreen") return StandardItem{stock("_Fullscreen"), "F11"};
    if (key == "minimize") return StandardItem{g_dgettext("gtk30", "Minimize"), ""};
    if (key == "zoom" || key == "maximize") return StandardItem{g_dgettext("gtk30", "Maximize"), ""};
    // Hiding the application or the others has no meaning without a dock to bring it back.
    return std::nullopt;
}

struct ItemAction {
    GtkApp* app;
    std::string window_label;
    platform::MenuItem item;
};

void run_standard(GtkApp& app, WebWindow& window, const std::string& role) {
    std::string key = role_key(role);
    WebKitWebView* view = window.view();
    if (key == "about") {
        const auto& package = app.context().package;
        std::string version = package.version.to_string();
        gtk_show_about_dialog(window.window(), "program-name", package.name.c_str(), "version", version.c_str(),
                              "comments", package.description.c_str(), nullptr);
    } else if (key == "quit") {
        app.exit_app(0);
    } else if (key == "closewindow") {
        gtk_window_close(window.window());  // a close request, as the window's close button
    } else if (key == "undo") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
    } else if (key == "redo") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
    } else if (key == "cut") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
    } else if (key == "copy") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
    } else if (key == "paste") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    } else if (key == "selectall") {
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    } else if (key == "fullscreen" || key == "togglefullscreen") {
        if (window.is_fullscreen())
            gtk_window_unfullscreen(window.window());
        else
            gtk_window_fullscreen(window.window());
    } else if (key == "minimize") {
        gtk_window_iconify(window.window());
    } else if (key == "zoom" || key == "maximize") {
        if (gtk_window_is_maximized(window.window()))
            gtk_window_unmaximize(window.window());
        else
            gtk_window_maximize(window.window());
    }
}

void on_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<ItemAction*>(data);
    GtkApp& app = *action->app;
    if (action->item.kind == platform::MenuItem::Kind::Standard) {
        if (auto* window = app.window(action->window_label)) run_standard(app, *window, action->item.id);
        return;
    }
    if (app.parts().menu_handler) app.parts().menu_handler(app, action->item.id);
}

void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

void add_accelerator(GtkWidget* widget, GtkAccelGroup* group, const std::string& text) {
    if (text.empty()) return;
    if (auto accel = parse_accelerator(text))
        gtk_widget_add_accelerator(widget, "activate", group, accel->key, accel->modifiers, GTK_ACCEL_VISIBLE);
}

GtkWidget* build_item(GtkApp& app, const std::string& label, GtkAccelGroup* group, const platform::MenuItem& item);

GtkWidget* build_submenu(GtkApp& app, const std::string& label, GtkAccelGroup* group, const platform::MenuItem& item) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), group);
    for (const auto& child : item.items)
        if (GtkWidget* widget = build_item(app, label, group, child)) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), menu);
    return entry;
}

GtkWidget* build_item(GtkApp& app, const std::string& label, GtkAccelGroup* group, const platform::MenuItem& item) {
    using Kind = platform::MenuItem::Kind;
    switch (item.kind) {
        case Kind::Separator:
            return gtk_separator_menu_item_new();
        case Kind::Submenu:
            return build_submenu(app, label, group, item);
        case Kind::Standard: {
            auto standard = standard_item(item.id);
            if (!standard) return nullptr;
            std::string text = item.text.empty() ? standard->text : item.text;
            GtkWidget* widget = gtk_menu_item_new_with_mnemonic(text.c_str());
            add_accelerator(widget, group, item.accelerator.empty() ? standard->accelerator : item.accelerator);
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&app, label, item},
                                  free_action, static_cast<GConnectFlags>(0));
            return widget;
        }
        case Kind::Item: {
            // Own texts are shown as written: an underscore is no mnemonic marker there.
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            add_accelerator(widget, group, item.accelerator);
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&app, label, item},
                                  free_action, static_cast<GConnectFlags>(0));
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

void WebWindow::install_menu(const platform::Menu& menu) {
    if (accelerators_) return;  // one menu bar per window
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators_);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus)
        if (GtkWidget* widget = build_item(app_, options_.label, accelerators_, submenu))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

}  // namespace zano::gtk
