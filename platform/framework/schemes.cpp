// The embedded-asset scheme and the command bridge: the ipc scheme, the script message handler and the answers.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/framework/bridge.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

namespace {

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
  deliver_body(ok, bridge::envelope(ok, value));
}

void Responder::resolve_written(std::string written) const {
  if (!state_ || state_->done.exchange(true)) return;
  deliver_body(true, bridge::envelope(true, std::move(written)));
}

void Responder::deliver_body(bool ok, std::string body) const {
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

}  // namespace

void serve_asset(WebKitURISchemeRequest* req, gpointer) {
  auto impl = current();
  // Child views show outside pages, which get nothing of the interface (its scheme is secure and CORS-enabled, so
  // a fetch from any https page would otherwise reach it).
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  if (!impl || (view && impl->find_child(view))) {
    finish_status(req, 403, "Forbidden", "", "text/plain", nullptr);
    return;
  }
  const AssetTable* table = impl->context.assets;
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

void serve_ipc(WebKitURISchemeRequest* req, gpointer) {
  auto impl = current();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  Window* w = impl && view ? impl->find(view) : nullptr;
  SoupMessageHeaders* in_headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = in_headers ? soup_message_headers_get_one(in_headers, "Origin") : nullptr;
  // Only the application's own views reach the commands, and there only documents of the embedded origin: the
  // Origin header names the calling frame (a sandboxed frame sends "null"), and a request without one is refused.
  bool allowed = w && w->bridge && bridge::on_app_origin(text_of(webkit_web_view_get_uri(view))) && origin &&
                 std::string_view(origin) == kAppOrigin;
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

namespace {

// A text member of the handler's message object; nothing when it is absent or not text.
std::optional<std::string> text_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = text_of(s);
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto impl = current();
  Responder responder = message_responder(reply, jsc_value_get_context(value));
  const char* label = static_cast<const char*>(data);
  Window* w = impl ? impl->find(std::string_view(label)) : nullptr;
  // The handler exists only in the bridge world of the top frame; the bridge script there names the origin of the
  // document that called, which must be the embedded one.
  std::optional<std::string> origin = text_member(value, "origin");
  if (!w || !w->bridge || origin != kAppOrigin || !bridge::on_app_origin(text_of(webkit_web_view_get_uri(w->view)))) {
    responder.reject(json::Value("This page can't call QuarnOS."));
    return TRUE;
  }
  std::optional<std::string> text = text_member(value, "message");
  // Through the JSON reader and its nesting limit: the arguments are copied and walked recursively from here on
  // (commands, events to pages and listeners), so no deeper document may get past this point.
  auto parsed = json::parse_value(text ? *text : std::string());
  if (!parsed) {
    responder.reject(json::Value("The command message can't be read: " + parsed.error().message + "."));
    return TRUE;
  }
  json::Value msg = std::move(*parsed);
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

}  // namespace platform::framework
