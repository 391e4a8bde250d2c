// Public and private keys, read with libssh's key parser.
#include <libssh/libssh.h>

#include <cctype>
#include <cstring>

#include "platform/base/encoding.hpp"
#include "platform/base/wire.hpp"
#include "platform/ssh/keys_internal.hpp"
#include "platform/ssh/ssh.hpp"

namespace platform::ssh {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view next_word(std::string_view& s) {
  s = trim(s);
  std::size_t n = 0;
  while (n < s.size() && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
  auto word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// The algorithm name at the front of a wire blob.
std::optional<std::string> blob_algorithm(std::string_view blob) {
  std::string_view name;
  if (!base::wire::read_string(blob, name) || name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<PublicKey> PublicKey::from_blob(std::string_view blob) {
  auto name = blob_algorithm(blob);
  if (!name) return std::nullopt;
  const auto type = ssh_key_type_from_name(name->c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
  // libssh checks that the key material is well formed (for ECDSA, a point on the curve).
  const std::string b64 = base::base64_encode(blob);
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &key) != SSH_OK || key == nullptr) return std::nullopt;
  const bool same_type = ssh_key_type(key) == type;
  ssh_key_free(key);
  if (!same_type) return std::nullopt;
  PublicKey k;
  k.algorithm_ = std::move(*name);
  k.blob_ = std::string(blob);
  return k;
}

std::optional<PublicKey> PublicKey::from_openssh(std::string_view line) {
  std::string_view rest = line;
  const auto algorithm = next_word(rest);
  const auto data = next_word(rest);
  if (algorithm.empty() || data.empty()) return std::nullopt;
  auto blob = base::base64_decode(data);
  if (!blob) return std::nullopt;
  auto key = from_blob(*blob);
  if (!key || key->algorithm() != algorithm) return std::nullopt;
  return key;
}

bool PublicKey::is_certificate() const {
  constexpr std::string_view suffix = "-cert-v01@openssh.com";
  return algorithm_.size() > suffix.size() && algorithm_.ends_with(suffix);
}

std::string PublicKey::to_openssh() const { return algorithm_ + " " + base::base64_encode(blob_); }

PrivateKey::Impl::~Impl() {
  if (key) ssh_key_free(key);
}

base::Result<PrivateKey, std::string> PrivateKey::from_openssh(std::string_view text) {
  const std::string copy(text);
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(copy.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || key == nullptr)
    return base::unexpected(std::string("not an unencrypted OpenSSH private key"));
  if (!ssh_key_is_private(key)) {
    ssh_key_free(key);
    return base::unexpected(std::string("not an unencrypted OpenSSH private key"));
  }
  PrivateKey k;
  k.impl_ = std::make_shared<Impl>(key);
  return k;
}

std::optional<PublicKey> PrivateKey::public_key() const {
  if (!impl_) return std::nullopt;
  ssh_key pub = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(impl_->key, &pub) != SSH_OK) return std::nullopt;
  auto key = public_key_of(pub);
  ssh_key_free(pub);
  return key;
}

std::optional<PublicKey> public_key_of(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) return std::nullopt;
  auto blob = base::base64_decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return std::nullopt;
  return PublicKey::from_blob(*blob);
}

}  // namespace platform::ssh
