#pragma once
// Pure pieces of the command bridge, kept apart from GTK so that they can be tested alone.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace platform::framework::bridge {

// The script world that holds the bridge's message handler. Only `bridge_script` runs in it, and only in the top
// frame, so neither the page's own scripts nor any frame below it reach the handler directly.
inline constexpr const char* kBridgeWorld = "quarn-bridge";

// The script injected at document start into the top frame of every bridge view: `window.__core` with `label`,
// `invoke(command, args, {headers})` (raw bytes go to the ipc scheme as a POST body), `listen(event, handler)`
// resolving to an unlisten function, and the framework's event delivery.
std::string page_script(std::string_view label);

// The script injected at document start into the bridge world of the top frame: it posts each call of the page
// script to the message handler as {origin, message}, the origin being that of the document it runs in.
std::string bridge_script();

// The envelope every answer travels in; the page resolves `v` or rejects with it unchanged.
std::string envelope(bool ok, const platform::json::Value& value);
// The same around a value already written as its JSON text, made in that text's own memory (the value moves up
// in place when the text has room before it grows): a list of megabytes is not copied into a text of its own.
std::string envelope(bool ok, std::string&& written);

// One event's entry of a batch: `[name,payload]` with both as JSON.
std::string deliver_entry(std::string_view name, const platform::json::Value& payload);

// A script holds at most this many bytes of a page's batch, unless one entry alone is larger.
inline constexpr std::size_t kDeliverCap = 1048576;

// The JavaScript that hands a page its batch of events, as few scripts of at most `cap` bytes as hold the entries
// in order, each written once into a text sized in advance.
std::vector<std::string> deliver_scripts(std::span<const std::string* const> entries, std::size_t cap = kDeliverCap);

// True when `uri` is a page of the embedded origin (scheme, host and port exactly; any path).
bool on_app_origin(std::string_view uri);

// Resolves the address of an interface window: a relative reference becomes a page of the embedded origin;
// an absolute URL is kept. Nothing for an empty text.
std::optional<std::string> window_url(std::string_view url);

// The command name of an ipc request path ("/<percent-encoded name>"); nothing when it is not one.
std::optional<std::string> ipc_command(std::string_view path);

// Header values reach commands as bytes; the metadata rule of the raw-body commands lives in their handlers.
std::string lower_ascii(std::string_view s);

}  // namespace platform::framework::bridge

namespace platform::framework::bridge {

// The policy sent with an embedded page: `hashes` appended to its script-src directive (added when missing).
std::string page_policy(std::string_view policy, std::string_view hashes);

}  // namespace platform::framework::bridge
