// Asio's compiled parts, once for the whole program: every other file includes only its declarations
// (BOOST_ASIO_SEPARATE_COMPILATION), which keeps their implementation out of each translation unit.
#include <openssl/crypto.h>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>

namespace {

// OpenSSL stays set up until the process ends. By default it frees its state (its locks among it) in an exit
// handler, while threads that are never joined (the shared runtime, the connection loops, detached work) may still
// be encrypting a packet or drawing random bytes; such a thread then takes a lock that is gone, and the process
// crashes on its way out. This runs before `main`, ahead of any other use of OpenSSL, which is the only time the
// choice can be made; every program that links Asio links this file.
struct KeepOpenSsl {
  KeepOpenSsl() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
};
const KeepOpenSsl kKeepOpenSsl __attribute__((init_priority(101)));

}  // namespace
