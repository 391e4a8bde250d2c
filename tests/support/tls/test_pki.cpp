/*
 * Builds a self-signed root once per Authority and keeps its key and certificate in OpenSSL form,
 * so that each later issue() can sign a fresh leaf with them. Root and leaf take the same path:
 * new_key, new_cert, an issuer name, extensions, the signature, then pem_of. The signature covers
 * all that comes before it, so anything added to a certificate must go in ahead of X509_sign.
 * TempFile is separate: it puts text on disk for code that wants a path.
 */
#include "tests/support/tls/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quarn::test_pki {

namespace {

// A fixture that can't make its certificates can't test anything: stop the program with the reason.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// The memory BIO owns the bytes that `data` points to, so they are copied into the string before
// the BIO is freed.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, cert) == 1, "writing a certificate");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// `value` is OpenSSL's configuration syntax. Some values are worked out from the context: "hash"
// digests the subject's public key, and "keyid" copies the issuer's key identifier, so those must
// already be set.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "making an extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// Both times are offsets in seconds from now, so a negative `not_after` gives an expired
// certificate. The caller still has to set the issuer and sign.
Cert new_cert(const std::string& common_name, EVP_PKEY* key, std::chrono::seconds not_before,
              std::chrono::seconds not_after) {
  // Shared by all authorities in the program, so no two certificates get the same serial, even
  // across threads.
  static std::atomic<long> serial{1};
  Cert c(X509_new());
  check(c != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(c.get()), static_cast<long>(not_after.count()));
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return c;
}

}  // namespace

struct Authority::Keys {
  Key key;
  Cert cert;
};

Authority::Authority(std::string name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(name, keys_->key.get(), std::chrono::hours(-24), std::chrono::hours(24 * 30));
  X509* c = keys_->cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Leaves need this: their "keyid:always" fails if the issuer has no key identifier.
  add_extension(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, keys_->key.get(), EVP_sha256()) > 0, "signing the authority");
  pem_.certificate = pem_of(c);
  pem_.key = pem_of(keys_->key.get());
}

// Defaulted here rather than in the header because unique_ptr needs the complete Keys to destroy
// it.
Authority::~Authority() = default;
Authority::Authority(Authority&&) noexcept = default;
Authority& Authority::operator=(Authority&&) noexcept = default;

Pem Authority::issue(const LeafSpec& spec) const {
  Key key = new_key();
  Cert cert = new_cert(spec.common_name, key.get(), spec.not_before, spec.not_after);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  std::string names;
  for (const auto& d : spec.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : spec.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if (!names.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a leaf");
  return Pem{pem_of(cert.get()), pem_of(key.get())};
}

TempFile::TempFile(std::string_view contents) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarn-pki-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` then holds the real directory name.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  dir_ = pattern;
  path_ = dir_ + "/file.pem";
  std::ofstream out(path_, std::ios::binary);
  out << contents;
  check(static_cast<bool>(out), "writing a temporary file");
}

TempFile::~TempFile() {
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace quarn::test_pki
