// The floor of the platform bench: the least a WebKitGTK program does to show a remote page.
// One window, one web view, the address given on the command line loaded at once. A page's
// window.open() gets a new window whose view is related to the opener's, so that every
// window shares the opener's web process: the cheapest way WebKitGTK has to show several
// pages of one site.
//
// Usage: bare_platform <https address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

int open_windows = 0;

GtkWidget* new_window(WebKitWebView* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "ZANO Desktop");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    ++open_windows;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         if (--open_windows == 0) gtk_main_quit();
                     }),
                     nullptr);
    return window;
}

void on_ready_to_show(WebKitWebView* view, gpointer window) {
    (void)view;
    gtk_widget_show_all(GTK_WIDGET(window));
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
    GtkWidget* view = webkit_web_view_new_with_related_view(opener);
    GtkWidget* window = new_window(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <https address>\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitSettings* settings = webkit_settings_new();
    // Pages may open windows without a click, as the application allows them to.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = new_window(view);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
