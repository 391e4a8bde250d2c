#pragma once
// What the terminal tests share: the pump's end of a terminal's input, and whether it holds just the close.

#include <variant>

#include "platform/rt/channel.hpp"
#include "src/connection/channels.hpp"

namespace terminals::test {

using Receiver = platform::rt::Receiver<ssh::TermInput>;

// The messages that reached the pump's end so far are exactly one close.
inline bool got_close(Receiver& r) {
  auto items = r.take_buffered();
  return items.size() == 1 && std::holds_alternative<ssh::TermInput::Close>(items.front().message);
}

}  // namespace terminals::test
