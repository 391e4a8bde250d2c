/*
 * Decides whether a link may be opened, judging the parsed host rather than the text. check_link
 * parses the link, applies the general rules and then sorts the host into IPv6, IPv4 or domain
 * name, each with its own test. All the functions work on their arguments alone and keep no state.
 */
#include "src/bridge_service/open_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace bridge::open_url {

using refusal::Refusal;

bool is_public_v4(const Ipv4& address) {
  const unsigned a = address[0], b = address[1];
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a >= 224 && a <= 239) return false;
  if (std::all_of(address.begin(), address.end(), [](std::uint8_t x) { return x == 255; })) return false;
  return true;
}

bool is_public_v6(const Ipv6& address) {
  const bool mapped = std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                      address[10] == 0xff && address[11] == 0xff;
  if (mapped) return is_public_v4(Ipv4{address[12], address[13], address[14], address[15]});
  const bool zero_prefix = std::all_of(address.begin(), address.begin() + 15, [](std::uint8_t x) { return x == 0; });
  if (zero_prefix && (address[15] == 0 || address[15] == 1)) return false;  // :: and ::1
  // The mask keeps the top two bits of the second byte, so fe80 to febf match.
  if (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) return false;      // fe80::/10
  if (address[0] == 0xff) return false;                                     // ff00::/8
  if ((address[0] & 0xfe) == 0xfc) return false;                            // fc00::/7
  return true;
}

bool is_local_domain(std::string_view domain) {
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  std::string name(domain);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The leading dot keeps the match to whole labels: "app.localhost" is local, "mylocalhost"
  // isn't.
  return name == "localhost" || name == "local" || name.ends_with(".localhost") || name.ends_with(".local");
}

namespace {

// The parsed host: "[v6]", a dotted IPv4 address (the parser writes every numeric host so), or a domain.
bool host_is_public(const platform::url::Url& url) {
  const std::string& host = *url.host;
  if (host.size() >= 2 && host.front() == '[') {
    Ipv6 v6{};
    // inet_pton takes the address without its brackets.
    std::string inside = host.substr(1, host.size() - 2);
    // A bracketed host that can't be read counts as not public, so it is refused.
    if (inet_pton(AF_INET6, inside.c_str(), v6.data()) != 1) return false;
    return is_public_v6(v6);
  }
  Ipv4 v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return is_public_v4(v4);
  return !is_local_domain(host);
}

}  // namespace

platform::base::Result<platform::url::Url, Refusal> check_link(std::string_view text) {
  const Refusal unsupported{Refusal::Kind::UnsupportedLink};
  auto url = platform::url::parse(text);
  if (!url) return platform::base::unexpected(unsupported);
  if (!url->host) return platform::base::unexpected(unsupported);
  // Measures the text as sent, not the parsed form, which can differ in length.
  if (text.size() > kMaxLinkBytes) return platform::base::unexpected(unsupported);
  if (url->scheme != "http" && url->scheme != "https") return platform::base::unexpected(unsupported);
  if (!host_is_public(*url)) return platform::base::unexpected(Refusal{Refusal::Kind::PrivateLink, std::string(text)});
  return std::move(*url);
}

}  // namespace bridge::open_url
