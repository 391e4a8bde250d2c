#pragma once
// SSH wire values: big-endian 32-bit numbers and length-prefixed strings, as keys, blobs and request data carry them.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::base::wire {

inline void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

inline void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Reads a number from the front of `in` and drops it; false when fewer than four bytes are left.
inline bool read_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(in[i]);
  in.remove_prefix(4);
  return true;
}

// Reads a string from the front of `in` and drops it; false when its length runs past the end.
inline bool read_string(std::string_view& in, std::string_view& s) {
  std::uint32_t n = 0;
  if (!read_u32(in, n) || in.size() < n) return false;
  s = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

}  // namespace platform::base::wire
