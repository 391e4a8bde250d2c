#pragma once
// The TLS checks every client of ours makes: the system's trust store (plus a trust file of the caller's) with the
// peer always verified, and the host name checked against the certificate's subject alternative names only.

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <string>

#include "platform/base/result.hpp"

namespace platform::tls {

// The system's trust store, plus the PEM bundle `ca_file` when not empty; peers are always verified.
base::Result<void, std::string> trust(boost::asio::ssl::context& tls, const std::string& ca_file);

// Makes the handshake on `ssl` check that the certificate names `host` in a subject alternative name (a DNS name, or
// an IP address for an address literal). The common name is never consulted, as browsers do; SNI is sent for names
// only, since an address literal is not a valid server name.
base::Result<void, std::string> expect_host(SSL* ssl, const std::string& host);

}  // namespace platform::tls
