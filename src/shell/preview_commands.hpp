/*
 * Declares two kinds of handler: coroutines for opening and reloading, and plain functions that
 * have their answer on return.
 */
#pragma once
// The preview views' commands (src/desktop/preview_view does the work).

#include <optional>
#include <string>

#include "src/desktop/preview_view/preview_view.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// The coroutine keeps its own `Call`, because a reference could dangle once it suspends.
boost::asio::awaitable<Answer> preview_view_open(Call call, std::string key, std::string url,
                                                 preview_view::Bounds bounds);
Answer preview_view_place(Call& call, std::string key, preview_view::Bounds bounds);
Answer preview_view_hide(Call& call);
Answer preview_view_close(Call& call, std::string key);
boost::asio::awaitable<Answer> preview_view_reload(Call call);
Answer preview_view_watermark(Call& call, std::optional<std::string> text);
Answer preview_view_pick(Call& call, bool is_picking);

}  // namespace lib
