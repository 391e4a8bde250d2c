#pragma once
// What the crypto library's own files share about OpenSSL digests.

#include <openssl/evp.h>

namespace platform::crypto::detail {

// SHA-256, fetched once: a digest named per call (EVP_sha256(), one-shot HMAC) is looked up in OpenSSL's method
// store on every use, under locks that threads hashing at once contend on.
const EVP_MD* sha256_md();

}  // namespace platform::crypto::detail
