// The application object, windows, the asset and ipc schemes, the command bridge and events on GTK + WebKitGTK.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/framework/bridge.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

namespace {

// The one application of the process: the schemes and signal callbacks find it here.
std::weak_ptr<App::Impl> g_impl;
std::thread::id g_main_thread;

std::shared_ptr<App::Impl> current() { return g_impl.lock(); }

template <class F>
void connect(gpointer instance, const char* signal, F* fn, gpointer data = nullptr) {
  g_signal_connect(instance, signal, reinterpret_cast<GCallback>(fn), data);
}

std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

// The body is handed over, not copied: an asset can be megabytes.
void finish_status(WebKitURISchemeRequest* req, unsigned status, std::string_view reason, std::string body,
                   const char* type, SoupMessageHeaders* headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(owned->size()));
  std::string r(reason);
  webkit_uri_scheme_response_set_status(resp, status, r.c_str());
  webkit_uri_scheme_response_set_content_type(resp, type);
  if (headers) webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
  g_bytes_unref(bytes);
}

SoupMessageHeaders* cors_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string origin(kAppOrigin);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(h, "Vary", "Origin");
  return h;
}

}  // namespace

// ------------------------------------------------------------------------------------------------ main thread

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void on_main(std::function<void()> fn) {
  auto* p = new std::function<void()>(std::move(fn));
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

void App::Impl::require_main(const char* what) const {
  if (!is_main_thread()) base::fatal(std::string(what) + " called off the main thread");
}

Window* App::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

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

// ------------------------------------------------------------------------------------------------ answers

struct Responder::State {
  std::atomic<bool> done{false};
  std::function<void(bool, const std::string&)> deliver;  // main thread, called once
  ~State() {
    if (done.load() || !deliver) return;
    auto d = std::move(deliver);
    std::string body = bridge::envelope(false, json::Value("The command ended without an answer."));
    on_main([d = std::move(d), body] { d(false, body); });
  }
};

Responder Responder::make(std::function<void(bool, const std::string&)> deliver) {
  auto st = std::make_shared<State>();
  st->deliver = std::move(deliver);
  return Responder(st);
}

void Responder::finish(bool ok, json::Value value) const {
  if (!state_ || state_->done.exchange(true)) return;
  std::string body = bridge::envelope(ok, value);
  auto deliver = std::move(state_->deliver);
  if (!deliver) return;
  if (is_main_thread())
    deliver(ok, body);
  else
    on_main([deliver = std::move(deliver), ok, body = std::move(body)] { deliver(ok, body); });
}

namespace {

Responder message_responder(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto st = std::make_shared<Responder::State>();
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  st->deliver = [reply, ctx](bool, const std::string& body) {
    JSCValue* v = jsc_value_new_string(ctx, body.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  };
  return Responder(st);
}

Responder scheme_responder(WebKitURISchemeRequest* req) {
  auto st = std::make_shared<Responder::State>();
  g_object_ref(req);
  st->deliver = [req](bool, const std::string& body) {
    finish_status(req, 200, "OK", body, "application/json", cors_headers());
    g_object_unref(req);
  };
  return Responder(st);
}

}  // namespace

void App::Impl::handle_request(Request&& request) {
  require_main("the command bridge");
  App app = handle();
  auto fw = commands.find(request.command);
  if (fw != commands.end()) {
    if (!context.capability.allows(request.window_label, request.command)) {
      request.responder.reject(
          json::Value("The window " + request.window_label + " isn't allowed to call " + request.command + "."));
      return;
    }
    fw->second(app, request);
    return;
  }
  if (invoke && invoke(app, request)) return;
  request.responder.reject(json::Value("Command " + request.command + " not found"));
}

// ------------------------------------------------------------------------------------------------ schemes

namespace {

void serve_asset(WebKitURISchemeRequest* req, gpointer) {
  auto impl = current();
  const AssetTable* table = impl ? impl->context.assets : nullptr;
  std::string path = text_of(webkit_uri_scheme_request_get_path(req));
  const Asset* asset = table ? table->find(path) : nullptr;
  if (!asset) {
    finish_status(req, 404, "Not Found", "Not found", "text/plain", nullptr);
    return;
  }
  auto bytes = decompress(*asset);
  if (!bytes) {
    base::diagnostics::warn(bytes.error());
    finish_status(req, 500, "Internal Server Error", "", "text/plain", nullptr);
    return;
  }
  SoupMessageHeaders* h = nullptr;
  if (asset->content_type == "text/html") {
    h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string policy = bridge::page_policy(impl->context.csp, table->script_hashes(*asset));
    soup_message_headers_append(h, "Content-Security-Policy", policy.c_str());
  }
  std::string type(asset->content_type);
  finish_status(req, 200, "OK", std::move(*bytes), type.c_str(), h);
}

// A raw-body call being read: the body arrives in chunks on the main loop without blocking it.
struct BodyRead {
  Request request;
  GInputStream* stream = nullptr;
  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

void read_more(BodyRead* r);

void on_chunk(GObject* source, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<BodyRead*>(data);
  GError* err = nullptr;
  GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &err);
  if (!b) {
    r->request.responder.reject(json::Value("Couldn't read the request body: " + take_error(err, "")));
    delete r;
    return;
  }
  gsize n = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
  if (n == 0) {
    g_bytes_unref(b);
    auto impl = current();
    if (impl) impl->handle_request(std::move(r->request));
    delete r;
    return;
  }
  std::get<std::string>(r->request.payload).append(p, n);
  g_bytes_unref(b);
  read_more(r);
}

void read_more(BodyRead* r) {
  g_input_stream_read_bytes_async(r->stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr, on_chunk, r);
}

void serve_ipc(WebKitURISchemeRequest* req, gpointer) {
  auto impl = current();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  Window* w = impl && view ? impl->find(view) : nullptr;
  SoupMessageHeaders* in_headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = in_headers ? soup_message_headers_get_one(in_headers, "Origin") : nullptr;
  // Only the application's own views, showing a page of the embedded origin, reach the commands.
  bool allowed = w && w->bridge && bridge::on_app_origin(text_of(webkit_web_view_get_uri(view))) &&
                 (!origin || std::string_view(origin) == kAppOrigin);
  if (!allowed) {
    finish_status(req, 403, "Forbidden", "", "text/plain", nullptr);
    return;
  }
  std::string method = text_of(webkit_uri_scheme_request_get_http_method(req));
  if (method == "OPTIONS") {  // CORS preflight of a call with metadata headers
    SoupMessageHeaders* h = cors_headers();
    soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
    const char* asked = soup_message_headers_get_one(in_headers, "Access-Control-Request-Headers");
    if (asked) soup_message_headers_append(h, "Access-Control-Allow-Headers", asked);
    soup_message_headers_append(h, "Access-Control-Max-Age", "600");
    finish_status(req, 204, "No Content", "", "text/plain", h);
    return;
  }
  auto command = bridge::ipc_command(text_of(webkit_uri_scheme_request_get_path(req)));
  if (method != "POST" || !command) {
    finish_status(req, 400, "Bad Request", "", "text/plain", cors_headers());
    return;
  }
  auto* r = new BodyRead{Request{*command, std::string(), {}, w->label, scheme_responder(req)}};
  if (in_headers) {
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, in_headers);
    while (soup_message_headers_iter_next(&it, &name, &value))
      r->request.headers[bridge::lower_ascii(name)] = text_of(value);
  }
  r->stream = webkit_uri_scheme_request_get_http_body(req);
  if (!r->stream) {
    impl->handle_request(std::move(r->request));
    delete r;
    return;
  }
  read_more(r);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto impl = current();
  Responder responder = message_responder(reply, jsc_value_get_context(value));
  const char* label = static_cast<const char*>(data);
  Window* w = impl ? impl->find(std::string_view(label)) : nullptr;
  if (!w || !w->bridge || !bridge::on_app_origin(text_of(webkit_web_view_get_uri(w->view)))) {
    responder.reject(json::Value("This page can't call QuarnOS."));
    return TRUE;
  }
  char* s = jsc_value_to_string(value);
  json::Value msg = json::Value::parse(s ? s : "", nullptr, false);
  g_free(s);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder.reject(json::Value("The command message can't be read."));
    return TRUE;
  }
  Request request{msg["cmd"].get<std::string>(),
                  msg.contains("args") ? msg["args"] : json::Value(),
                  {},
                  w->label,
                  std::move(responder)};
  impl->handle_request(std::move(request));
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(std::string_view("main")) : nullptr;
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto impl = current();
  if (!impl) return;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect(session, "create-web-view", &on_automation_create_view);
}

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

void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  auto impl = current();
  if (!impl || !impl->page_load) return;
  Window* w = impl->find(view);
  if (!w) return;
  if (e == WEBKIT_LOAD_STARTED) impl->page_load(impl->handle(), w->label, PageLoad::Started);
  if (e == WEBKIT_LOAD_FINISHED) impl->page_load(impl->handle(), w->label, PageLoad::Finished);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  if (!w || impl->exiting) return FALSE;
  const std::string label = w->label;
  RunEvent e{RunEventKind::CloseRequested, label, std::nullopt};
  if (impl->run_event) impl->run_event(impl->handle(), e);
  if (e.prevented) return TRUE;
  w = impl->find(std::string_view(label));  // the handler may have closed or made windows
  if (w && w->intercept_close) {
    (void)impl->handle().emit_to(label, kCloseRequestedEvent, json::Value());
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  if (!w) return;
  const std::string label = w->label;
  impl->windows.erase(label);
  if (impl->exiting) return;
  RunEvent e{RunEventKind::WindowDestroyed, label, std::nullopt};
  if (impl->run_event) impl->run_event(impl->handle(), e);
  if (impl->windows.empty()) impl->exit_requested(std::nullopt);
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(widget) : nullptr;
  if (w) (void)impl->handle().emit_to(w->label, kFocusChangedEvent, json::Value(event->in != 0));
  return FALSE;
}

}  // namespace

// ------------------------------------------------------------------------------------------------ events

void App::Impl::queue_event(std::optional<std::string> target, std::string_view name, const json::Value& payload,
                            bool local) {
  // The payload is copied for in-process listeners only when one listens to this event: most events go to pages
  // alone, and a deep copy of each payload would be wasted work.
  if (local) {
    std::lock_guard lock(listener_mutex);
    local = std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l.second.first == name; });
  }
  Queued q{std::move(target), std::string(name), json::dump(payload), local ? payload : json::Value(), local};
  bool schedule = false;
  {
    std::lock_guard lock(event_mutex);
    events.push_back(std::move(q));
    if (!flush_scheduled) flush_scheduled = schedule = true;
  }
  if (schedule) {
    std::weak_ptr<Impl> weak = self;
    on_main([weak] {
      if (auto impl = weak.lock()) impl->flush_events();
    });
  }
}

void App::Impl::flush_events() {
  std::vector<Queued> batch;
  {
    std::lock_guard lock(event_mutex);
    batch.swap(events);
    flush_scheduled = false;
  }
  // One script per page for the whole batch: thousands of small events cost one evaluation.
  std::map<std::string, std::string> scripts;
  std::string name_text;
  for (const Queued& q : batch) {
    name_text = json::dump(json::Value(q.name));  // once per event, not once per window
    for (auto& [label, w] : windows) {
      if (!w.bridge || (q.target && *q.target != label)) continue;
      std::string& s = scripts[label];
      s += s.empty() ? "[[" : ",[";
      s += name_text;
      s += ",";
      s += q.text;
      s += "]";
    }
  }
  for (auto& [label, s] : scripts) {
    Window* w = find(std::string_view(label));
    if (!w) continue;
    s += "]";
    std::string js = bridge::deliver_script(s);
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  for (const Queued& q : batch) {
    if (!q.local || q.target) continue;
    std::vector<std::function<void(const json::Value&)>> fns;
    {
      std::lock_guard lock(listener_mutex);
      for (auto& [id, entry] : listeners)
        if (entry.first == q.name) fns.push_back(entry.second);
    }
    for (auto& fn : fns) fn(q.value);
  }
}

base::Result<void, std::string> App::emit(std::string_view event, const json::Value& payload) const {
  impl_->queue_event(std::nullopt, event, payload, true);
  return {};
}

base::Result<void, std::string> App::emit_to(std::string_view label, std::string_view event,
                                             const json::Value& payload) const {
  impl_->queue_event(std::string(label), event, payload, false);
  return {};
}

ListenerId App::listen(std::string event, std::function<void(const json::Value&)> listener) const {
  std::lock_guard lock(impl_->listener_mutex);
  ListenerId id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(impl_->listener_mutex);
  impl_->listeners.erase(id);
}

// ------------------------------------------------------------------------------------------------ exit

void App::Impl::exit_requested(std::optional<int> code) {
  require_main("an exit request");
  if (exiting) return;
  RunEvent e{RunEventKind::ExitRequested, {}, code};
  if (run_event) run_event(handle(), e);
  if (e.prevented) return;
  exiting = true;
  exit_code = code.value_or(0);
  g_application_quit(G_APPLICATION(gapp));
}

void App::request_exit(std::optional<int> code) const {
  std::weak_ptr<Impl> weak = impl_;
  on_main([weak, code] {
    if (auto impl = weak.lock()) impl->exit_requested(code);
  });
}

void App::request_restart() const { request_exit(kRestartCode); }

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

base::Result<void, std::string> App::create_window(const WindowConfig& c) const {
  Impl& impl = *impl_;
  impl.require_main("App::create_window");
  if (!impl.started) return base::unexpected(std::string("The application isn't running yet."));
  if (c.label.empty()) return base::unexpected(std::string("A window needs a label."));
  if (impl.find(std::string_view(c.label)))
    return base::unexpected("A window labelled " + c.label + " already exists.");
  bool is_bridge = impl.context.capability.allows_window(c.label);
  auto url = bridge::window_url(c.url.empty() ? "index.html" : c.url);
  if (!url || (is_bridge && !bridge::on_app_origin(*url)))
    return base::unexpected("The window " + c.label + " can only show pages of the app.");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  char* label_copy = g_strdup(c.label.c_str());
  if (is_bridge) {
    std::string js = bridge::page_script(c.label);
    WebKitUserScript* us = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "__quarn_ipc", nullptr);
    g_signal_connect_data(
        ucm, "script-message-with-reply-received", G_CALLBACK(on_script_message), label_copy,
        [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
  } else {
    g_free(label_copy);
  }
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web, "user-content-manager", ucm,
                                   "is-controlled-by-automation", impl.automation && c.label == "main", nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (g_getenv("QUARN_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (is_bridge) connect(view, "decide-policy", &on_decide_policy);
  connect(view, "load-changed", &on_load_changed);

  GtkWidget* win = gtk_application_window_new(impl.gapp);
  gtk_window_set_title(GTK_WINDOW(win), c.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), c.width, c.height);
  if (c.min_width > 0 || c.min_height > 0) {
    GdkGeometry g{};
    g.min_width = c.min_width;
    g.min_height = c.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(win), c.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), c.decorations);
  if (c.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  connect(win, "delete-event", &on_delete);
  connect(win, "destroy", &on_destroy);
  connect(win, "focus-in-event", &on_focus);
  connect(win, "focus-out-event", &on_focus);
  impl.windows[c.label] = Window{c.label, win, view, is_bridge, false};
  webkit_web_view_load_uri(view, url->c_str());
  if (c.visible) gtk_widget_show(win);
  return {};
}

namespace {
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
  gtk_widget_grab_focus(GTK_WIDGET((*w)->view));
  return {};
}

base::Result<void, std::string> App::destroy(std::string_view label) const {
  impl_->require_main("App::destroy");
  auto w = window_for(*impl_, label);
  if (!w) return base::unexpected(w.error());
  gtk_widget_destroy((*w)->window);
  return {};
}

void App::set_close_intercepted(std::string_view label, bool intercepted) const {
  impl_->require_main("App::set_close_intercepted");
  if (Window* w = impl_->find(label)) w->intercept_close = intercepted;
}

// ------------------------------------------------------------------------------------------------ menu

namespace {

void on_action(GSimpleAction* action, GVariant*, gpointer) {
  auto impl = current();
  if (!impl) return;
  auto it = impl->menu_actions.find(text_of(g_action_get_name(G_ACTION(action))));
  if (it == impl->menu_actions.end()) return;
  const std::string id = it->second;
  if (id == kMenuQuit) {
    impl->exit_requested(std::nullopt);
  } else if (id == kMenuCloseWindow) {
    if (GtkWindow* active = gtk_application_get_active_window(impl->gapp)) gtk_window_close(active);
  } else if (impl->menu_event) {
    impl->menu_event(impl->handle(), id);
  }
}

void add_items(App::Impl& impl, GMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (!item.items.empty()) {
      GMenu* sub = g_menu_new();
      add_items(impl, sub, item.items);
      g_menu_append_submenu(menu, item.text.c_str(), G_MENU_MODEL(sub));
      g_object_unref(sub);
      continue;
    }
    std::string name =
        g_action_name_is_valid(item.id.c_str()) ? item.id : "item-" + std::to_string(impl.menu_actions.size());
    impl.menu_actions[name] = item.id;
    if (!g_action_map_lookup_action(G_ACTION_MAP(impl.gapp), name.c_str())) {
      GSimpleAction* a = g_simple_action_new(name.c_str(), nullptr);
      connect(a, "activate", &on_action);
      g_action_map_add_action(G_ACTION_MAP(impl.gapp), G_ACTION(a));
      g_object_unref(a);
    }
    std::string detailed = "app." + name;
    g_menu_append(menu, item.text.c_str(), detailed.c_str());
    if (!item.accelerator.empty()) {
      const char* accels[] = {item.accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(impl.gapp, detailed.c_str(), accels);
    }
  }
}

}  // namespace

base::Result<void, std::string> App::set_menu(const Menu& menu) const {
  impl_->require_main("App::set_menu");
  if (!impl_->gapp) return base::unexpected(std::string("The application has no menu bar yet."));
  GMenu* bar = g_menu_new();
  add_items(*impl_, bar, menu.items);
  gtk_application_set_menubar(impl_->gapp, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}

// ------------------------------------------------------------------------------------------------ application

void App::on_invoke(InvokeHandler h) const { impl_->invoke = std::move(h); }
void App::on_setup(std::function<base::Result<void, std::string>(const App&)> h) const { impl_->setup = std::move(h); }
void App::on_page_load(std::function<void(const App&, const std::string&, PageLoad)> h) const {
  impl_->page_load = std::move(h);
}
void App::on_run_event(std::function<void(const App&, RunEvent&)> cb) const { impl_->run_event = std::move(cb); }
void App::on_menu_event(std::function<void(const App&, const std::string&)> h) const {
  impl_->menu_event = std::move(h);
}
void App::on_second_instance(
    std::function<void(const App&, const std::vector<std::string>&, const std::string&)> cb) const {
  impl_->second_instance = std::move(cb);
}

const Context& App::context() const { return impl_->context; }
std::vector<std::string> App::launch_arguments() const { return impl_->launch_args; }

std::filesystem::path App::config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / impl_->context.identifier;
}
std::filesystem::path App::data_dir() const {
  return std::filesystem::path(g_get_user_data_dir()) / impl_->context.identifier;
}

void install_framework_commands(App::Impl& impl);  // commands.cpp

base::Result<App, std::string> App::build(Context context) {
  if (!g_application_id_is_valid(context.identifier.c_str()))
    return base::unexpected("the application identifier " + context.identifier + " isn't a valid bus name");
  if (!context.assets) return base::unexpected(std::string("the application context has no embedded assets"));
  if (current()) return base::unexpected(std::string("the application is already built"));
  auto impl = std::make_shared<Impl>();
  impl->context = std::move(context);
  impl->self = impl;
  g_impl = impl;
  g_main_thread = std::this_thread::get_id();
  install_framework_commands(*impl);
  return App(impl);
}

void App::Impl::start(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  for (int i = 0; i < argc; ++i) launch_args.emplace_back(argv[i]);
  g_strfreev(argv);
  g_application_hold(G_APPLICATION(gapp));  // the framework decides when to exit

  std::string data = (std::filesystem::path(g_get_user_data_dir()) / context.identifier).string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / context.identifier).string();
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  web = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(web, "app", serve_asset, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web, "ipc", serve_ipc, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  // Launched by WebKitWebDriver (it sets the inspector address for the session it drives): allow automation and
  // hand the driver window "main".
  if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    automation = true;
    webkit_web_context_set_automation_allowed(web, TRUE);
    connect(web, "automation-started", &on_automation_started);
  }
  started = true;
  App app = handle();
  for (const WindowConfig& w : context.windows) {
    auto made = app.create_window(w);
    if (!made) base::fatal("Failed to setup app: " + made.error());
  }
  if (setup) {
    auto done = setup(app);
    if (!done) base::fatal("Failed to setup app: " + done.error());
  }
}

int App::run(int argc, char** argv) const {
  Impl& impl = *impl_;
  impl.require_main("App::run");
  impl.gapp = gtk_application_new(impl.context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  connect(
      impl.gapp, "command-line", +[](GApplication*, GApplicationCommandLine* cl, gpointer) -> int {
        auto impl = current();
        if (!impl) return 1;
        if (!g_application_command_line_get_is_remote(cl)) {
          if (!impl->started) impl->start(cl);
          return 0;
        }
        // A second launch: its arguments arrive over the session bus; it then exits with 0.
        int n = 0;
        gchar** av = g_application_command_line_get_arguments(cl, &n);
        std::vector<std::string> args(av, av + n);
        g_strfreev(av);
        std::string cwd = text_of(g_application_command_line_get_cwd(cl));
        if (impl->second_instance) impl->second_instance(impl->handle(), args, cwd);
        return 0;
      });
  int rc = g_application_run(G_APPLICATION(impl.gapp), argc, argv);
  if (!impl.started) return rc;  // handed to the running instance, or refused by GApplication
  RunEvent exit_event{RunEventKind::Exit, {}, impl.exit_code};
  if (impl.run_event) impl.run_event(*this, exit_event);
  int code = impl.exit_code;
  if (code == kRestartCode) {
    g_object_unref(impl.gapp);  // gives up the bus name before the new process asks for it
    impl.gapp = nullptr;
    std::vector<char*> args;
    std::string self = "/proc/self/exe";
    args.push_back(self.data());
    for (std::size_t i = 1; i < impl.launch_args.size(); ++i) args.push_back(impl.launch_args[i].data());
    args.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
      base::diagnostics::warn("couldn't start QuarnOS again", take_error(err, ""));
    }
    code = 0;
  }
  return code;
}

}  // namespace platform::framework
