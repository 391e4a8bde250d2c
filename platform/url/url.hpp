#pragma once
// Absolute URLs parsed and written by the WHATWG URL rules (the subset without a base URL), and percent-encoding.
// What links, browser windows, proof addresses, loopback callbacks and WebSocket addresses need.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::url {

// A parsed, normalised URL. Every part is stored as it is written back (already percent-encoded).
struct Url {
  std::string scheme;                   // lower case, without ":"
  std::string username;                 // empty when none
  std::string password;                 // empty when none
  std::optional<std::string> host;      // lower-case ASCII domain, dotted IPv4, or "[v6]"; none for "mailto:x" forms
  std::optional<std::uint16_t> port;    // none when absent or equal to the scheme's default
  std::string path;                     // "/a/b" ("/" at least for http(s), ws(s), ftp, file), or the opaque path
  bool opaque_path = false;             // "mailto:x@y": the path is one opaque text
  std::optional<std::string> query;     // without "?"; present and empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"

  // The whole URL in its normal written form.
  std::string href() const;
  // "https://host:port" for http, https, ws, wss and ftp; "null" for the others.
  std::string origin() const;
  // The port to connect to: the explicit one, else the scheme's default (0 when it has none).
  std::uint16_t port_or_default() const;
  // The host as a socket address takes it (an IPv6 address without its brackets); "" when none.
  std::string host_name() const;
  // Path and query, as an HTTP request line carries them.
  std::string target() const;
  // The same URL without query and fragment.
  Url without_query_and_fragment() const;
  bool is_special() const;  // http, https, ws, wss, ftp or file

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL. Leading and trailing C0 control characters and spaces are ignored, tabs and line breaks
// inside are removed, as the WHATWG rules say. The failure is a short description, e.g. "relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
base::Result<Url, std::string> parse(std::string_view text);

// The default port of a special scheme (80 for http and ws, 443 for https and wss, 21 for ftp).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-encodes every byte except the ASCII letters, digits and "-", ".", "_", "~", as "%XX" with upper-case
// hex. A space becomes "%20". Safe for a path segment, a query key or value, and a mailto header.
std::string encode_component(std::string_view bytes);

// Decodes "%XX" escapes (either case); a "%" not followed by two hex digits stays as it is (WHATWG rules).
std::string percent_decode(std::string_view text);

// A query (without "?") read as form data: split at "&", empty pieces dropped, the first "=" separates name and
// value, "+" is a space and percent escapes are decoded. Order and repeats are kept.
using QueryPair = std::pair<std::string, std::string>;
std::vector<QueryPair> form_pairs(std::string_view query);
// The value of the first pair with exactly that (decoded) name.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

// "k=v&k2=v2" with names and values encoded by encode_component.
std::string query_string(std::span<const QueryPair> pairs);

// Builds "<base>/<seg1>/<seg2>..." with each segment encoded by encode_component, then "?" and the query when
// pairs are given. `base` is used as it is (a settings origin such as "https://api.example"), without a trailing
// "/".
std::string build(std::string_view base, std::span<const std::string_view> segments,
                  std::span<const QueryPair> query = {});

}  // namespace platform::url
