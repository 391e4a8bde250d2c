#pragma once
// The crypto tests' vectors are written in hex.

#include <string>
#include <string_view>

#include "platform/base/encoding.hpp"

namespace platform::crypto::test {

inline std::string unhex(std::string_view h) { return base::hex_decode(h).value(); }

}  // namespace platform::crypto::test
