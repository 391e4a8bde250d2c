/*
 * Prepares the two halves of a client's certificate check: which issuers a context accepts, and
 * which host one connection must reach. The first function works on the context, the second on a
 * single SSL object before its handshake.
 */
#include "platform/tls/tls.hpp"

#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

namespace platform::tls {

base::Result<void, std::string> trust(boost::asio::ssl::context& tls, const std::string& ca_file) {
  boost::system::error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) return base::unexpected("couldn't load the system's trusted certificates: " + ec.message());
  if (!ca_file.empty()) {
    tls.load_verify_file(ca_file, ec);
    if (ec) return base::unexpected("couldn't load the trusted certificates in " + ca_file + ": " + ec.message());
  }
  tls.set_verify_mode(boost::asio::ssl::verify_peer, ec);
  if (ec) return base::unexpected("couldn't require certificate verification: " + ec.message());
  return {};
}

base::Result<void, std::string> expect_host(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  boost::system::error_code not_address;
  // The parse only tells an address literal from a name; its result is dropped. An IPv6 literal
  // must come without brackets, since "[::1]" doesn't parse and would be taken as a name.
  boost::asio::ip::make_address(host, not_address);
  bool ok = false;
  if (!not_address)
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  else
    ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1;
  if (!ok) return base::unexpected("couldn't prepare the TLS check of the host name " + host);
  return {};
}

}  // namespace platform::tls
