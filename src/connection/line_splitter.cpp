/*
 * Cuts a byte stream into text lines, keeping only the unfinished one between calls. Each round of
 * push takes the bytes up to one line feed and completes a line, stores the piece or discards it;
 * finish then settles what is left at the end of the stream.
 */
#include "src/connection/line_splitter.hpp"

#include "platform/base/text.hpp"

namespace ssh {

namespace {
std::string without_trailing_returns(std::string text) {
  const auto kept = text.find_last_not_of('\r');
  text.resize(kept == std::string::npos ? 0 : kept + 1);
  return text;
}
}  // namespace

std::optional<std::string> LineSplitter::finish() {
  const bool skipped = skipping_;
  skipping_ = false;
  if (skipped || buffer_.empty()) return std::nullopt;
  std::string text = platform::base::utf8_lossy(buffer_);
  buffer_.clear();
  return without_trailing_returns(std::move(text));
}

std::vector<std::string> LineSplitter::push(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (skipping_) {
      if (feed == std::string_view::npos) return lines;
      skipping_ = false;
    } else if (buffer_.size() + piece.size() > limit_) {
      buffer_.clear();
      buffer_.shrink_to_fit();
      ++dropped_;
      // Only an unfinished line needs skipping: a piece that is too long but has its line feed
      // here is already over.
      skipping_ = feed == std::string_view::npos;
      if (skipping_) return lines;
    } else if (feed == std::string_view::npos) {
      buffer_.append(piece);
      return lines;
    } else {
      // The common case, a whole line inside one chunk, is decoded without copying it into the buffer first.
      std::string text;
      if (buffer_.empty()) {
        text = platform::base::utf8_lossy(piece);
      } else {
        buffer_.append(piece);
        text = platform::base::utf8_lossy(buffer_);
        buffer_.clear();
      }
      lines.push_back(without_trailing_returns(std::move(text)));
    }
    // The branches without a line feed have returned by now, so feed is a real position; npos + 1
    // would wrap to 0 and loop forever.
    bytes.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace ssh
