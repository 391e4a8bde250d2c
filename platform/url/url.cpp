/*
 * Turns URL text into normalised, already percent-encoded parts, writes them back, and converts
 * between plain text and path or query escapes. parse cleans the input, reads the scheme, cuts off
 * fragment and query, then splits authority from path; parse_host picks the IPv6, opaque, IPv4 or
 * domain form. Whether the scheme is special steers many of these choices, such as a backslash
 * counting as a slash. Failures travel up as short texts in a Result. The Url methods join stored
 * parts without encoding them again, and calls share no state.
 */
#include "platform/url/url.hpp"

#include <idn2.h>

#include <array>
#include <boost/url/src.hpp>  // the one translation unit that compiles Boost.URL
#include <cstdio>
#include <cstdlib>

namespace platform::url {

namespace {

using Fail = base::Unexpected<std::string>;
Fail fail(const char* what) { return Fail(std::string(what)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// The WHATWG percent-encode sets, as predicates over one byte.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Holds "#", unlike the fragment set, because a literal one would end the query when the written
// URL is parsed again.
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// Covers "/", ":" and "@", so a stored user name or password can't end the authority early or move
// the split at ":" when href is parsed again. The range '[' to '^' takes in "[", "\", "]" and "^".
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// None of the sets passed in contains "%", so escapes already in the text are kept and not encoded
// twice: "a b%20" becomes "a%20b%20" in a path. The loop variable is unsigned so that bytes from
// 0x80 up compare as large values and index the digit table within range; 0xE9 gives "%E9".
template <class Set>
void encode_into(std::string& out, std::string_view s, Set in_set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (in_set(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

template <class Set>
std::string encoded(std::string_view s, Set in_set) {
  std::string out;
  encode_into(out, s, in_set);
  return out;
}

// Leaves out "%", since an opaque host keeps its escapes undecoded. The domain variant adds it
// because that check runs on text already decoded.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// One IPv4 part: decimal, "0x" hex or leading-zero octal. Nullopt when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare "0x" is empty by now, and it counts as zero. A lone "0" is too short for either
  // prefix and stays decimal.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap lies far above 2^32, the largest limit in ipv4_host, so a number returned early is
    // still refused there. Before this check v is at most the cap times 16 plus 15, which fits in
    // 64 bits.
    if (v > 0xffffffffull * 256) return v;  // already too big; stop before overflow
  }
  return v;
}

// The domain's labels, split at every dot (so a trailing dot gives an empty last label).
std::vector<std::string_view> labels_of(std::string_view domain) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    parts.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether the domain's last label (ignoring one trailing dot) is a number, which makes it an IPv4 address.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = labels_of(domain);
  // Only the empty domain consists of a single empty label. For "1.2.3.4." the empty last label is
  // dropped and "4" is judged.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

base::Result<std::string, std::string> ipv4_host(std::string_view domain) {
  std::vector<std::string_view> parts = labels_of(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last part fills all the bytes the earlier ones leave. With two parts the limit is 1 << 24,
  // so "1.2" is accepted and becomes 1.0.0.2. One to four parts give shifts from 32 down to 8,
  // hence the 64-bit constant.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 255),
                static_cast<unsigned>((address >> 16) & 255), static_cast<unsigned>((address >> 8) & 255),
                static_cast<unsigned>(address & 255));
  return std::string(buf);
}

base::Result<std::string, std::string> ipv6_host(std::string_view inside) {
  auto parsed = boost::urls::parse_ipv6_address(inside);
  if (!parsed) return fail("invalid IPv6 address");
  auto bytes = parsed->to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Compress the first longest run of two or more zero pieces.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs, and the starting length of 1 rules
    // out a single zero piece. If no run qualifies, best stays 8, an index the writing loop never
    // reaches.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own ":", so one more completes the "::"; at
      // the start both are needed. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, so
      // i moves to 6, the loop steps to 7, and the result is [2001:db8::1].
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

base::Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out;
    for (char c : domain) out += lower(c);
    return out;
  }
  char* out = nullptr;
  // Takes UTF-8. Non-transitional processing keeps "ß" distinct from "ss". The library allocates
  // the result, so both ways out release it with idn2_free.
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    if (out) idn2_free(out);
    return fail("invalid international domain name");
  }
  std::string result;
  for (const char* p = out; *p; ++p) result += lower(*p);
  idn2_free(out);
  return result;
}

base::Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  // An opaque host is neither decoded nor lowercased; only bytes in the C0 set are escaped.
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return fail("invalid host character");
    return encoded(input, in_c0_set);
  }
  // Decoding comes before the checks so that an escaped delimiter is seen as what it stands for:
  // "a%2Fb" becomes "a/b" and is refused.
  std::string domain = percent_decode(input);
  // Checked before libidn2 too: it reads the domain as a C string, so a NUL would cut the host short there.
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return fail("invalid domain character");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("empty host");
  // The mapping can produce ASCII characters that weren't in the input, for example from
  // full-width forms, so its result is checked as well.
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return fail("invalid domain character");
  if (ends_in_number(*ascii)) return ipv4_host(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && (s[0] == '.' || s[3] == '.')) {
    std::string_view rest = s[0] == '.' ? s.substr(1) : s.substr(0, 3);
    return rest == "%2e" || rest == "%2E";
  }
  return s == "%2e%2e" || s == "%2E%2E" || s == "%2e%2E" || s == "%2E%2e";
}

// Parses a hierarchical path (the input starts after the authority, or at the path), dot segments resolved.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  if (input.empty()) return special ? "/" : "";
  // The input starts with "/" (or "\" for special schemes) when it follows an authority.
  std::size_t i = 0;
  if (input[0] == '/' || (special && input[0] == '\\')) i = 1;
  while (true) {
    std::size_t end = i;
    while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
    std::string_view seg = input.substr(i, end - i);
    bool last = end >= input.size();
    // ".." at the root has nothing to pop and is ignored. As the last segment, ".." or "." leaves
    // an empty one so that the path ends in a slash: "/a/b/.." becomes "/a/", not "/a".
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encoded(seg, in_path_set));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

// Schemes without an entry, "file" among them, give nullopt, which origin turns into "null" and
// port_or_default into 0.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

base::Result<Url, std::string> parse(std::string_view text) {
  // Trim C0 controls and spaces at both ends; drop tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The views cut below point into this string, so it must stay alive and unchanged until parse
  // returns.
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return fail("relative URL without a base");
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return fail("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
  const bool special = is_special_scheme(url.scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Fragment and query come off the end first; what remains is authority and path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encoded(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      has_authority = true;
      rest.remove_prefix(2);
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    has_authority = true;
    rest.remove_prefix(2);
  }

  std::string_view query_part;
  bool has_query = false;
  // The query starts at the first "?" after the authority (an authority cannot hold one).
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query_part = rest.substr(q + 1);
    has_query = true;
    rest = rest.substr(0, q);
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    // The last "@" ends the user info and the first ":" divides it, so "a@b:c:d@h" gives the user
    // name "a%40b", the password "c%3Ad" and the host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto sep = userinfo.find(':');
      url.username = encoded(userinfo.substr(0, sep), in_userinfo_set);
      if (sep != std::string_view::npos) url.password = encoded(userinfo.substr(sep + 1), in_userinfo_set);
      if (authority.empty()) return fail("empty host");
    }
    // The port is after the last ":" that is not inside "[...]".
    std::string_view host_text = authority, port_text;
    bool has_port = false;
    // A ":" within brackets belongs to the address: "[::1]:8080" splits into "[::1]" and "8080".
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        has_port = true;
        break;
      }
    }
    if (url.scheme == "file") {
      if (has_port || !url.username.empty() || !url.password.empty()) return fail("invalid file URL");
      if (host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text, true);
        if (!host) return base::unexpected(host.error());
        url.host = *host == "localhost" ? std::string() : *host;
      }
    } else {
      if (host_text.empty() && (special || has_port || !url.username.empty() || !url.password.empty()))
        return fail("empty host");
      auto host = parse_host(host_text, special);
      if (!host) return base::unexpected(host.error());
      url.host = std::move(*host);
    }
    if (has_port && !port_text.empty()) {
      if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return fail("invalid port number");
      unsigned long v = 0;
      for (char c : port_text) {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checking after each digit keeps v small however long the text is. Leading zeros pass, so
        // "0080" is 80.
        if (v > 65535) return fail("invalid port number");
      }
      if (default_port(url.scheme) != static_cast<std::uint16_t>(v)) url.port = static_cast<std::uint16_t>(v);
    }
    url.path = parse_path(rest, special);
  } else if (special) {
    url.path = parse_path(rest, true);  // "file:" without "//"
    url.host = "";
  } else if (!rest.empty() && rest[0] == '/') {
    url.path = parse_path(rest, false);
  } else {
    url.opaque_path = true;
    url.path = encoded(rest, in_c0_set);
  }
  if (has_query) url.query = encoded(query_part, special ? in_special_query_set : in_query_set);
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read as an authority on the next parse.
    // The "/." in front prevents that and disappears again there as a dot segment.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!default_port(scheme) || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string Url::host_name() const {
  if (!host) return "";
  if (host->size() >= 2 && host->front() == '[') return host->substr(1, host->size() - 2);
  return *host;
}

std::string Url::target() const {
  std::string out = path.empty() ? "/" : path;
  if (query) out += "?" + *query;
  return out;
}

Url Url::without_query_and_fragment() const {
  Url u = *this;
  u.query.reset();
  u.fragment.reset();
  return u;
}

std::string encode_component(std::string_view bytes) {
  // "%" is encoded too, so the argument must be plain text: "%20" would become "%2520".
  return boost::urls::encode(bytes, boost::urls::unreserved_chars);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so a "%4" at the end stays literal. Decoded output isn't
    // scanned again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<QueryPair> form_pairs(std::string_view query) {
  std::vector<QueryPair> out;
  auto decode = [](std::string_view s) {
    // Plus signs are replaced before the escapes are decoded, so an escaped one survives:
    // "a+b%2Bc" becomes "a b+c".
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return percent_decode(plus);
  };
  std::size_t start = 0;
  // After a trailing "&" start equals the size, which substr accepts; the empty piece it gives is
  // dropped.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(decode(piece), "");
      else
        out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  for (auto& [k, v] : form_pairs(query))
    if (k == name) return std::move(v);
  return std::nullopt;
}

std::string query_string(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair adds at least "=", so out is empty only before the first one, even when a name and
    // its value are both empty.
    if (!out.empty()) out += '&';
    out += encode_component(k) + "=" + encode_component(v);
  }
  return out;
}

std::string build(std::string_view base, std::span<const std::string_view> segments, std::span<const QueryPair> query) {
  std::string out(base);
  // A "/" inside a segment becomes "%2F", so one segment can't turn into two path levels.
  for (auto s : segments) out += "/" + encode_component(s);
  if (!query.empty()) out += "?" + query_string(query);
  return out;
}

}  // namespace platform::url
