#include "src/explorer/text_file.hpp"

#include "platform/base/text.hpp"

namespace remote::text_file {

namespace base = platform::base;

Decoded decode(std::string_view bytes) {
  Decoded out;
  // The mark comes off first: a file whose only fault would be the mark is still UTF-8.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    out.has_byte_order_mark = true;
  }
  if (!base::is_valid_utf8(bytes)) {
    out.text = base::utf8_lossy(bytes);
    out.read_only = ReadOnlyReason::unsupported_encoding;
    return out;
  }
  std::size_t crlf = 0, lone_lf = 0, lone_cr = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      // A CR at the very end has no LF after it: it is lone.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else {
        ++lone_cr;
      }
    } else if (bytes[i] == '\n') {
      ++lone_lf;
    }
  }
  if (lone_cr > 0 || (crlf > 0 && lone_lf > 0)) {
    out.text = std::string(bytes);
    out.read_only = ReadOnlyReason::mixed_line_endings;
    return out;
  }
  if (crlf == 0) {
    out.text = std::string(bytes);
    return out;
  }
  out.text.reserve(bytes.size() - crlf);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out.text += bytes[i];
  out.line_ending = LineEnding::crlf;
  return out;
}

}  // namespace remote::text_file
