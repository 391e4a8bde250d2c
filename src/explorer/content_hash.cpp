#include "src/explorer/content_hash.hpp"

#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"

namespace remote::content_hash {

std::string sha256_hex(std::string_view bytes) { return platform::base::hex_encode(platform::crypto::sha256(bytes)); }

}  // namespace remote::content_hash
