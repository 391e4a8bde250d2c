/*
 * Starts and stops three kinds of followed stream and lets the reconnect supervisor revive or
 * abandon them. Each command builds a key from its ids and passes it to a shared start or stop; a
 * stop reaches its stream by building the same key again. The supervisor's hooks carry debug texts
 * instead of keys, so they search the shared table to get from a text back to its key.
 */
#include "src/shell/stream_commands.hpp"

#include <utility>

#include "src/shell/agent_commands.hpp"

namespace lib {

namespace asio = boost::asio;
namespace hs = remote::host_streams;

namespace {

asio::awaitable<Answer> start(Call call, hs::HostStream key, remote::ids::WorkstationId workstation,
                              std::uint64_t after) {
  AppState& state = call.state();
  auto opened = co_await hs::open(agent_context(call.app, state), state.host_streams, std::move(key),
                                  std::move(workstation), after);
  if (!opened) co_return base::unexpected(json::Value(std::move(opened).error()));
  co_return json::Value();
}

// The close's outcome isn't inspected, so the answer is null even if the key had no stream.
asio::awaitable<Answer> stop(Call call, hs::HostStream key) {
  co_await hs::close(call.state().host_streams, std::move(key));
  co_return json::Value();
}

// The registered key whose debug text is `item` (the supervisor's hooks speak in texts).
asio::awaitable<std::optional<hs::HostStream>> find(const hs::Table& table, const std::string& item) {
  // The table stays locked for the scan and is released on return. The caller gets a copy of the
  // key, which remains valid even if the entry is removed before it is used.
  auto streams = co_await table->streams.lock();
  for (const auto& [key, entry] : *streams)
    if (key.debug() == item) co_return key;
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Answer> host_engine_watch_start(Call call, remote::ids::WorkstationId workstation) {
  // The id is copied into the key because the next line still moves it into start; the stop
  // handlers have no second use and move it at once. The caller gives no position here, so `after`
  // is 0.
  hs::HostStream key{hs::HostStream::Engine{workstation}};
  co_return co_await start(std::move(call), std::move(key), std::move(workstation), 0);
}
asio::awaitable<Answer> host_engine_watch_stop(Call call, remote::ids::WorkstationId workstation) {
  hs::HostStream key{hs::HostStream::Engine{std::move(workstation)}};
  co_return co_await stop(std::move(call), std::move(key));
}
asio::awaitable<Answer> host_watch_start(Call call, remote::ids::WorkstationId workstation) {
  hs::HostStream key{hs::HostStream::Watch{workstation}};
  co_return co_await start(std::move(call), std::move(key), std::move(workstation), 0);
}
asio::awaitable<Answer> host_watch_stop(Call call, remote::ids::WorkstationId workstation) {
  hs::HostStream key{hs::HostStream::Watch{std::move(workstation)}};
  co_return co_await stop(std::move(call), std::move(key));
}
asio::awaitable<Answer> host_follow_start(Call call, remote::ids::WorkstationId workstation,
                                          remote::ids::DiscussionId discussion, std::uint64_t after) {
  // The key holds the discussion alone, which is why stopping needs no workstation. Following the
  // same discussion through another workstation therefore gives the same key.
  hs::HostStream key{hs::HostStream::Follow{std::move(discussion)}};
  co_return co_await start(std::move(call), std::move(key), std::move(workstation), after);
}
asio::awaitable<Answer> host_follow_stop(Call call, remote::ids::DiscussionId discussion) {
  hs::HostStream key{hs::HostStream::Follow{std::move(discussion)}};
  co_return co_await stop(std::move(call), std::move(key));
}

// The hooks are called long after this returns, so they capture by value. As coroutine lambdas
// they read their captures from the closure, so the hooks must stay in place while a call is still
// running.
void fill_stream_hooks(connection::supervisor::Hooks& hooks, connection::dial::Emit emit,
                       std::shared_ptr<AppState> state) {
  hs::Table table = state->host_streams;
  hooks.streams.on = [table](std::string workstation) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> items;
    // These texts come back as `item` in the hooks below, so they must be made by the same debug()
    // that find compares with.
    for (const auto& key : co_await table->lost_on(std::move(workstation))) items.push_back(key.debug());
    co_return items;
  };
  hooks.streams.attach = [emit, state, table](std::string item) -> asio::awaitable<base::Result<void, std::string>> {
    auto key = co_await find(table, item);
    // A stream stopped since it was listed counts as success, so the supervisor isn't handed a
    // failure for something no longer wanted.
    if (!key) co_return base::Result<void, std::string>{};
    // No command call exists here, so the context is put together from the captured emitter and
    // the state's own parts.
    remote::commands::Context at{emit, state->account, state->connection, state->outdated_hosts};
    co_return co_await hs::attach(std::move(at), table, std::move(*key));
  };
  hooks.give_up = [emit, table](std::string item) -> asio::awaitable<void> {
    auto key = co_await find(table, item);
    // An unknown text is ignored: there is nothing left to give up.
    if (key) co_await hs::give_up(emit, table, std::move(*key));
  };
  hooks.give_up_lost_on = [emit, table](std::string workstation) -> asio::awaitable<void> {
    co_await hs::give_up_lost_on(emit, table, std::move(workstation));
  };
}

}  // namespace lib
