// Windows and their web views by label, and the signals of both.
#include "platform/framework/bridge.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

// The pointer leads into `windows` and is dead once `on_destroy` erases the entry, so look it up
// again after anything that may close a window.
Window* App::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

// Signals carry only the widget, so this walks the windows to find its owner. Null also comes back
// for a child view, which `on_load_changed` then looks up separately.
Window* App::Impl::find(WebKitWebView* view) {
  for (auto& [l, w] : windows)
    if (w.view == view) return &w;
  return nullptr;
}

Window* App::Impl::find(GtkWidget* window) {
  for (auto& [l, w] : windows)
    if (w.window == window) return &w;
  return nullptr;
}

namespace {

// TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's default handling,
// which covers navigation within the app's origin and response decisions.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // An interface view stays on the embedded origin and opens no windows of its own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* r = webkit_navigation_action_get_request(a);
    if (!bridge::on_app_origin(text_of(webkit_uri_request_get_uri(r)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Serves windows and child views alike. The label is copied out first because the `page_load`
// callback may close the window it belongs to.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  auto impl = current();
  if (!impl) return;
  std::string label;
  if (Window* w = impl->find(view)) {
    label = w->label;
    // A new document starts without listeners; its bridge registers them again.
    if (e == WEBKIT_LOAD_STARTED) impl->forget_page_listeners(label);
  } else if (ChildView* c = impl->find_child(view)) {
    label = c->label;
  } else {
    return;
  }
  // Comes after the listeners are dropped, which has to happen whether or not a callback is set.
  if (!impl->page_load) return;
  if (e == WEBKIT_LOAD_STARTED) impl->page_load(impl->handle(), label, PageLoad::Started);
  if (e == WEBKIT_LOAD_FINISHED) impl->page_load(impl->handle(), label, PageLoad::Finished);
}

namespace {

// Runs when the user or the window manager asks to close. TRUE keeps the window open; FALSE lets
// GTK destroy it, which leads to `on_destroy`. The application's handler is asked first, then the
// page if closing is intercepted.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  // During exit nothing is asked, so no handler can hold a window open.
  if (!w || impl->exiting) return FALSE;
  const std::string label = w->label;
  RunEvent e{RunEventKind::CloseRequested, label, std::nullopt};
  if (impl->run_event) impl->run_event(impl->handle(), e);
  if (e.prevented) return TRUE;
  w = impl->find(std::string_view(label));  // the handler may have closed or made windows
  // The page only hears of the request and the window stays. To close it after all, something has
  // to call `App::destroy`, which raises no new close request.
  if (w && w->intercept_close) {
    (void)impl->handle().emit_to(label, kCloseRequestedEvent, json::Value());
    return TRUE;
  }
  return FALSE;
}

// The one place where a window's record is dropped, whether the close came from the user or from
// `App::destroy`.
void on_destroy(GtkWidget* widget, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  if (!w) return;
  // A copy, because the erase below frees the record that `w` points to.
  const std::string label = w->label;
  // Erased before the handler is told, so the handler finds the window gone and may reuse its
  // label.
  impl->windows.erase(label);
  impl->forget_page_listeners(label);
  if (impl->exiting) return;
  RunEvent e{RunEventKind::WindowDestroyed, label, std::nullopt};
  if (impl->run_event) impl->run_event(impl->handle(), e);
  // Tested after the handler has run, so a window it opened in reply keeps the application going.
  if (impl->windows.empty()) impl->exit_requested(std::nullopt);
}

// Connected to both focus signals; `event->in` tells gaining from losing. FALSE lets GTK carry on
// with its own focus handling.
gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  if (w) (void)impl->handle().emit_to(w->label, kFocusChangedEvent, json::Value(event->in != 0));
  return FALSE;
}

}  // namespace

// ------------------------------------------------------------------------------------------------ windows

bool App::has_window(std::string_view label) const {
  impl_->require_main("App::has_window");
  return impl_->find(label) != nullptr;
}

std::vector<std::string> App::window_labels() const {
  impl_->require_main("App::window_labels");
  std::vector<std::string> out;
  for (auto& [l, w] : impl_->windows) out.push_back(l);
  return out;
}

// Everything that can be refused is checked before the first GTK or WebKit object is made, so an
// error leaves nothing to undo.
base::Result<void, std::string> App::create_window(const WindowConfig& c) const {
  Impl& impl = *impl_;
  impl.require_main("App::create_window");
  if (!impl.started) return base::unexpected(std::string("The application isn't running yet."));
  if (c.label.empty()) return base::unexpected(std::string("A window needs a label."));
  // Windows and child views share one set of labels, since page loads of both are reported by
  // label alone.
  if (impl.find(std::string_view(c.label)) || impl.find_child(std::string_view(c.label)))
    return base::unexpected("A window labelled " + c.label + " already exists.");
  // Decides most of what follows: only a window the capability allows gets the scripts, the
  // message handler and the navigation guard. It must start on the app's origin, while another
  // window may open a page elsewhere.
  bool is_bridge = impl.context.capability.allows_window(c.label);
  auto url = bridge::window_url(c.url.empty() ? "index.html" : c.url);
  if (!url || (is_bridge && !bridge::on_app_origin(*url)))
    return base::unexpected("The window " + c.label + " can only show pages of the app.");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The signal outlives `c`, so it needs a label of its own. The closure's destroy function frees
  // it, or the else branch when no signal is connected.
  char* label_copy = g_strdup(c.label.c_str());
  if (is_bridge) {
    // The page script goes into the page's own world and the bridge script into the isolated one,
    // both at document start, before the page's own scripts run.
    std::string page = bridge::page_script(c.label);
    std::string bridge = bridge::bridge_script();
    WebKitUserScript* scripts[] = {
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kBridgeWorld, nullptr,
                                         nullptr)};
    for (WebKitUserScript* us : scripts) {
      webkit_user_content_manager_add_script(ucm, us);
      // The manager holds its own reference once the script is added, so this drops ours.
      webkit_user_script_unref(us);
    }
    // In the bridge world only: a handler of the default world would be there in every frame of the view.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__quarn_ipc", bridge::kBridgeWorld);
    g_signal_connect_data(
        ucm, "script-message-with-reply-received", G_CALLBACK(on_script_message), label_copy,
        [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
  } else {
    g_free(label_copy);
  }
  // Under the driver, the interface's own windows (main and panel windows) are the ones it can drive.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web, "user-content-manager", ucm,
                                            "is-controlled-by-automation", impl.automation && is_bridge, nullptr));
  // The view keeps the manager alive from here on.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The variable only has to be set; its value isn't read.
  if (g_getenv("QUARN_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (is_bridge) connect(view, "decide-policy", &on_decide_policy);
  connect(view, "load-changed", &on_load_changed);

  GtkWidget* win = gtk_application_window_new(impl.gapp);
  gtk_window_set_title(GTK_WINDOW(win), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), c.width, c.height);
  // With just one minimum configured, the other is passed on as it stands, so a zero leaves that
  // direction free.
  if (c.min_width > 0 || c.min_height > 0) {
    GdkGeometry g{};
    g.min_width = c.min_width;
    g.min_height = c.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(win), c.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), c.decorations);
  if (c.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // Takes all three settings: a visual with an alpha channel, no background drawn by the theme,
  // and a clear background in the view. The visual has to be chosen before the window is first
  // shown.
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // The overlay keeps the window's own view as its main child and places child views over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  connect(overlay, "get-child-position", &place_child_view);
  gtk_container_add(GTK_CONTAINER(win), overlay);
  // The contents are shown even when the window stays hidden, so `App::show` later needs to show
  // only the window.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(overlay);
  connect(win, "delete-event", &on_delete);
  connect(win, "destroy", &on_destroy);
  connect(win, "focus-in-event", &on_focus);
  connect(win, "focus-out-event", &on_focus);
  // Recorded before the load starts, because `on_load_changed` ignores a view it can't find.
  impl.windows[c.label] = Window{c.label, win, overlay, view, is_bridge, false};
  webkit_web_view_load_uri(view, url->c_str());
  // A hidden window loads its page all the same and can be shown once it is ready.
  if (c.visible) gtk_widget_show(win);
  return {};
}

namespace {
// Turns an unknown label into the error text that the methods below return.
base::Result<Window*, std::string> window_for(App::Impl& impl, std::string_view label) {
  Window* w = impl.find(label);
  if (!w) return base::unexpected("There is no window labelled " + std::string(label) + ".");
  return w;
}
}  // namespace

base::Result<void, std::string> App::show(std::string_view label) const {
  impl_->require_main("App::show");
  auto w = window_for(*impl_, label);
  if (!w) return base::unexpected(w.error());
  gtk_widget_show((*w)->window);
  return {};
}

base::Result<void, std::string> App::unminimize(std::string_view label) const {
  impl_->require_main("App::unminimize");
  auto w = window_for(*impl_, label);
  if (!w) return base::unexpected(w.error());
  gtk_window_deiconify(GTK_WINDOW((*w)->window));
  return {};
}

base::Result<void, std::string> App::set_focus(std::string_view label) const {
  impl_->require_main("App::set_focus");
  auto w = window_for(*impl_, label);
  if (!w) return base::unexpected(w.error());
  gtk_window_present(GTK_WINDOW((*w)->window));
  // Presenting activates the window only; the view needs the focus as well for keys to reach the
  // page.
  gtk_widget_grab_focus(GTK_WIDGET((*w)->view));
  return {};
}

base::Result<void, std::string> App::destroy(std::string_view label) const {
  impl_->require_main("App::destroy");
  auto w = window_for(*impl_, label);
  if (!w) return base::unexpected(w.error());
  // GTK emits "destroy" from this call, so `on_destroy` erases the record and `w` must not be used
  // afterwards. "delete-event" isn't emitted, so neither `prevented` nor `intercept_close` can
  // stop it.
  gtk_widget_destroy((*w)->window);
  return {};
}

void App::set_close_intercepted(std::string_view label, bool intercepted) const {
  impl_->require_main("App::set_close_intercepted");
  // An unknown label is passed over silently, as there is no result to report it in.
  if (Window* w = impl_->find(label)) w->intercept_close = intercepted;
}
}  // namespace platform::framework
