/*
 * Each handler passes the app and the shared preview state to the preview module and turns its
 * result into an answer. Most results carry no value and go through one helper, while placing
 * returns a value of its own. Opening and reloading are awaited; the others finish within the
 * call.
 */
#include "src/shell/preview_commands.hpp"

namespace lib {

namespace {

// Success becomes a null JSON value, failure the module's error.
Answer answer(const preview_view::Done& done) {
  if (!done) return base::unexpected(json::Value(done.error()));
  return json::Value();
}

}  // namespace

boost::asio::awaitable<Answer> preview_view_open(Call call, std::string key, std::string url,
                                                 preview_view::Bounds bounds) {
  // The pointer itself is passed here and in reload, where the synchronous handlers pass the
  // object behind it.
  preview_view::Done done =
      co_await preview_view::open(call.app, call.managed->preview, std::move(key), std::move(url), bounds);
  co_return answer(done);
}

Answer preview_view_place(Call& call, std::string key, preview_view::Bounds bounds) {
  // `answer` doesn't fit here, since it would drop the value that placing returns.
  auto placed = preview_view::place(call.app, *call.managed->preview, key, bounds);
  if (!placed) return base::unexpected(json::Value(placed.error()));
  return json::Value(*placed);
}

Answer preview_view_hide(Call& call) { return answer(preview_view::hide(call.app, *call.managed->preview)); }

Answer preview_view_close(Call& call, std::string key) {
  return answer(preview_view::close(call.app, *call.managed->preview, key));
}

boost::asio::awaitable<Answer> preview_view_reload(Call call) {
  preview_view::Done done = co_await preview_view::reload(call.app, call.managed->preview);
  co_return answer(done);
}

Answer preview_view_watermark(Call& call, std::optional<std::string> text) {
  return answer(preview_view::set_watermark(call.app, *call.managed->preview, std::move(text)));
}

Answer preview_view_pick(Call& call, bool is_picking) {
  return answer(preview_view::set_picking(call.app, *call.managed->preview, is_picking));
}

}  // namespace lib
