#include "platform/crypto/openssh_key.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/wire.hpp"
#include "platform/crypto/hash.hpp"

namespace platform::crypto {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kType = "ssh-ed25519";
constexpr std::size_t kLineLength = 70;
constexpr std::size_t kBlockSize = 8;

using base::wire::put_string;
using base::wire::put_u32;

// Reads SSH wire values from a buffer; any read past the end marks the reader failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool u32(std::uint32_t& v) { return base::wire::read_u32(data_, v); }
  bool string(std::string_view& s) { return base::wire::read_string(data_, s); }
  std::string_view rest() const { return data_; }
  bool take(std::string_view prefix) {
    if (data_.substr(0, prefix.size()) != prefix) return false;
    data_.remove_prefix(prefix.size());
    return true;
  }

 private:
  std::string_view data_;
};

base::Result<std::string, std::string> unarmour(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  if (text.substr(0, kBegin.size()) != kBegin) {
    return base::unexpected(std::string("the text doesn't begin with \"") + std::string(kBegin) + "\"");
  }
  text.remove_prefix(kBegin.size());
  const auto end = text.find(kEnd);
  if (end == std::string_view::npos) {
    return base::unexpected(std::string("the text has no \"") + std::string(kEnd) + "\" line");
  }
  std::string body;
  for (char c : text.substr(0, end)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    body += c;
  }
  auto decoded = base::base64_decode(body);
  if (!decoded) return base::unexpected(std::string("the key body isn't valid base64"));
  return std::move(*decoded);
}

}  // namespace

std::string openssh_public_blob(std::string_view ed25519_public_key) {
  std::string blob;
  put_string(blob, kType);
  put_string(blob, ed25519_public_key);
  return blob;
}

std::string openssh_public_key_line(std::string_view ed25519_public_key, std::string_view comment) {
  std::string line = std::string(kType) + " " + base::base64_encode(openssh_public_blob(ed25519_public_key));
  if (!comment.empty()) {
    line += ' ';
    line += comment;
  }
  return line;
}

std::string openssh_fingerprint(std::string_view public_blob) {
  std::string b64 = base::base64_encode(sha256(public_blob));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string openssh_private_key_text(const OpensshPrivateKey& key) {
  const std::string& pk = key.key.public_key();
  std::string priv;
  put_u32(priv, key.check);
  put_u32(priv, key.check);
  put_string(priv, kType);
  put_string(priv, pk);
  put_string(priv, key.key.seed() + pk);
  put_string(priv, key.comment);
  for (char pad = 1; priv.size() % kBlockSize != 0; ++pad) priv += pad;

  std::string blob(kMagic);
  put_string(blob, "none");  // cipher
  put_string(blob, "none");  // key-derivation function
  put_string(blob, "");      // its options
  put_u32(blob, 1);          // number of keys
  put_string(blob, openssh_public_blob(pk));
  put_string(blob, priv);

  const std::string body = base::base64_encode(blob);
  std::string text = std::string(kBegin) + "\n";
  for (std::size_t i = 0; i < body.size(); i += kLineLength) {
    text += body.substr(i, kLineLength);
    text += '\n';
  }
  text += kEnd;
  text += '\n';
  return text;
}

base::Result<OpensshPrivateKey, std::string> parse_openssh_private_key(std::string_view text) {
  auto blob = unarmour(text);
  if (!blob) return base::unexpected(std::move(blob).error());
  Reader r(*blob);
  if (!r.take(kMagic)) return base::unexpected(std::string("the key isn't in the openssh-key-v1 format"));
  const std::string truncated = "the key data is truncated";
  std::string_view cipher, kdf, kdf_options, public_blob, private_section;
  std::uint32_t count = 0;
  if (!r.string(cipher) || !r.string(kdf) || !r.string(kdf_options) || !r.u32(count)) {
    return base::unexpected(truncated);
  }
  if (cipher != "none" || kdf != "none") {
    return base::unexpected("the key is encrypted (cipher \"" + std::string(cipher) + "\"), which isn't supported");
  }
  if (!kdf_options.empty()) return base::unexpected(std::string("the key has options for no key-derivation function"));
  if (count != 1) return base::unexpected("the file holds " + std::to_string(count) + " keys, not one");
  if (!r.string(public_blob) || !r.string(private_section)) return base::unexpected(truncated);
  if (!r.rest().empty()) return base::unexpected(std::string("the key has data after its private section"));

  Reader p(private_section);
  std::uint32_t check1 = 0, check2 = 0;
  std::string_view type, pk, sk, comment;
  if (!p.u32(check1) || !p.u32(check2)) return base::unexpected(truncated);
  if (check1 != check2) return base::unexpected(std::string("the key's check integers differ"));
  if (!p.string(type)) return base::unexpected(truncated);
  if (type != kType) return base::unexpected("the key type \"" + std::string(type) + "\" isn't supported");
  if (!p.string(pk) || !p.string(sk) || !p.string(comment)) return base::unexpected(truncated);
  if (pk.size() != 32 || sk.size() != 64) return base::unexpected(std::string("the Ed25519 key has the wrong size"));
  if (sk.substr(32) != pk) return base::unexpected(std::string("the Ed25519 private key doesn't hold its public key"));
  const std::string_view padding = p.rest();
  if (private_section.size() % kBlockSize != 0 || padding.size() >= kBlockSize) {
    return base::unexpected(std::string("the key's private section has the wrong length"));
  }
  for (std::size_t i = 0; i < padding.size(); ++i) {
    if (static_cast<unsigned char>(padding[i]) != i + 1) {
      return base::unexpected(std::string("the key's padding is corrupt"));
    }
  }
  if (public_blob != openssh_public_blob(pk)) {
    return base::unexpected(std::string("the key's public part doesn't match its private part"));
  }
  auto key = Ed25519PrivateKey::from_seed(sk.substr(0, 32));
  if (!key) return base::unexpected(std::move(key).error());
  if (key->public_key() != pk) {
    return base::unexpected(std::string("the Ed25519 public key doesn't belong to the private key"));
  }
  return OpensshPrivateKey{std::move(*key), std::string(comment), check1};
}

}  // namespace platform::crypto
