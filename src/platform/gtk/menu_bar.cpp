// The application menu as a GtkMenuBar at the top of every window, with its accelerators.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_app.hpp"

namespace zano::gtk {

namespace {

// A GDK keyval and a modifier mask; a key of 0 means none was found.
struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

// Lowercases byte by byte (ASCII only), passing unsigned char to tolower so that bytes above 127
// are well defined.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "CmdOrCtrl+Shift+K" in the menu facility's syntax; nullopt for an unknown key.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
    Accelerator result;
    std::vector<std::string> parts;
    std::string part;
    // Splits on "+", except that a "+" arriving while no part is pending joins the part:
    // "CmdOrCtrl++" gives ["CmdOrCtrl", "+"], and "Ctrl+Shift+K" gives ["Ctrl", "Shift", "K"].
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
    // Every part but the last must be a modifier name, compared without case; one unknown name
    // rejects the whole text, and a repeated one sets the same bit again. "Ctrl+Shift+K" gives
    // CONTROL | SHIFT.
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
    // A single character is lowercased before conversion, so "K" binds the keyval of "k" and Shift
    // has to be written out.
    if (key.size() == 1) {
        result.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
    } else if (auto it = named.find(lower(key)); it != named.end()) {
        result.key = it->second;
    } else {
        // An unknown name gives GDK_KEY_VoidSymbol, so "Ctrl+" (whose only part, "Ctrl", becomes
        // the key) is rejected below.
        result.key = gdk_keyval_from_name(key.c_str());  // F1…F24 and the other GDK names
    }
    if (result.key == 0 || result.key == GDK_KEY_VoidSymbol) return std::nullopt;
    return result;
}

// The standard items with GTK's own (translated) texts and usual accelerators.
struct StandardItem {
    // The text may carry "_" mnemonic markers, since standard items are built with
    // gtk_menu_item_new_with_mnemonic; an empty accelerator means none, and enabled false greys
    // the item out.
    std::string text;
    const char* accelerator;
    bool enabled = true;
};

// Looks the label up in GTK's own translation domain under the "Stock label" context, so the item
// reads as GTK's does; an untranslated label comes back unchanged.
const char* stock(const char* label) { return g_dpgettext2("gtk30", "Stock label", label); }

// The format is translated first and the name then passed as an argument, so a "%" in the
// application's name is printed as it stands; the GLib string is copied and then freed.
std::string with_name(const char* format, const std::string& name) {
    gchar* text = g_strdup_printf(g_dgettext("gtk30", format), name.c_str());
    std::string result = text;
    g_free(text);
    return result;
}

StandardItem standard_item(platform::StandardMenuItem kind, const std::string& app_name) {
    using K = platform::StandardMenuItem;
    switch (kind) {
        case K::About: return {stock("_About"), ""};
        // Without a dock there is nothing to hide into: Hide iconifies the application's
        // windows, and Hide Others has no meaning at all, so it is shown greyed out.
        case K::Hide: return {with_name("Hide %s", app_name), ""};
        case K::HideOthers: return {g_dgettext("gtk30", "Hide Others"), "", false};
        case K::Quit: return {stock("_Quit"), "Ctrl+Q"};
        case K::CloseWindow: return {stock("_Close"), "Ctrl+W"};
        case K::Undo: return {stock("_Undo"), "Ctrl+Z"};
        case K::Redo: return {stock("_Redo"), "Ctrl+Shift+Z"};
        case K::Cut: return {stock("Cu_t"), "Ctrl+X"};
        case K::Copy: return {stock("_Copy"), "Ctrl+C"};
        case K::Paste: return {stock("_Paste"), "Ctrl+V"};
        case K::SelectAll: return {stock("Select _All"), "Ctrl+A"};
        case K::ToggleFullScreen: return {stock("_Fullscreen"), "F11"};
        // GTK's French for "Minimize" is "Réduire", which the View menu already gives to the
        // page's zoom out: one word for two actions. The window's item says what it acts on.
        case K::Minimize: return {"Minimiser la fenêtre", ""};
        case K::Zoom: return {g_dgettext("gtk30", "Maximize"), ""};
    }
    // Reached only for a value outside the enumerators: an empty text with no accelerator.
    return {"", ""};
}

}  // namespace

// The same text the menu bar shows, mnemonic underscores included.
std::string standard_menu_label(platform::StandardMenuItem kind, const std::string& app_name) {
    return standard_item(kind, app_name).text;
}

namespace {

// One per connected menu item, owned by its signal handler and deleted by free_action. Keeping the
// window's label, not a pointer, means the window is looked up again at activation, and a window
// that has gone is skipped.
struct ItemAction {
    GtkApp* app;
    std::string window_label;
    platform::MenuItem item;
};

void show_about(GtkApp& app, WebWindow& window) {
    const auto& package = app.context().package;
    std::string version = package.version.to_string();
    // The logo may be null and the dialog is shown without one; the dialog holds its own reference
    // through its property, so this one is released.
    GdkPixbuf* logo = app_icon(app.context());
    gtk_show_about_dialog(window.window(), "program-name", package.name.c_str(), "version", version.c_str(),
                          "comments", package.description.c_str(), "logo", logo, nullptr);
    if (logo) g_object_unref(logo);
}

void run_standard(GtkApp& app, WebWindow& window, platform::StandardMenuItem kind) {
    using K = platform::StandardMenuItem;
    WebKitWebView* view = window.view();
    switch (kind) {
        case K::About: show_about(app, window); break;
        case K::Hide: app.iconify_all_windows(); break;
        // Does nothing; the item is built disabled.
        case K::HideOthers: break;
        case K::Quit: app.exit_app(0); break;
        // A close request, as the window's close button sends: the window's close rule holds.
        case K::CloseWindow: gtk_window_close(window.window()); break;
        case K::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case K::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
        case K::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
        case K::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
        case K::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case K::SelectAll: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case K::ToggleFullScreen:
            // The window's own fullscreen state chooses the direction, so each activation toggles.
            if (window.is_fullscreen())
                gtk_window_unfullscreen(window.window());
            else
                gtk_window_fullscreen(window.window());
            break;
        case K::Minimize: gtk_window_iconify(window.window()); break;
        case K::Zoom:
            if (gtk_window_is_maximized(window.window()))
                gtk_window_unmaximize(window.window());
            else
                gtk_window_maximize(window.window());
            break;
    }
}

// Standard items act on the window whose menu bar holds them; every other item goes to the
// application's menu_handler with its id, and nothing happens when no handler is set.
void on_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<ItemAction*>(data);
    GtkApp& app = *action->app;
    // WebKit counts a script that the application runs in a page as the user's gesture: the
    // page's functions that the menu calls must not find a click kept from before.
    app.end_page_activations();
    if (action->item.kind == platform::MenuItem::Kind::Standard) {
        if (auto* window = app.window(action->window_label)) run_standard(app, *window, action->item.standard);
        return;
    }
    if (app.parts().menu_handler) app.parts().menu_handler(app, action->item.id);
}

void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

// An empty or unparsable text leaves the item without an accelerator; GTK_ACCEL_VISIBLE shows the
// keys beside the label.
void add_accelerator(GtkWidget* widget, GtkAccelGroup* group, const std::string& text) {
    if (text.empty()) return;
    if (auto accel = parse_accelerator(text))
        gtk_widget_add_accelerator(widget, "activate", group, accel->key, accel->modifiers, GTK_ACCEL_VISIBLE);
}

void connect_action(GtkApp& app, GtkWidget* widget, const std::string& label, const platform::MenuItem& item) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new ItemAction{&app, label, item}, free_action,
                          static_cast<GConnectFlags>(0));
}

// Declared ahead because build_item and build_submenu call each other for nested menus.
GtkWidget* build_item(GtkApp& app, const std::string& label, GtkAccelGroup* group, const platform::MenuItem& item);

GtkWidget* build_submenu(GtkApp& app, const std::string& label, GtkAccelGroup* group, const platform::MenuItem& item) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    GtkWidget* menu = gtk_menu_new();
    // Submenus share the window's accelerator group, so a nested item's keys work anywhere in the
    // window.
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
            StandardItem standard = standard_item(item.standard, app.context().package.name);
            GtkWidget* widget = gtk_menu_item_new_with_mnemonic(standard.text.c_str());
            add_accelerator(widget, group, standard.accelerator);
            gtk_widget_set_sensitive(widget, standard.enabled);
            connect_action(app, widget, label, item);
            return widget;
        }
        case Kind::Item: {
            // Own texts are shown as written: an underscore is no mnemonic marker there.
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            // An item without an accelerator passes an empty text, which add_accelerator ignores.
            add_accelerator(widget, group, item.accelerator.value_or(""));
            connect_action(app, widget, label, item);
            return widget;
        }
    }
    return nullptr;
}

}  // namespace

// Own items' accelerators are checked here, when the item is created, so those that reach
// add_accelerator already parse.
platform::Result<platform::MenuItem> GtkApp::menu_item_impl(const std::string& id, const std::string& text,
                                                            const std::optional<std::string>& accelerator) {
    // An accelerator that cannot be bound is the menu facility's failure, not a silent gap.
    if (accelerator && !parse_accelerator(*accelerator))
        return std::unexpected("invalid accelerator `" + *accelerator + "` for menu item `" + id + "`");
    return App::menu_item_impl(id, text, accelerator);
}

void GtkApp::iconify_all_windows() {
    for (auto& [label, window] : windows_) gtk_window_iconify(window->window());
}

void GtkApp::end_page_activations() {
    // Every window is reset, not only the one whose menu was used, since the handler may call any
    // window's page.
    for (auto& [label, window] : windows_) window->end_activation();
}

void WebWindow::install_menu(const platform::Menu& menu) {
    // accelerators_ also marks the bar as installed: a later call is ignored, so a menu passed
    // afterwards never reaches this window.
    if (accelerators_) return;  // one menu bar per window
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators_);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus)
        if (GtkWidget* widget = build_item(app_, options_.label, accelerators_, submenu))
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), widget);
    // Packed without expand or fill, so the bar keeps its natural height.
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    // The new widgets start hidden and the window may already be showing, so the bar and its items
    // are shown here.
    gtk_widget_show_all(bar);
}

}  // namespace zano::gtk
