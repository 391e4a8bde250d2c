#pragma once
// The thin handler of terminal_upload: a file dropped on a terminal, stored on the terminal's workstation.

#include "src/shell/dispatch.hpp"

namespace lib {

// The raw body named by its `x-file-name` and `x-terminal-id` headers; the stored path as a JSON string, or the
// failure text.
boost::asio::awaitable<Answer> terminal_upload(Call call);

}  // namespace lib
