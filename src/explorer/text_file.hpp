#pragma once
// A text file's bytes as the editor gets them: without the UTF-8 byte-order mark, with CRLF endings made LF when
// every ending is CRLF, and the reason the editor must keep it read-only when it can't be saved back unchanged.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/agent/host_vocabulary.hpp"

namespace remote::text_file {

enum class LineEnding : std::uint8_t { lf, crlf };
enum class ReadOnlyReason : std::uint8_t { unsupported_encoding, mixed_line_endings };

using host_vocabulary::read_json;
using host_vocabulary::to_json;
using host_vocabulary::word;

struct Decoded {
  std::string text;
  LineEnding line_ending = LineEnding::lf;
  bool has_byte_order_mark = false;
  std::optional<ReadOnlyReason> read_only;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

Decoded decode(std::string_view bytes);

}  // namespace remote::text_file

template <>
struct remote::host_vocabulary::WordList<remote::text_file::LineEnding> {
  static constexpr std::array<std::string_view, 2> words = {"lf", "crlf"};
};
template <>
struct remote::host_vocabulary::WordList<remote::text_file::ReadOnlyReason> {
  static constexpr std::array<std::string_view, 2> words = {"unsupported_encoding", "mixed_line_endings"};
};
