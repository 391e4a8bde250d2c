/*
 * Builds the texts that pass between a page and the native side, and parses the addresses and
 * paths that come back. The two script templates get their names and origins filled in and are
 * injected separately; calls travel from page script to bridge script to handler, and each answer
 * returns in an envelope that the page unwraps. Events take another route: deliver_entry writes
 * each one once, and deliver_scripts joins the entries into scripts that call the page's
 * __deliver. The functions keep no state between calls.
 */
#include "platform/framework/bridge.hpp"

#include <cctype>

#include "platform/base/encoding.hpp"
#include "platform/base/memory.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/write.hpp"

namespace platform::framework::bridge {

namespace {

// The page's own world holds `window.__core`, but not the message handler: that lives in the bridge's script world,
// which only the top frame's bridge script enters. A call crosses between the two worlds as a DOM event on the top
// document with the text "<id>\n<message>"; its answer comes back the same way. Frames of another origin can neither
// reach the handler nor that document.
constexpr std::string_view kPageScript = R"JS((() => {
  const label = __LABEL__;
  const listeners = new Map();
  const pending = new Map();
  let next = 0;
  const doc = document;
  const send = doc.dispatchEvent.bind(doc);
  const unwrap = (text) => {
    const e = JSON.parse(text);
    if (e.ok) return e.v;
    throw e.v;
  };
  doc.addEventListener(__ANSWER__, (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const at = text.indexOf('\n');
    const id = text.slice(0, at);
    const entry = pending.get(id);
    if (at < 0 || !entry) return;
    pending.delete(id);
    try { entry.resolve(unwrap(text.slice(at + 1))); } catch (err) { entry.reject(err); }
  });
  const post = (cmd, args) => {
    const message = JSON.stringify({ cmd, args: args === undefined ? null : args });
    const id = String(++next);
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      send(new CustomEvent(__CALL__, { detail: id + '\n' + message }));
    });
  };
  const core = {
    label,
    invoke(cmd, args, options) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        return fetch(__IPC__ + '/' + encodeURIComponent(cmd), {
          method: 'POST', body: args, headers: (options && options.headers) || {},
        }).then((r) => r.text()).then(unwrap);
      }
      return post(cmd, args);
    },
    listen(event, fn) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      const entry = { fn };
      set.add(entry);
      const first = set.size === 1;
      const registered = first ? post('event.listen', { event }) : Promise.resolve(null);
      return registered.then(() => () => {
        if (set.delete(entry) && set.size === 0) {
          listeners.delete(event);
          return post('event.unlisten', { event }).catch(() => null);
        }
        return null;
      });
    },
    __deliver(batch) {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const { fn } of [...set]) {
          try { fn({ event, payload }); } catch (e) { console.error(e); }
        }
      }
    },
  };
  Object.defineProperty(window, '__core', { value: Object.freeze(core), writable: false, configurable: false });
})();
)JS";

// Runs in the bridge's script world of the top frame: the only place the message handler exists. It hands each call
// on with the origin of the document it runs in, which the page's own scripts cannot alter from their world.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.__quarn_ipc;
  document.addEventListener(__CALL__, (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    const at = text.indexOf('\n');
    if (at < 1) return;
    const id = text.slice(0, at);
    const answer = (reply) => document.dispatchEvent(new CustomEvent(__ANSWER__, { detail: id + '\n' + reply }));
    handler.postMessage({ origin: location.origin, message: text.slice(at + 1) })
      .then(answer, (err) => answer(JSON.stringify({ ok: false, v: String(err) })));
  });
})();
)JS";

// Both scripts take these names through name_events; if they differed between the two, calls would
// stay pending without an error.
constexpr std::string_view kCallEvent = "__quarn_call";
constexpr std::string_view kAnswerEvent = "__quarn_answer";

// Replaces the first occurrence only and ignores a missing one, so a template may use each
// placeholder once.
void replace(std::string& s, std::string_view what, std::string_view with) {
  auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

// A JSON string is also a JavaScript literal and brings its own quotes, so the templates hold the
// placeholders bare: popout-"x" becomes "popout-\"x\"".
std::string quoted(std::string_view text) { return platform::json::dump(platform::json::Value(std::string(text))); }

void name_events(std::string& js) {
  replace(js, "__CALL__", quoted(kCallEvent));
  replace(js, "__ANSWER__", quoted(kAnswerEvent));
}

}  // namespace

std::string page_script(std::string_view label) {
  std::string js(kPageScript);
  replace(js, "__LABEL__", quoted(label));
  // The page script appends '/' and the encoded command to this origin, which gives the path that
  // ipc_command takes apart.
  replace(js, "__IPC__", quoted(kIpcOrigin));
  name_events(js);
  return js;
}

std::string bridge_script() {
  std::string js(kBridgeScript);
  name_events(js);
  return js;
}

// Written around the value's own text, sized once from it: an answer can be megabytes (a 10 MiB image is 14 million
// characters of base64), and a record holding it would be a deep copy, a text grown by doubling several.
std::string envelope(bool ok, const platform::json::Value& value) {
  constexpr std::string_view head_ok = R"({"ok":true,"v":)", head_failed = R"({"ok":false,"v":)";
  std::string out;
  // Counts the longer of the two heads, 16 characters, for both outcomes, and 1 for the closing
  // brace; a success has a head of 15.
  base::reserve_large(out, head_failed.size() + platform::json::plain_size(value) + 1);
  out += ok ? head_ok : head_failed;
  platform::json::Writer(out, platform::json::Order::bytes).value(value);
  out += '}';
  return out;
}

std::string envelope(bool ok, std::string&& written) {
  // The text is neither parsed nor checked here, so it must be one complete JSON value or the
  // page's JSON.parse fails.
  std::string out = std::move(written);
  out.insert(0, ok ? R"({"ok":true,"v":)" : R"({"ok":false,"v":)");
  out += '}';
  return out;
}

std::string deliver_entry(std::string_view name, const platform::json::Value& payload) {
  std::string entry;
  // The 5 covers two brackets, the comma and the quotes around the name: "a" with {"n":1} takes 1
  // + 7 + 5 = 13. Escapes in the name can exceed this, and the string then grows as usual.
  base::reserve_large(entry, name.size() + platform::json::plain_size(payload) + 5);
  platform::json::Writer w(entry, platform::json::Order::bytes);
  w.open_array();
  w.string(name);
  // The writer appends to this same string, so the comma added by hand falls between the two
  // values.
  entry += ',';
  w.value(payload);
  w.close_array();
  return entry;
}

std::vector<std::string> deliver_scripts(std::span<const std::string* const> entries, std::size_t cap) {
  constexpr std::string_view prefix = "window.__core&&window.__core.__deliver([";
  constexpr std::string_view suffix = "])";
  std::vector<std::string> scripts;
  for (std::size_t first = 0; first < entries.size();) {
    // The first entry is taken without asking the cap, so each round advances and an oversized
    // entry gets a script of its own. The prefix is 40 bytes and the suffix 2, so an entry of 13
    // makes 55; with a cap of 70, one of 14 still fits, as its comma makes it 15.
    std::size_t size = prefix.size() + suffix.size() + entries[first]->size();
    std::size_t end = first + 1;
    while (end < entries.size() && size + 1 + entries[end]->size() <= cap) size += 1 + entries[end++]->size();
    std::string& js = scripts.emplace_back();
    base::reserve_large(js, size);
    js += prefix;
    for (std::size_t i = first; i < end; ++i) {
      if (i > first) js += ',';
      js += *entries[i];
    }
    js += suffix;
    first = end;
  }
  return scripts;
}

bool on_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> window_url(std::string_view url) {
  if (url.empty()) return std::nullopt;
  auto colon = url.find(':');
  // A colon marks a scheme only when it comes before the first slash: in "a/b:c" the slash is at 1
  // and the colon at 3, so the text is relative.
  auto slash = url.find('/');
  bool absolute = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) && colon > 0 &&
                  std::isalpha(static_cast<unsigned char>(url[0]));
  if (absolute) return std::string(url);
  std::string out(kAppOrigin);
  if (url.front() != '/') out += '/';
  out += url;
  return out;
}

std::optional<std::string> ipc_command(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    // Only a literal slash is refused, as it would start a second path segment.
    if (c == '/') return std::nullopt;
    if (c == '%') {
      // Both hex digits must be present: in "/a%2" the percent sign is at 2 and 2 + 2 reaches the
      // size of 4.
      if (i + 2 >= path.size()) return std::nullopt;
      auto byte = base::hex_decode(path.substr(i + 1, 2));
      if (!byte) return std::nullopt;
      out += *byte;
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Only A to Z change, whatever the locale, so the bytes of UTF-8 characters stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace platform::framework::bridge

namespace platform::framework::bridge {

std::string page_policy(std::string_view policy, std::string_view hashes) {
  std::string out;
  bool found = false;
  std::size_t start = 0;
  // Reaching the size still allows one pass, for the empty piece after a final ';' or in an empty
  // policy; the next start lies past the end and stops the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) {
      if (!out.empty()) out += "; ";
      out += d;
      // The name must be followed by a space or the end, or script-src-elem would receive the
      // hashes too.
      if ((d == "script-src" || d.starts_with("script-src ")) && !hashes.empty()) {
        found = true;
        out += ' ';
        out += hashes;
      }
    }
    start = end + 1;
  }
  // Without script-src a browser falls back to default-src for scripts. Adding the directive ends
  // that fallback, so 'self' is listed to let the page's own script files load.
  if (!found && !hashes.empty()) {
    if (!out.empty()) out += "; ";
    out += "script-src 'self' ";
    out += hashes;
  }
  return out;
}

}  // namespace platform::framework::bridge
