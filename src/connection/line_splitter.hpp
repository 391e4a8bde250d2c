#pragma once
// Output of a remote command cut into lines: at each line feed, decoded as UTF-8 (invalid bytes become U+FFFD)
// once the line is whole, so a character split across two chunks still decodes, with every carriage return at the
// line's end removed. What follows the last line feed waits for the next chunk, or for `finish`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// A line this long without a line feed is given up: its bytes are dropped up to the next line feed and the line
// never comes out, so a peer that never ends a line can't fill memory.
inline constexpr std::size_t kLineLimit = std::size_t{64} << 20;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t limit = kLineLimit) : limit_(limit) {}

  // The lines these bytes complete, in order (empty lines as empty texts).
  std::vector<std::string> push(std::string_view bytes);

  // The unterminated text after the last line feed as a line, once the output has ended; none when nothing waits.
  std::optional<std::string> finish();

  // Lines given up for their length so far.
  std::size_t dropped() const { return dropped_; }
  // Bytes waiting for their line feed.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t limit_;
  std::size_t dropped_ = 0;
  bool skipping_ = false;  // inside a line that was given up, until its line feed
};

}  // namespace ssh
