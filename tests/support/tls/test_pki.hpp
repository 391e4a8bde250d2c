#pragma once
// Certificates made by the tests themselves (OpenSSL, P-256): a certificate authority and the leaves it issues, with
// the names and validity a case needs. Nothing is read from or written to the system's trust store.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test_pki {

// A certificate with its private key, both PEM.
struct Pem {
  std::string certificate;
  std::string key;
};

struct LeafSpec {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};  // subject alternative names
  std::vector<std::string> ip_addresses = {};          // subject alternative names
  // Validity, from now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{24 * 3600};
};

class Authority {
 public:
  explicit Authority(std::string name);
  ~Authority();
  Authority(Authority&&) noexcept;
  Authority& operator=(Authority&&) noexcept;

  const std::string& certificate_pem() const { return pem_.certificate; }
  // A server certificate signed by this authority.
  Pem issue(const LeafSpec& spec) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  Pem pem_;
};

// A file holding `contents` under a fresh temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(std::string_view contents);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The authority a test program's clients are told to trust, with its certificate written where ca_file can name it;
// made on first use.
struct Trusted {
  Authority authority{"Quarn Test Root"};
  TempFile file{authority.certificate_pem()};
};
inline Trusted& trusted() {
  static Trusted t;
  return t;
}

}  // namespace quarn::test_pki
