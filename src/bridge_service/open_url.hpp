#pragma once
// Which links a workstation program may open on the laptop: http and https links to public addresses, the host
// read as a browser reads it (IPv4 shorthand and octal or hex parts, percent-decoded and international names), so
// that what is checked is what the browser would reach.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"
#include "src/bridge_service/refusal.hpp"

namespace bridge::open_url {

// Bytes of a link's text as sent.
inline constexpr std::size_t kMaxLinkBytes = 4096;

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// Not public: 0/8, 10/8, 127/8, 100.64/10, 169.254/16, 172.16/12, 192.168/16, 224/4 and 255.255.255.255.
bool is_public_v4(const Ipv4& address);
// Refused: ::, ::1, fe80::/10, ff00::/8 and fc00::/7; an IPv4-mapped address is judged as its IPv4 address.
bool is_public_v6(const Ipv6& address);
// "localhost", "local" and names under them, after trailing dots go and ASCII letters are lowered.
bool is_local_domain(std::string_view domain);

// The checks before the rate, in this order: the text parses as an absolute URL, has a host, is at most
// kMaxLinkBytes long, is http or https, and its host is neither local nor private.
platform::base::Result<platform::url::Url, refusal::Refusal> check_link(std::string_view text);

}  // namespace bridge::open_url
