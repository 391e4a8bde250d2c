#include "platform/base/diagnostics.hpp"

#include <array>
#include <cstdio>

namespace platform::base::diagnostics {

namespace {

constexpr std::string_view kHidden = "[hidden]";

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool alnum(char c) noexcept { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z'); }
bool base64url(char c) noexcept { return alnum(c) || c == '-' || c == '_'; }
// RFC 9110's token68, the form of an authorization credential.
bool token68(char c) noexcept {
  return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// Lowercase letters only: prose ("Bearer token"), which no issued credential looks like.
bool plain_word(std::string_view text) noexcept {
  for (char c : text)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

// A private key block at the start of `rest`: its length, else 0.
std::size_t private_key_at(std::string_view rest) {
  if (!rest.starts_with("-----BEGIN ")) return 0;
  auto header_end = rest.find("-----", 11);
  if (header_end == rest.npos) return 0;
  if (!rest.substr(0, header_end).ends_with("PRIVATE KEY")) return 0;
  auto end = rest.find("-----END ", header_end + 5);
  if (end == rest.npos) return rest.size();  // a cut block is still a key
  auto close = rest.find("-----", end + 9);
  return close == rest.npos ? rest.size() : close + 5;
}

// An authorization scheme and its spaces at the start of `rest`: their length, else 0.
std::size_t scheme_at(std::string_view rest) {
  for (std::string_view scheme : {"bearer", "dpop", "basic"}) {
    if (!starts_with_nocase(rest, scheme)) continue;
    std::size_t n = scheme.size();
    if (n >= rest.size() || rest[n] != ' ') return 0;
    while (n < rest.size() && rest[n] == ' ') ++n;
    return n;
  }
  return 0;
}

// A JSON Web Token at the start of `rest`: its length, else 0.
std::size_t jwt_at(std::string_view rest) {
  if (!rest.starts_with("eyJ")) return 0;
  std::size_t n = 0;
  int dots = 0;
  while (n < rest.size() && (base64url(rest[n]) || rest[n] == '.')) {
    if (rest[n] == '.') ++dots;
    ++n;
  }
  return dots >= 2 ? n : 0;
}

// A secret-named field and its separator at the start of `rest` ("refresh_token=", "\"password\": \""): their
// length, else 0.
std::size_t secret_field_at(std::string_view rest) {
  static constexpr std::array<std::string_view, 11> kNames = {"access_token",  "refresh_token", "id_token", "token",
                                                              "code_verifier", "client_secret", "secret",   "password",
                                                              "passphrase",    "private_key",   "api_key"};
  for (std::string_view name : kNames) {
    if (!starts_with_nocase(rest, name)) continue;
    std::size_t n = name.size();
    if (n < rest.size() && rest[n] == '"') ++n;
    while (n < rest.size() && rest[n] == ' ') ++n;
    if (n >= rest.size() || (rest[n] != '=' && rest[n] != ':')) continue;
    ++n;
    while (n < rest.size() && rest[n] == ' ') ++n;
    if (n < rest.size() && rest[n] == '"') ++n;
    return n;
  }
  return 0;
}

// The length of a field's value: up to white space, a quote or a separator.
std::size_t value_length(std::string_view rest) {
  std::size_t n = 0;
  while (n < rest.size()) {
    char c = rest[n];
    if (c == ' ' || c == '\t' || c == '"' || c == '&' || c == ',' || c == ';' || c == '}' || c == '\'' ||
        static_cast<unsigned char>(c) < 0x20)
      break;
    ++n;
  }
  return n;
}

void append_escaped(std::string& out, char c) {
  auto u = static_cast<unsigned char>(c);
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", u);
    out += buf;
  } else {
    out += c;
  }
}

}  // namespace

std::string redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    // Masks start only where a word starts, so "notoken=x" or "xeyJ..." are left alone.
    const bool word_start = i == 0 || !base64url(text[i - 1]);
    if (auto n = private_key_at(rest)) {
      out += kHidden;
      i += n;
      continue;
    }
    if (word_start) {
      if (auto n = scheme_at(rest)) {
        auto credential = rest.substr(n);
        std::size_t m = 0;
        while (m < credential.size() && token68(credential[m])) ++m;
        while (m < credential.size() && credential[m] == '=') ++m;
        out.append(rest.substr(0, n));
        if (m > 0 && !plain_word(credential.substr(0, m))) {
          out += kHidden;
        } else {
          out.append(credential.substr(0, m));
        }
        i += n + m;
        continue;
      }
      if (auto n = jwt_at(rest)) {
        out += kHidden;
        i += n;
        continue;
      }
      if (auto n = secret_field_at(rest)) {
        auto m = value_length(rest.substr(n));
        for (char c : rest.substr(0, n)) append_escaped(out, c);
        if (m > 0) out += kHidden;
        i += n + m;
        continue;
      }
    }
    append_escaped(out, text[i]);
    ++i;
  }
  return out;
}

std::string line(std::string_view what, std::string_view detail) {
  std::string whole(what);
  whole += ": ";
  whole += detail;
  return redact(whole);
}

void warn(std::string_view text) {
  std::string out = redact(text);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void warn(std::string_view what, std::string_view detail) {
  std::string out = line(what, detail);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace platform::base::diagnostics
