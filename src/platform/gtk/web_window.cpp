// A window with its web view: widgets, the page bridge, and the signals that reach the
// handlers of the window options.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/bridge.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/web_process/web_process_message.hpp"

namespace zano::gtk {

namespace {

constexpr std::size_t kFencedGestureLimit = 256;
constexpr const char* kGestureWorld = "zano-gesture";
constexpr const char* kActivationChannel = "zanoActivation";

// Reports each activation of the user in a document (in every frame): the input events that
// begin one in a browser, trusted only, as "main" or "frame" after the frame it happened in.
// A key pressed that is no activation is reported as "end": WebKit counts it as a gesture, and
// the activation kept from before must not serve the page's handler of it. A document whose
// handlers run because another one received the input (the focus leaves it during another
// frame's press) reports "leave", and "quiet" once it has run what its handlers put off to
// the next moment; the click that ends the press then says its document's own handlers run
// again ("resume main", "resume frame") and, once they have, "settle". The script
// runs in a world of its own, where the page's changes to the built-in objects do not reach,
// and its listeners come before the page's, so each report reaches the window before any
// request that the page's handlers of the same event make.
std::string activation_script(const char* channel) {
    return std::string(R"JS((function () {
  var post = window.webkit.messageHandlers.)JS") + channel + R"JS(;
  var where = window === window.top ? 'main' : 'frame';
  var later = setTimeout;
  // Whether the input being handled was this document's own: from its first event until the
  // task that handles it ends, as the focus moves within the document during its own press.
  var own = false;
  function received(event) {
    if (!event.isTrusted) return false;
    if (!own) { own = true; later(function () { own = false; }, 0); }
    return true;
  }
  function activate(event) { if (received(event)) post.postMessage(where); }
  addEventListener('mousedown', activate, true);
  addEventListener('touchend', activate, true);
  addEventListener('pointerup', function (event) {
    if (event.pointerType !== 'mouse') activate(event); else received(event);
  }, true);
  ['mouseup', 'keyup', 'touchstart', 'pointerdown'].forEach(function (type) {
    addEventListener(type, received, true);
  });
  // A key activates when it types a character or acts (Enter, Space, Tab, the editing,
  // arrow and page keys, the function keys). Any other (a modifier, lock, dead, compose,
  // layout-group or input-method key, Escape, a key that the page sees as "Unidentified") is
  // the start of a shortcut or no key of the page's at all, and ends the kept activation.
  var acting = /^(?:Enter|Tab|Backspace|Delete|Insert|Home|End|PageUp|PageDown|Arrow(?:Up|Down|Left|Right)|F(?:[1-9]|1[0-9]|2[0-4]))$/;
  addEventListener('keydown', function (event) {
    var key = event.key;
    var acts = typeof key === 'string' && (Array.from(key).length === 1 || acting.test(key));
    if (acts) activate(event); else if (event.isTrusted) post.postMessage('end');
  }, true);
  // The navigations that the page's handlers of the leave ask for are put off by the engine
  // to timers due at once, queued after the first of these, and run before the second.
  function leave(event) {
    if (!event.isTrusted || own) return;
    post.postMessage('leave');
    later(function () { later(function () { post.postMessage('quiet'); }, 0); }, 0);
  }
  addEventListener('blur', leave, true);
  addEventListener('focusout', leave, true);
  addEventListener('change', leave, true);
  // A click's handlers, and the navigations they schedule, run before the second of these
  // timers: it is queued behind whatever the handlers queue.
  function resume(event) {
    if (!received(event)) return;
    post.postMessage('resume ' + where);
    later(function () { later(function () { post.postMessage('settle'); }, 0); }, 0);
  }
  addEventListener('click', resume, true);
  addEventListener('auxclick', resume, true);
})();)JS";
}

// Scripts held for a page that is loaded again; the oldest go first past this many.
constexpr std::size_t kHeldScriptLimit = 64;

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void disable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

void emit(WebWindow& window, platform::WindowEventKind kind) {
    if (!window.options().on_window_event) return;
    platform::WindowEvent event(kind);
    window.options().on_window_event(event);
}

}  // namespace

// The C signal handlers, with access to the window's private state.
struct WindowSignals {
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        if (!self->options_.on_window_event) return FALSE;
        platform::WindowEvent event(platform::WindowEventKind::CloseRequested);
        self->options_.on_window_event(event);
        return event.close_refused() ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        // The web view goes with the window: nothing of it may reach the handlers any more.
        g_signal_handlers_disconnect_by_data(self->view_, self);
        g_signal_handlers_disconnect_by_data(self->content_, self);
        g_signal_handlers_disconnect_by_data(self->window_, self);
        self->stop_release_timer();
        emit(*self, platform::WindowEventKind::Destroyed);
        self->app_.forget_window(self->options_.label);  // deletes self later
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        // An attention request lasts until the user comes to the window.
        gtk_window_set_urgency_hint(self->window_, FALSE);
        emit(*self, platform::WindowEventKind::Focused);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        emit(*static_cast<WebWindow*>(data), platform::WindowEventKind::Unfocused);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        bool resized = event->width != self->last_width_ || event->height != self->last_height_;
        bool moved = event->x != self->last_x_ || event->y != self->last_y_;
        self->last_width_ = event->width;
        self->last_height_ = event->height;
        self->last_x_ = event->x;
        self->last_y_ = event->y;
        if (resized) emit(*self, platform::WindowEventKind::Resized);
        if (moved) emit(*self, platform::WindowEventKind::Moved);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<WebWindow*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }

    static void on_scale(GObject*, GParamSpec*, gpointer data) {
        emit(*static_cast<WebWindow*>(data), platform::WindowEventKind::ScaleFactorChanged);
    }

    static void on_hide(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        if (self->options_.release_process_when_hidden) self->start_release_timer();
    }

    static void on_show(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        self->stop_release_timer();
        self->load_again();
    }

    // ---- web process -----------------------------------------------------------------
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        if (g_strcmp0(webkit_user_message_get_name(message), kWebProcessMessage) != 0) return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT64)) return TRUE;
        if (const auto& observe = self->app_.parts().page_loads.web_process_started)
            observe(self->options_.label, g_variant_get_int64(parameters));
        return TRUE;
    }

    // ---- page bridge ---------------------------------------------------------------
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        std::shared_ptr<platform::Responder> responder = make_reply_responder(reply, jsc_value_get_context(value));
        if (self->holding_scripts_) {
            // A page loaded again: the scripts held for it run once it has its first answer.
            self->page_call_made_ = true;
            responder = with_answer_callback(std::move(responder),
                                             [app = &self->app_, label = self->options_.label, load = self->page_load_] {
                                                 if (auto* window = app->window(label)) window->page_call_answered(load);
                                             });
        }
        platform::route_page_call(self->app_, self->app_.parts().command_handler, self->options_.label,
                                  message_text(value), std::move(responder));
        return TRUE;
    }

    // ---- navigation ------------------------------------------------------------------
    static bool ask_navigation(WebWindow& self, const std::string& uri, platform::UserGesture gesture) {
        const auto& handler = self.options_.handlers.on_navigation;
        return !handler || handler(uri, std::move(gesture));
    }

    // ---- user gestures -----------------------------------------------------------------
    // What a document saw of the user's input (see activation_script), reported by a script of
    // our own world (out of the page's reach; synthetic events are not trusted) before the
    // page's own listeners run, so before any request that they make.
    static void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        apply_activation_report(self->activation_, text ? text : "", KeptActivation::Clock::now());
        g_free(text);
    }

    // The gesture behind a request: the activation kept, when WebKit says the request comes
    // from the user's gesture and the activation came just before it (see KeptActivation).
    // A link followed is asked for at once by the click that follows it; window.open() too,
    // which reaches on_create. Any other navigation may have been put off by the engine.
    static platform::UserGesture gesture_of(WebWindow& self, WebKitNavigationAction* action,
                                            KeptActivation::Made made) {
        return self.activation_.gesture_for(action && webkit_navigation_action_is_user_gesture(action), made,
                                            KeptActivation::Clock::now());
    }
    static KeptActivation::Made how_made(WebKitNavigationAction* action) {
        return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                   ? KeptActivation::Made::at_once
                   : KeptActivation::Made::maybe_put_off;
    }

    // A navigation keeps its gesture for the fence's refusal, which may come after a redirect.
    // Only gestures are kept: a later navigation to the same address without one replaces it.
    // They need no age bound of their own: the gesture was fresh when the navigation was
    // decided, every download and every refused load comes after the decision of its own
    // address (a link with "download" and a blob's included), which replaced whatever an
    // earlier one left there, and the wait between the two is the server's answer, which a
    // bound could only cut short for a slow but genuine download.
    static void remember_gesture(WebWindow& self, const std::string& uri, const platform::UserGesture& gesture) {
        std::erase_if(self.fenced_gestures_, [&](const auto& entry) { return entry.first == uri; });
        if (gesture.where() == platform::UserGesture::Where::None) return;
        self.fenced_gestures_.emplace_back(uri, gesture);
        if (self.fenced_gestures_.size() > kFencedGestureLimit) self.fenced_gestures_.erase(self.fenced_gestures_.begin());
    }

    // One that is missing (forgotten among many) counts as none: a request without a gesture
    // can do less, never more.
    static platform::UserGesture take_gesture(WebWindow& self, const std::string& uri) {
        auto it = std::find_if(self.fenced_gestures_.begin(), self.fenced_gestures_.end(),
                               [&](const auto& entry) { return entry.first == uri; });
        if (it == self.fenced_gestures_.end()) return {};
        platform::UserGesture gesture = std::move(it->second);
        self.fenced_gestures_.erase(it);
        return gesture;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                std::string uri = request_uri(webkit_navigation_action_get_request(action));
                platform::UserGesture gesture = gesture_of(*self, action, how_made(action));
                remember_gesture(*self, uri, gesture);
                if (self->fence_ && route_navigation(uri, *self->fence_) == NavigationRoute::LeaveToFence) {
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
                if (ask_navigation(*self, uri, std::move(gesture)))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                std::string uri = request_uri(webkit_navigation_action_get_request(action));
                // The web view never opens a window itself: the handler decides what opens.
                webkit_policy_decision_ignore(decision);
                if (self->options_.handlers.on_new_window)
                    self->options_.handlers.on_new_window(uri, gesture_of(*self, action, how_made(action)));
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                // WebKit's own decision stands (a page, or a download); a download that
                // follows is known as the main frame's by its address.
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                if (webkit_response_policy_decision_is_main_frame_main_resource(response))
                    self->main_frame_response_ = request_uri(webkit_response_policy_decision_get_request(response));
                return FALSE;
            }
            default:
                return FALSE;
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        const std::string first = failing_uri ? failing_uri : "";
        std::string target = self->redirect_uri_.empty() ? first : self->redirect_uri_;
        self->end_load();
        if (!error || error->domain != WEBKIT_POLICY_ERROR || error->code != kContentBlockedError) return FALSE;
        // The fence stopped a main-frame document before its request left. After a redirect
        // the failing address is the first one, whose gesture the load carries; the one
        // refused is where the redirect led. The page stays as it was, without an error page,
        // whatever the handler answers.
        (void)ask_navigation(*self, target, take_gesture(*self, first));
        return TRUE;
    }

    // "about:srcdoc" is a frame's document: the navigation decision cannot tell the main
    // frame's from a frame's, and no request goes out for the fence to stop. The main frame
    // goes there only when a page sends it, and then it is put to the handler as "about:blank"
    // is, as soon as the load shows it. A refused one is stopped; when it is too late for
    // that, the previous page is taken back from the history.
    static void check_srcdoc(WebWindow& self, const char* uri) {
        if (!self.fence_ || self.srcdoc_refused_ || g_strcmp0(uri, "about:srcdoc") != 0) return;
        if (ask_navigation(self, uri, take_gesture(self, uri))) return;
        self.srcdoc_refused_ = true;
        webkit_web_view_stop_loading(self.view_);
    }

    static void undo_refused_srcdoc(WebWindow& self) {
        if (!std::exchange(self.srcdoc_refused_, false)) return;
        if (g_strcmp0(webkit_web_view_get_uri(self.view_), "about:srcdoc") != 0) return;
        if (webkit_web_view_can_go_back(self.view_))
            webkit_web_view_go_back(self.view_);
        else
            webkit_web_view_load_uri(self.view_, "about:blank");
    }

    static void on_uri(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        const char* uri = webkit_web_view_get_uri(self->view_);
        if (!self->loading_) return;  // a same-document change, or the page restored
        check_srcdoc(*self, uri);
        // While a load is under way, the address changes only when a redirect leads on.
        if (uri && *uri && self->started_uri_ != uri) self->redirect_uri_ = uri;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        if (event == WEBKIT_LOAD_STARTED && self->process_released_) {
            // A navigation asked for while the process was given back has brought one again.
            self->process_released_ = false;
            self->page_call_made_ = false;
            ++self->page_load_;
        }
        if (event == WEBKIT_LOAD_STARTED) {
            const char* uri = webkit_web_view_get_uri(view);
            self->loading_ = true;
            self->started_uri_ = uri ? uri : "";
            self->redirect_uri_.clear();
            check_srcdoc(*self, uri);
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            self->end_load();
            // The answer became the page: no download of it is the main frame's.
            self->main_frame_response_.clear();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->end_load();
            undo_refused_srcdoc(*self);
            if (self->holding_scripts_ && !self->process_released_ && !self->page_call_made_) self->run_held_scripts();
            const auto& observe = self->app_.parts().page_loads.first_page_loaded;
            if (observe && !std::exchange(self->first_load_reported_, true)) observe(self->options_.label);
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        // window.open() arrives here, not as a policy decision; the view creates nothing.
        if (self->options_.handlers.on_new_window)
            self->options_.handlers.on_new_window(request_uri(webkit_navigation_action_get_request(action)),
                                                  gesture_of(*self, action, KeptActivation::Made::at_once));
        return nullptr;
    }

    static void on_title(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        if (!self->options_.handlers.on_title_changed) return;
        const char* title = webkit_web_view_get_title(self->view_);
        self->options_.handlers.on_title_changed(title ? title : "");
    }

    static void on_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        // A page's window.close() is a close request like the user's, so the window's close
        // rule (keeping the settings window, storing the main window's state) cannot be
        // bypassed by a page. An automation session's close arrives here too, and is no
        // different: it closes what the user could close.
        if (on_delete(nullptr, nullptr, self)) return;
        gtk_widget_destroy(GTK_WIDGET(self->window_));
    }
};

GdkPixbuf* app_icon(const platform::AppContext& context) {
    if (context.default_icon_rgba.size() != 32 * 32 * 4) return nullptr;
    GBytes* bytes = g_bytes_new(context.default_icon_rgba.data(), context.default_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    return icon;
}

WebWindow::WebWindow(GtkApp& app, platform::WindowOptions options, WebKitWebView* related)
    : app_(app), options_(std::move(options)) {
    const auto& context = app_.context();

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, platform::kBridgeChannel, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + platform::kBridgeChannel;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(WindowSignals::on_page_message), this);
    auto add_script = [&](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    };
    if (context.with_global_page_interface) add_script(platform::page_interface_script());
    if (!options_.initialization_script.empty()) add_script(options_.initialization_script);
    if (options_.handlers.on_navigation || options_.handlers.on_new_window || options_.handlers.on_download) {
        webkit_user_content_manager_register_script_message_handler_in_world(content_, kActivationChannel,
                                                                             kGestureWorld);
        reports_activations_ = true;
        std::string activation = std::string("script-message-received::") + kActivationChannel;
        g_signal_connect(content_, activation.c_str(), G_CALLBACK(WindowSignals::on_activation), this);
        WebKitUserScript* script = webkit_user_script_new_for_world(
            activation_script(kActivationChannel).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGestureWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    if (options_.handlers.on_navigation) {
        std::string page = page_address(options_.page);
        if (auto home = fence_home(page)) fence_ = NavigationFence{*home, options_.reserved_paths};
    }

    WebKitSettings* settings = webkit_settings_new();
    // A link under the pointer or clicked would open a connection to its host before the
    // navigation is decided, even one that is then refused.
    disable_feature(settings, "LinkPreconnect");
    // Every window.open() reaches the new-window handler, not only those of a user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The embedded pages are plain documents: drawn without the graphics driver, their process
    // does not start one, and the local page (which opens the platform) is ready sooner.
    if (options_.page.kind == platform::PageAddress::Kind::Embedded)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (related) {
        // A related view runs in the web process of `related`; it takes its web context and
        // its automation setting from it.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content_, "settings", settings, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                             "user-content-manager", content_, "settings", settings,
                                             "is-controlled-by-automation", app_.parts().automated ? TRUE : FALSE,
                                             nullptr));
    }
    g_object_unref(settings);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(options_.inner_size.width),
                                static_cast<int>(options_.inner_size.height));
    if (options_.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(options_.min_inner_size->width);
        geometry.min_height = static_cast<int>(options_.min_inner_size->height);
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (options_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (options_.maximized) gtk_window_maximize(window_);
    if (!options_.focused) gtk_window_set_focus_on_map(window_, FALSE);
    if (GdkPixbuf* icon = app_icon(context)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);

    g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::on_window_state), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WindowSignals::on_scale), this);
    g_signal_connect(window_, "hide", G_CALLBACK(WindowSignals::on_hide), this);
    g_signal_connect(window_, "show", G_CALLBACK(WindowSignals::on_show), this);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(WindowSignals::on_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(WindowSignals::on_uri), this);
    g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::on_create), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(WindowSignals::on_title), this);
    g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::on_close), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(WindowSignals::on_user_message), this);
    if (!options_.visible && options_.release_process_when_hidden) start_release_timer();
}

void WebWindow::end_activation() {
    activation_.end();
    if (!reports_activations_ || process_released_) return;
    // The page may not have handled yet a press that reached it before this input (a busy
    // page, a slow machine): its report would then come after, and revive the activation for
    // the scripts that this input makes the application run there. A report of the end, sent
    // from the page's activation world, comes after whatever the page received before it.
    const std::string report = std::string("window.webkit.messageHandlers.") + kActivationChannel + ".postMessage('end');";
    webkit_web_view_evaluate_javascript(view_, report.c_str(), static_cast<gssize>(report.size()), kGestureWorld,
                                        nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::evaluate(const std::string& script) {
    if (holding_scripts_) {
        held_scripts_.push_back(script);
        if (held_scripts_.size() > kHeldScriptLimit) held_scripts_.erase(held_scripts_.begin());
        return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebWindow::page_call_answered(std::uint64_t page_load) {
    if (holding_scripts_ && !process_released_ && page_load == page_load_) run_held_scripts();
}

void WebWindow::run_held_scripts() {
    holding_scripts_ = false;
    std::vector<std::string> scripts = std::move(held_scripts_);
    held_scripts_.clear();
    // Each runs as a task of its own, after what the page does with the answer it has just
    // been given (the promise callbacks of that answer run first).
    for (const auto& script : scripts) evaluate("setTimeout(function () {\n" + script + "\n}, 0);");
}

void WebWindow::start_release_timer() {
    stop_release_timer();
    const auto delay = options_.release_process_when_hidden->count();
    release_timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay, 0)),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<WebWindow*>(data);
            self->release_timer_ = 0;
            if (!gtk_widget_get_visible(GTK_WIDGET(self->window_))) self->release_process();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebWindow::stop_release_timer() {
    if (release_timer_) g_source_remove(release_timer_);
    release_timer_ = 0;
}

void WebWindow::release_process() {
    if (process_released_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    released_uri_ = uri ? uri : "";
    if (released_uri_.empty()) return;  // nothing to show again
    process_released_ = true;
    holding_scripts_ = true;
    // The view stays; only its process goes, with the page's memory. The session storage of
    // the page lives outside it and is there again for the next page.
    webkit_web_view_terminate_web_process(view_);
}

void WebWindow::load_again() {
    if (!process_released_) return;
    process_released_ = false;
    page_call_made_ = false;
    ++page_load_;
    webkit_web_view_load_uri(view_, released_uri_.c_str());
}

void WebWindow::load(const std::string& uri) {
    if (fence_ && !fence_in_place_) {
        waiting_load_ = uri;
        return;
    }
    if (fence_ && !within_home(uri, *fence_) && uri != "about:blank") {
        (void)WindowSignals::ask_navigation(*this, uri, {});
        return;
    }
    webkit_web_view_load_uri(view_, uri.c_str());
}

WebWindow::DownloadStart WebWindow::download_start(const std::string& uri) {
    DownloadStart start;
    start.main_frame_navigation = !uri.empty() && std::exchange(main_frame_response_, {}) == uri;
    start.gesture = WindowSignals::take_gesture(*this, uri);
    return start;
}

void WebWindow::fence_ready(WebKitUserContentFilter* filter) {
    if (fence_in_place_ || !filter) return;
    webkit_user_content_manager_add_filter(content_, filter);
    fence_in_place_ = true;
    if (auto uri = std::exchange(waiting_load_, std::nullopt)) load(*uri);
}

WebWindow::~WebWindow() {
    stop_release_timer();
    if (accelerators_) g_object_unref(accelerators_);
    g_object_unref(content_);
}

}  // namespace zano::gtk
