// The framework's own commands that the interface calls: windows, events and the app's version. Each window
// command acts on the window named by "label", or on the calling window when there is none.
#include <gio/gio.h>

#include "platform/framework/impl.hpp"

namespace platform::framework {

namespace {

// The pointer aims into the request's own payload, so it is good only while that payload stays
// unchanged. A raw-body payload, a non-object, a missing key and a JSON null all come back as
// nullptr, so callers treat them alike as "not given".
const json::Value* arg(const Request& r, const char* key) {
  const auto* args = std::get_if<json::Value>(&r.payload);
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() || it->is_null() ? nullptr : &*it;
}

// A text argument: nothing when absent; a failure when present but not text.
base::Result<std::optional<std::string>, std::string> text_arg(const Request& r, const char* key) {
  const json::Value* v = arg(r, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return base::unexpected(std::string("the argument ") + key + " must be text");
  return std::optional<std::string>(v->get<std::string>());
}

// Two layers are unwrapped: the result (was it text?) and the optional (was it given?). Only when
// both hold does the argument win over the calling window's label.
std::string target_label(const Request& r) {
  auto label = text_arg(r, "label");
  return label && *label ? **label : r.window_label;
}

void answer(Request& r, const base::Result<void, std::string>& done) {
  if (done)
    r.responder.resolve(json::Value());
  else
    r.responder.reject(json::Value(done.error()));
}

// Unlike text_arg, a value of the wrong kind is no failure here: 800.5 or "800" gives the
// fallback, just as an absent key does.
int int_arg(const Request& r, const char* key, int fallback) {
  const json::Value* v = arg(r, key);
  return v && v->is_number_integer() ? v->get<int>() : fallback;
}

bool bool_arg(const Request& r, const char* key, bool fallback) {
  const json::Value* v = arg(r, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

void create(const App& app, Request& r) {
  auto label = text_arg(r, "label");
  auto url = text_arg(r, "url");
  auto title = text_arg(r, "title");
  // The label must be present, so both its result and its optional are tested. For url and title
  // only the result is tested, because an absent one gets a default below.
  if (!label || !*label || !url || !title) {
    r.responder.reject(json::Value("A new window needs a label, and its url and title must be text."));
    return;
  }
  WindowConfig c;
  c.label = **label;
  c.url = url->value_or("index.html");
  c.title = title->value_or(app.context().product_name);
  c.width = int_arg(r, "width", 800);
  c.height = int_arg(r, "height", 600);
  c.min_width = int_arg(r, "minWidth", 0);
  c.min_height = int_arg(r, "minHeight", 0);
  c.center = bool_arg(r, "center", false);
  c.decorations = bool_arg(r, "decorations", true);
  c.resizable = bool_arg(r, "resizable", true);
  c.visible = bool_arg(r, "visible", false);  // windows of the interface show themselves once drawn
  answer(r, app.create_window(c));
}

// An absent or null count is read as 0, which clears the badge.
void set_badge_count(const App& app, Request& r) {
  const json::Value* v = arg(r, "count");
  if (v && !v->is_number_unsigned() && !v->is_number_integer()) {
    r.responder.reject(json::Value("The badge count must be a number."));
    return;
  }
  std::int64_t count = v ? v->get<std::int64_t>() : 0;
  // The launcher-entry signal that Linux docks and task bars read.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.impl().gapp));
  if (!bus) {
    r.responder.reject(json::Value("The session bus isn't available."));
    return;
  }
  // The builder lives on the stack and is handed over by address: g_variant_new consumes it for
  // the "a{sv}" part, so it needs no clearing afterwards.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  // A count of 3 is sent as visible; 0 or a negative count is still sent, but marked as not
  // visible.
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  std::string uri = "application://" + app.context().identifier + ".desktop";
  GError* err = nullptr;
  // The null destination broadcasts the signal to whoever listens on the bus. The call also takes
  // over the floating tuple, so nothing is released here.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/quarn",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &props), &err);
  if (err) {
    r.responder.reject(json::Value("Couldn't set the badge: " + take_error(err, "")));
    return;
  }
  r.responder.resolve(json::Value());
}

void set_theme(const App&, Request& r) {
  auto theme = text_arg(r, "theme");
  // Three cases meet here: a failed result is a value that isn't text, an empty optional is an
  // absent or null theme, and anything else must be one of the two words.
  if (!theme || (*theme && **theme != "light" && **theme != "dark")) {
    r.responder.reject(json::Value("The theme must be \"light\", \"dark\" or null."));
    return;
  }
  // The setting belongs to the whole GTK process, not to the calling window. The test of *theme
  // comes first because an empty optional must not be dereferenced; a null theme therefore writes
  // false, as "light" does.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *theme && **theme == "dark", nullptr);
  r.responder.resolve(json::Value());
}

// Serves both event.emit and event.emit_to; with to_one set, a target label is required as well.
// An absent payload is delivered as JSON null.
void emit(const App& app, Request& r, bool to_one) {
  auto event = text_arg(r, "event");
  auto label = text_arg(r, "label");
  if (!event || !*event || (*event)->empty() || (to_one && (!label || !*label))) {
    r.responder.reject(
        json::Value(to_one ? "An event needs a name and a target window label." : "An event needs a name."));
    return;
  }
  const json::Value* payload = arg(r, "payload");
  json::Value p = payload ? *payload : json::Value();
  // Events between windows reach pages only, never the core's own listeners.
  if (to_one)
    answer(r, app.relay_to(**label, **event, p));
  else {
    // A broadcast becomes one targeted entry per window with a bridge, the sender's own included.
    // Going through App::emit instead would queue a single untargeted entry, which the core's
    // listeners could receive too.
    for (auto& [l, w] : app.impl().windows)
      if (w.bridge) (void)app.relay_to(l, **event, p);
    r.responder.resolve(json::Value());
  }
}

// The registration is always for the calling window; a "label" argument plays no part.
void listen(const App& app, Request& r, bool on) {
  auto event = text_arg(r, "event");
  if (!event || !*event) {
    r.responder.reject(json::Value("Listening needs an event name."));
    return;
  }
  // Listening to this event also switches the interception of the close button on, and unlistening
  // switches it off. It happens before listener_mutex is taken, so that call never runs under the
  // lock.
  if (**event == kCloseRequestedEvent.name) app.set_close_intercepted(r.window_label, on);
  {
    App::Impl& impl = app.impl();
    std::lock_guard lock(impl.listener_mutex);
    // Listening may create the window's entry, while unlistening only looks it up, so that
    // removing an unknown name leaves no empty entry behind.
    if (on)
      impl.page_listeners[r.window_label].insert(**event);
    else if (auto it = impl.page_listeners.find(r.window_label); it != impl.page_listeners.end())
      it->second.erase(**event);
  }
  r.responder.resolve(json::Value());
}

}  // namespace

// Fills the table of handlers by command name. Each handler here must answer its request once on
// every path, failures included, since the page's promise waits for it.
void install_framework_commands(App::Impl& impl) {
  auto& c = impl.commands;
  c["window.show"] = [](const App& app, Request& r) { answer(r, app.show(target_label(r))); };
  // The window is shown before it is focused. If showing fails, focus is not tried and that
  // failure is the answer.
  c["window.set_focus"] = [](const App& app, Request& r) {
    std::string label = target_label(r);
    auto shown = app.show(label);
    answer(r, shown ? app.set_focus(label) : shown);
  };
  c["window.destroy"] = [](const App& app, Request& r) { answer(r, app.destroy(target_label(r))); };
  c["window.create"] = create;
  c["webview.create_webview_window"] = create;
  c["window.get_all_windows"] = [](const App& app, Request& r) {
    json::Value labels = json::Value::array();
    for (const std::string& l : app.window_labels()) labels.push_back(l);
    r.responder.resolve(labels);
  };
  c["window.set_badge_count"] = set_badge_count;
  c["window.set_theme"] = set_theme;
  // Window effects (vibrancy, glass) have no counterpart on this platform: accepted and left alone.
  c["window.set_effects"] = [](const App&, Request& r) { r.responder.resolve(json::Value()); };
  c["event.emit"] = [](const App& app, Request& r) { emit(app, r, false); };
  c["event.emit_to"] = [](const App& app, Request& r) { emit(app, r, true); };
  c["event.listen"] = [](const App& app, Request& r) { listen(app, r, true); };
  c["event.unlisten"] = [](const App& app, Request& r) { listen(app, r, false); };
  c["app.version"] = [](const App& app, Request& r) { r.responder.resolve(json::Value(app.context().version)); };
}

// Assigning through the index means that a name already in the table gets the new handler in place
// of the old one.
void add_framework_command(const App& app, std::string name, CommandFn fn) {
  app.impl().commands[std::move(name)] = std::move(fn);
}

}  // namespace platform::framework
