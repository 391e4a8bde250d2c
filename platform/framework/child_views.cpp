// Child web views over a window's own view: outside pages (previews) placed in the window's overlay. They share
// the web context but none of what the interface's views have: no bridge handler, no events, no embedded pages.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/diagnostics.hpp"
#include "platform/framework/bridge.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

// The pointer leads into children and is valid only until that entry is erased, which
// on_child_destroy does whenever the widget goes away.
ChildView* App::Impl::find_child(std::string_view label) {
  auto it = children.find(label);
  return it == children.end() ? nullptr : &it->second;
}

// WebKit and GTK callbacks know only the widget, so this overload searches the entries by view.
ChildView* App::Impl::find_child(WebKitWebView* view) {
  for (auto& [l, c] : children)
    if (c.view == view) return &c;
  return nullptr;
}

void WebView::reload_bypass_cache() const { webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(view_)); }

// Answers the overlay's question where a child goes. TRUE uses the stored rectangle; FALSE leaves
// the widget to GTK's default placement, as for overlay widgets that aren't child views.
gboolean place_child_view(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  auto impl = current();
  ChildView* c = impl && WEBKIT_IS_WEB_VIEW(widget) ? impl->find_child(WEBKIT_WEB_VIEW(widget)) : nullptr;
  if (!c) return FALSE;
  *allocation = c->place;
  return TRUE;
}

namespace {

// GTK places widgets at whole logical pixels; a size is at least one.
int whole(double v) {
  // NaN and infinities have no whole value; as a size, the 0 is then raised to 1 by rectangle.
  if (!std::isfinite(v)) return 0;
  // The clamp to 16777216 either way keeps the rounded result within an int.
  constexpr double limit = 1 << 24;
  return static_cast<int>(std::lround(std::clamp(v, -limit, limit)));
}

GdkRectangle rectangle(const ViewBounds& b) {
  // A width of 0.4 rounds to 0 and becomes 1, while positions may be zero or negative.
  return GdkRectangle{whole(b.x), whole(b.y), std::max(1, whole(b.width)), std::max(1, whole(b.height))};
}

bool is_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  return bridge::lower_ascii(uri.substr(0, scheme.size())) == scheme;
}

gboolean on_child_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only these two types carry a navigation action, which the cast below depends on; response
  // decisions keep WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
  // An outside page never reaches the interface's pages or the command channel.
  if (is_scheme(uri, "app") || is_scheme(uri, "ipc")) {
    // Ignoring cancels the navigation, and TRUE tells WebKit that the decision has been made. The
    // FALSE returns leave it to WebKit's default handling.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // no "create" handler: none opens
  auto impl = current();
  ChildView* c = impl ? impl->find_child(view) : nullptr;
  // A view without a callback may go to any address that passed the scheme test.
  if (!c || !c->allows_navigation) return FALSE;
  // Closing erases the ChildView that owns the function, so the call runs on a copy and c isn't
  // used after it.
  auto allows = c->allows_navigation;  // the callback may close the view
  if (!allows(impl->handle(), uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Removes the entry however the widget came to be destroyed, for instance along with its parent
// window, so that children holds no pointer to a dead view.
void on_child_destroy(GtkWidget* widget, gpointer) {
  auto impl = current();
  if (!impl) return;
  for (auto it = impl->children.begin(); it != impl->children.end(); ++it)
    if (GTK_WIDGET(it->second.view) == widget) {
      // The erase invalidates the iterator, so the loop must end here.
      impl->children.erase(it);
      return;
    }
}

#ifdef QUARN_PREVIEW_TEST_AUTHORITY
// Test builds: a page whose certificate the local stack's test authority (QUARN_PREVIEW_TEST_CA, a PEM file)
// issued is allowed for its host in child views, and loaded again. Release builds keep WebKit's refusal.
gboolean on_child_tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                             gpointer) {
  const char* ca_file = g_getenv("QUARN_PREVIEW_TEST_CA");
  // Unset and empty both leave the failure to WebKit.
  if (!ca_file || !*ca_file) return FALSE;
  GError* err = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file, &err);
  if (!ca) {
    base::diagnostics::warn("couldn't read the preview test authority", take_error(err, ""));
    return FALSE;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, nullptr, ca);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(ca);
  // Zero means the certificate verified against the authority. No identity was passed, so the host
  // name isn't part of this result.
  if (flags != 0) {
    base::diagnostics::warn("the preview's certificate isn't the test authority's",
                            "verification flags " + std::to_string(static_cast<unsigned>(flags)));
    return FALSE;
  }
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return FALSE;
  std::string host = text_of(g_uri_get_host(uri));
  g_uri_unref(uri);
  // Allowed for every name the certificate carries, not only the failing one: WebKit at times reports the first
  // certificate failure of a navigation to another site as a cancellation and shows its error page, so a host the
  // page links to must not need a failure of its own.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize n = 0;
      const auto* bytes = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &n));
      // The bytes carry a length but no terminator, so a string is made to supply one.
      if (bytes) webkit_web_context_allow_tls_certificate_for_host(context, certificate, std::string(bytes, n).c_str());
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
    for (guint i = 0; i < addresses->len; ++i) {
      gchar* text = g_inet_address_to_string(static_cast<GInetAddress*>(addresses->pdata[i]));
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, text);
      g_free(text);
    }
    g_ptr_array_unref(addresses);
  }
  // Loaded again once the failed load has ended: a load started inside its signal is cancelled with it.
  g_object_ref(view);
  // The reference taken above keeps the view alive until this runs, and the callback gives it back
  // after starting the load. The address is copied because the signal's own text may be gone by
  // then.
  on_main([view, uri = std::string(failing_uri)] {
    webkit_web_view_load_uri(view, uri.c_str());
    g_object_unref(view);
  });
  // Marks the failure as handled.
  return TRUE;
}
#endif

// Shared by the methods below, which pass its error text on unchanged.
base::Result<ChildView*, std::string> child_for(App::Impl& impl, std::string_view label) {
  ChildView* c = impl.find_child(label);
  if (!c) return base::unexpected("There is no view labelled " + std::string(label) + ".");
  return c;
}

}  // namespace

base::Result<void, std::string> App::create_child_view(const ChildViewConfig& c) const {
  Impl& impl = *impl_;
  impl.require_main("App::create_child_view");
  // All checks come before the first object is created, so a refusal leaves nothing to undo.
  if (!impl.started) return base::unexpected(std::string("The application isn't running yet."));
  if (c.label.empty()) return base::unexpected(std::string("A view needs a label."));
  // Windows and child views share one set of labels. A repeated label would also overwrite the
  // entry in children below and leave the earlier view without one.
  if (impl.find(std::string_view(c.label)) || impl.find_child(std::string_view(c.label)))
    return base::unexpected("A view labelled " + c.label + " already exists.");
  Window* parent = impl.find(std::string_view(c.parent));
  if (!parent || !parent->overlay) return base::unexpected("There is no window labelled " + c.parent + ".");
  // Refused here so that the caller gets an error text; on_child_policy stops later navigations to
  // these schemes without one.
  if (is_scheme(c.url, "app") || is_scheme(c.url, "ipc"))
    return base::unexpected(std::string("A child view shows only outside pages."));

  // A content manager of its own: no message handler exists in it, so no frame of the page can reach one.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Added before the view exists, so the scripts are in place for its first document. The null
  // lists put no limit on the addresses they run for.
  for (const std::string& script : c.scripts) {
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  // The context and content manager can be set only at construction. The new widget has a floating
  // reference, which the overlay takes over when the view is added.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web, "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the manager by now.
  g_object_unref(ucm);
  if (g_getenv("QUARN_WEB_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  connect(view, "decide-policy", &on_child_policy);
  connect(view, "load-changed", &on_load_changed);
  connect(view, "destroy", &on_child_destroy);
#ifdef QUARN_PREVIEW_TEST_AUTHORITY
  connect(view, "load-failed-with-tls-errors", &on_child_tls_errors);
#endif
  // Stored before the view joins the overlay and starts loading: place_child_view needs the
  // rectangle, and on_child_policy needs the callback.
  impl.children[c.label] = ChildView{c.label, c.parent, view, rectangle(c.bounds), c.allows_navigation};
  gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Loading is asynchronous, so success means that the view exists, not that the page arrived.
  webkit_web_view_load_uri(view, c.url.c_str());
  return {};
}

bool App::has_child_view(std::string_view label) const {
  impl_->require_main("App::has_child_view");
  return impl_->find_child(label) != nullptr;
}

base::Result<void, std::string> App::show_child_view(std::string_view label) const {
  impl_->require_main("App::show_child_view");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  gtk_widget_show(GTK_WIDGET((*c)->view));
  return {};
}

base::Result<void, std::string> App::hide_child_view(std::string_view label) const {
  impl_->require_main("App::hide_child_view");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  // Hiding keeps the page, the entry and its rectangle, so showing it again needs no reload.
  gtk_widget_hide(GTK_WIDGET((*c)->view));
  return {};
}

base::Result<void, std::string> App::close_child_view(std::string_view label) const {
  impl_->require_main("App::close_child_view");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  gtk_widget_destroy(GTK_WIDGET((*c)->view));  // the destroy signal drops the entry
  // Finds nothing when the signal handler has already removed the entry; it does the work when
  // that handler returned early because current() gave nothing. After the destroy, c must not be
  // used.
  impl_->children.erase(std::string(label));
  return {};
}

base::Result<void, std::string> App::set_child_view_bounds(std::string_view label, ViewBounds bounds) const {
  impl_->require_main("App::set_child_view_bounds");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  (*c)->place = rectangle(bounds);
  // Storing the rectangle moves nothing by itself; the queued resize makes the overlay ask
  // place_child_view again.
  gtk_widget_queue_resize(GTK_WIDGET((*c)->view));
  return {};
}

base::Result<void, std::string> App::navigate_child_view(std::string_view label, const std::string& url) const {
  impl_->require_main("App::navigate_child_view");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  // The same rule as at creation, reported as an error instead of a navigation that is silently
  // ignored.
  if (is_scheme(url, "app") || is_scheme(url, "ipc"))
    return base::unexpected(std::string("A child view shows only outside pages."));
  webkit_web_view_load_uri((*c)->view, url.c_str());
  return {};
}

base::Result<void, std::string> App::evaluate_in_child_view(std::string_view label, const std::string& script) const {
  impl_->require_main("App::evaluate_in_child_view");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  // No callback is given, so the script's result and its exceptions are not reported; success
  // means only that it was handed to WebKit. The null world name runs it in the page's own world.
  webkit_web_view_evaluate_javascript((*c)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

base::Result<std::string, std::string> App::child_view_url(std::string_view label) const {
  impl_->require_main("App::child_view_url");
  auto c = child_for(*impl_, label);
  if (!c) return base::unexpected(c.error());
  // Null until a first load has begun. The text belongs to the view, so it is copied before
  // returning.
  const char* uri = webkit_web_view_get_uri((*c)->view);
  if (!uri) return base::unexpected("The view " + std::string(label) + " shows no page yet.");
  return std::string(uri);
}

base::Result<void, std::string> App::with_web_view(std::string label, std::function<void(const WebView&)> fn) const {
  // The queued callback holds the application weakly, so it doesn't prolong its life.
  std::weak_ptr<Impl> weak = impl_;
  on_main([weak, label = std::move(label), fn = std::move(fn)] {
    auto impl = weak.lock();
    // Looked up when the callback runs, not when it is queued, because the view may be closed in
    // between. In that case fn is skipped, and the caller has already been given success.
    ChildView* c = impl ? impl->find_child(std::string_view(label)) : nullptr;
    if (c) fn(WebView(c->view));
  });
  return {};
}

}  // namespace platform::framework
