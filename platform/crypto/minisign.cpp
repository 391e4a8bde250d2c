#include "platform/crypto/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/crypto/ed25519.hpp"

namespace platform::crypto {

namespace {

constexpr std::size_t kKeyId = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The file's text: as given when it starts with its comment, else decoded from base64.
std::optional<std::string> file_text(std::string_view given) {
  while (!given.empty() && (given.back() == '\n' || given.back() == ' ')) given.remove_suffix(1);
  if (given.substr(0, kUntrusted.size()) == kUntrusted) return std::string(given);
  std::optional<std::string> decoded = base::base64_decode(given);
  if (decoded && decoded->substr(0, kUntrusted.size()) == kUntrusted) return decoded;
  return std::nullopt;
}

}  // namespace

std::string blake2b512(std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string out(64, '\0');
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 64)
    base::fatal("BLAKE2b-512 is unavailable");
  return out;
}

base::Result<void, std::string> minisign_verify(std::string_view public_key, std::string_view signature,
                                                std::string_view message) {
  // The key: the line after the comment, or a lone key line.
  std::optional<std::string> key_text = file_text(public_key);
  std::string key_line;
  if (key_text) {
    std::vector<std::string> lines = lines_of(*key_text);
    key_line = lines.size() >= 2 ? lines[1] : "";
  } else {
    key_line = std::string(public_key);
  }
  std::optional<std::string> key = base::base64_decode(key_line);
  if (!key || key->size() != 2 + kKeyId + 32 || key->substr(0, 2) != "Ed")
    return base::unexpected(std::string("The update key isn't a minisign public key."));

  std::optional<std::string> sig_text = file_text(signature);
  if (!sig_text) return base::unexpected(std::string("The update's signature isn't readable."));
  std::vector<std::string> lines = lines_of(*sig_text);
  if (lines.size() < 4 || lines[2].substr(0, kTrusted.size()) != kTrusted)
    return base::unexpected(std::string("The update's signature isn't a minisign signature."));
  std::optional<std::string> sig = base::base64_decode(lines[1]);
  std::optional<std::string> global = base::base64_decode(lines[3]);
  if (!sig || sig->size() != 2 + kKeyId + 64 || !global || global->size() != 64)
    return base::unexpected(std::string("The update's signature isn't a minisign signature."));
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return base::unexpected(std::string("The update's signature uses an unknown algorithm."));
  if (sig->substr(2, kKeyId) != key->substr(2, kKeyId))
    return base::unexpected(std::string("The update was signed with another key."));
  const std::string pk = key->substr(2 + kKeyId);
  const std::string signed_bytes = sig->substr(2 + kKeyId);
  const std::string digest = algorithm == "ED" ? blake2b512(message) : std::string(message);
  if (!ed25519_verify(pk, digest, signed_bytes))
    return base::unexpected(std::string("The update's signature doesn't match its contents."));
  const std::string trusted = lines[2].substr(kTrusted.size());
  if (!ed25519_verify(pk, signed_bytes + trusted, *global))
    return base::unexpected(std::string("The update's signature has a changed comment."));
  return {};
}

}  // namespace platform::crypto
