// Loaded by WebKit into every web process of the application. It tells each web view which
// process its page runs in, so that the backend can report, and its tests can check, which
// pages share a process (the local settings page never shares one with a remote page).
//
// It runs inside the web process: it sees no page content and publishes nothing to pages.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/web_process/web_process_message.hpp"

namespace {

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    // Sent again for every page this process takes over, a page moved here by a process swap
    // included.
    WebKitUserMessage* message =
        webkit_user_message_new(zano::gtk::kWebProcessMessage, g_variant_new_int64(static_cast<gint64>(getpid())));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
