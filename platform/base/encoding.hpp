#pragma once
// Byte encodings. Bytes travel in std::string (any byte value allowed).

#include <optional>
#include <string>
#include <string_view>

namespace platform::base {

std::string base64_encode(std::string_view bytes);     // standard alphabet, with '=' padding
std::string base64url_encode(std::string_view bytes);  // URL-safe alphabet, no padding (JOSE form)
// Appends the standard encoding of `bytes` to `out`. Bytes encoded piece by piece, every piece but the last a whole
// number of three-byte groups, give the text of the whole.
void base64_append(std::string& out, std::string_view bytes);
// Strict decoders: nullopt on any character outside the alphabet, bad padding or non-zero trailing bits.
std::optional<std::string> base64_decode(std::string_view text);     // padding required
std::optional<std::string> base64url_decode(std::string_view text);  // padding optional

std::string hex_encode(std::string_view bytes);  // lowercase
std::optional<std::string> hex_decode(std::string_view text);  // either case; nullopt on odd length or non-hex

}  // namespace platform::base
