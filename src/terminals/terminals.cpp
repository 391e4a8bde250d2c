/*
 * Keeps a map from terminal id to its spec and, while one is served, the sender of its pty task,
 * and works out what each task's end means for that entry. An entry is registered without a task,
 * gets one through `store_attached`, and loses it through `ended`, which either drops the entry or
 * leaves it for `lost_on` to list. `store_attached` and `ended` may come in either order for the
 * same attach; the token and `early_end` reconcile them. The coroutines that use the map lock it
 * for their whole body and hand out copies, so a caller holds no reference into it.
 */
#include "src/terminals/terminals.hpp"

namespace terminals {

namespace {

// Does nothing for an entry without a task. The send's result is dropped, so callers go on to
// remove the entry whether or not the Close was taken.
void close_task(const std::optional<AttachedTerminal>& attached) {
  if (attached) (void)attached->input.send(ssh::TermInput{ssh::TermInput::Close{}});
}

}  // namespace

std::string_view word(TerminalState state) { return state == TerminalState::attached ? "attached" : "reattaching"; }

std::uint32_t at_least_two(std::uint32_t cells) { return cells < 2 ? 2 : cells; }

// Judges one write on its own: the two keystrokes must be the whole input, while the
// bracketed-paste marker may stand anywhere in it.
bool is_paste_keystroke(std::string_view data) {
  return data == "\x16" || data == "\x1b[118;5u" || data.find("\x1b[200~") != std::string_view::npos;
}

// The first token is 1, so 0 stays free to mean "no attach" in the comparison `ended` makes. The
// counter is atomic and needs no map lock.
Token Terminals::next_token() { return ++tokens_; }

boost::asio::awaitable<void> Terminals::register_terminal(std::string id, TerminalSpec spec) {
  auto map = co_await map_.lock();
  // Replaces the whole entry, a leftover `early_end` included. A replaced task gets no Close
  // message; it only loses its sender.
  map->insert_or_assign(std::move(id), TerminalEntry{std::move(spec), std::nullopt, std::nullopt});
}

boost::asio::awaitable<std::optional<TerminalSpec>> Terminals::spec(std::string id) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end()) co_return std::nullopt;
  co_return it->second.spec;
}

// Unlike `close`, sends no Close: a task still stored just loses its sender with the entry.
boost::asio::awaitable<void> Terminals::remove(std::string id) {
  auto map = co_await map_.lock();
  map->erase(id);
}

boost::asio::awaitable<void> Terminals::close(std::string id) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end()) co_return;
  // Must come before the erase, which destroys the sender.
  close_task(it->second.attached);
  map->erase(it);
}

boost::asio::awaitable<Stored> Terminals::store_attached(std::string id, AttachedTerminal attached) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end()) co_return Stored{};
  auto& entry = it->second;
  // Only an end with this attach's own token is applied. Say attach 5 ended early: with status 3
  // the entry is erased, without a status it stays registered with no task; both report `ended`.
  if (entry.early_end && entry.early_end->first == attached.token) {
    Ending ending{entry.spec.window, entry.early_end->second};
    if (ending.exit) {
      map->erase(it);
    } else {
      entry.early_end.reset();
      entry.attached.reset();
    }
    co_return Stored{Stored::Kind::ended, ending.window, ending};
  }
  entry.early_end.reset();
  // Assigning over an earlier task destroys its sender. That task's late end then no longer
  // matches the stored token.
  entry.attached = std::move(attached);
  co_return Stored{Stored::Kind::attached, entry.spec.window, std::nullopt};
}

boost::asio::awaitable<void> Terminals::opened(std::string id) {
  auto map = co_await map_.lock();
  if (auto it = map->find(id); it != map->end()) it->second.spec.reopen = false;
}

boost::asio::awaitable<std::optional<Ending>> Terminals::ended(std::string id, Token token,
                                                               std::optional<std::uint32_t> exit) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end()) co_return std::nullopt;
  auto& entry = it->second;
  // With token 4 attached, an end of 3 is ignored and an end of 5 is kept for its store. With no
  // task the comparison is against 0, so an end of any issued token is kept.
  if (!entry.attached || entry.attached->token != token) {
    // An attach later than the current one, whose store hasn't come yet, ended first; an older one is ignored.
    if (token > (entry.attached ? entry.attached->token : 0)) entry.early_end.emplace(token, exit);
    co_return std::nullopt;
  }
  // Copies the window first, because the erase below invalidates `entry`.
  Ending ending{entry.spec.window, exit};
  // Tests whether a status is present, not its value: exit 0 removes the entry just as 75 does.
  if (exit)
    map->erase(it);
  else
    entry.attached.reset();
  co_return ending;
}

boost::asio::awaitable<platform::base::Result<void, std::string>> Terminals::check_owner(std::string id,
                                                                                         std::string window) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it != map->end() && it->second.spec.window != window)
    co_return platform::base::unexpected(std::string(kOtherWindow));
  co_return platform::base::Result<void, std::string>();
}

boost::asio::awaitable<void> Terminals::send(std::string id, ssh::TermInput input, bool paste_stamp) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end() || !it->second.attached) co_return;
  // Stamped before the send, so the paste time is already set when the task gets the bytes. Input
  // for a terminal without a task is dropped along with its stamp.
  if (paste_stamp && it->second.attached->bridge)
    it->second.attached->bridge->stamp_paste(std::chrono::steady_clock::now());
  (void)it->second.attached->input.send(std::move(input));
}

boost::asio::awaitable<platform::base::Result<void, std::string>> Terminals::resize(std::string id, std::string window,
                                                                                    std::uint32_t cols,
                                                                                    std::uint32_t rows) {
  auto map = co_await map_.lock();
  auto it = map->find(id);
  if (it == map->end()) co_return platform::base::Result<void, std::string>();
  auto& entry = it->second;
  if (entry.spec.window != window) co_return platform::base::unexpected(std::string(kOtherWindow));
  // Stored even without a task, so a later attach that reads the spec gets the latest size.
  entry.spec.cols = at_least_two(cols);
  entry.spec.rows = at_least_two(rows);
  if (entry.attached)
    (void)entry.attached->input.send(ssh::TermInput{ssh::TermInput::Resize{entry.spec.cols, entry.spec.rows}});
  co_return platform::base::Result<void, std::string>();
}

boost::asio::awaitable<std::vector<std::string>> Terminals::lost_on(std::string workstation) {
  auto map = co_await map_.lock();
  std::vector<std::string> lost;
  // The map is unordered, so the ids come in no fixed order. A terminal registered but not
  // attached yet is listed too.
  for (const auto& [id, entry] : *map)
    if (!entry.attached && entry.spec.workstation == workstation) lost.push_back(id);
  co_return lost;
}

boost::asio::awaitable<void> Terminals::close_window(std::string window) {
  auto map = co_await map_.lock();
  for (auto it = map->begin(); it != map->end();) {
    if (it->second.spec.window == window) {
      close_task(it->second.attached);
      // `erase` returns the next element, so only the other branch advances the iterator.
      it = map->erase(it);
    } else {
      ++it;
    }
  }
}

boost::asio::awaitable<void> Terminals::clear() {
  auto map = co_await map_.lock();
  for (const auto& [id, entry] : *map) close_task(entry.attached);
  map->clear();
}

boost::asio::awaitable<Terminals::Map> Terminals::snapshot() {
  auto map = co_await map_.lock();
  co_return *map;
}

}  // namespace terminals
