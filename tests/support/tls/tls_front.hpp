#pragma once
// A TLS front on loopback for tests of wss:// and https:// clients: it ends TLS with a certificate the test made and
// carries each connection's bytes, as they are, to a plain server (a ws:// front, an HTTP server), so that one plain
// server can be reached with a trusted, an untrusted or another host's certificate.

#include <memory>
#include <string>

#include "tests/support/tls/test_pki.hpp"

namespace quarn::test_tls {

class TlsFront {
 public:
  // Listens on 127.0.0.1 at a port the kernel picks, on a thread of its own. After a connection's TLS handshake it
  // opens a TCP connection to target_host:target_port and copies bytes both ways until either side ends, then
  // closes both (with a TLS close_notify when the target ended first). A front that can't be set up (a PEM that
  // doesn't load, a target that doesn't resolve) stops the program with the reason, as test_pki does.
  TlsFront(const test_pki::Pem& identity, const std::string& target_host, unsigned short target_port);
  ~TlsFront();  // stops accepting, ends every connection and joins the thread
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  unsigned short port() const;
  // TCP connections accepted so far, whether or not their TLS handshake then succeeded.
  int accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::test_tls
