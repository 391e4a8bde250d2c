/*
 * Runs a key's command on a channel of its workstation's connection and turns the lines it can
 * read into events. open registers an entry in the shared table; attach then notes the entry's
 * generation, writes a fresh token into it, starts the channel and stores the input only if both
 * still match. The channel's end callback carries the same pair to ended, which erases the entry
 * or keeps it as lost. The table's lock is released while attach connects, so the entry must be
 * checked again afterwards.
 */
#include "src/runner/host_streams.hpp"

#include <utility>

#include "platform/base/diagnostics.hpp"
#include "platform/rt/runtime.hpp"
#include "src/agent/stops_with_channel.hpp"

namespace remote::host_streams {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;
namespace rt = platform::rt;

namespace {

void close_input(ssh::TermInputSender& input) { (void)input.send(ssh::TermInput{ssh::TermInput::Close{}}); }

// Retries until the stored value is at least seen; a failed exchange reloads now. With 7 stored, a
// seen of 5 changes nothing, and a seen of 9 stores 9.
void raise(std::atomic<std::uint64_t>& counter, std::uint64_t seen) {
  std::uint64_t now = counter.load();
  while (now < seen && !counter.compare_exchange_weak(now, seen)) {
  }
}

// The pump's line handler: on the connection's loop, one line at a time.
ssh::OnLine line_handler(connection::dial::Emit emit, HostStream key,
                         std::shared_ptr<std::atomic<std::uint64_t>> sequence) {
  platform::framework::EventName event = key.line_event();
  return [emit = std::move(emit), key = std::move(key), sequence = std::move(sequence),
          event = std::move(event)](std::string line) {
    auto read = stream_line(key, std::move(line));
    if (!read) return;
    if (read->sequence)
      raise(*sequence, *read->sequence);
    else
      base::diagnostics::warn(std::string(kUnreadableSequence) + read->sequence.error().message);
    emit(event, json::Value(std::move(read->payload)));
  };
}

}  // namespace

asio::awaitable<std::vector<HostStream>> HostStreams::lost_on(std::string workstation) {
  std::vector<HostStream> keys;
  auto table = co_await streams.lock();
  for (const auto& [key, entry] : *table)
    if (!entry.input && entry.workstation.text() == workstation) keys.push_back(key);
  co_return keys;
}

// Clearing under the same lock keeps this silent: ended finds no entry for a closed channel, and
// an attach still under way finds none either and closes its own channel.
asio::awaitable<void> HostStreams::close_all() {
  auto table = co_await streams.lock();
  for (auto& [key, entry] : *table)
    if (entry.input) close_input(*entry.input);
  table->clear();
}

asio::awaitable<base::Result<void, std::string>> open(commands::Context at, Table table, HostStream key,
                                                      ids::WorkstationId workstation, std::uint64_t after) {
  const std::uint64_t generation = table->next_generation.fetch_add(1);
  std::optional<ssh::TermInputSender> replaced;
  {
    auto streams = co_await table->streams.lock();
    StreamEntry entry{workstation, std::make_shared<std::atomic<std::uint64_t>>(after), generation, 0, std::nullopt};
    // entry is passed without a move, so it is still whole for the assignment below when the key
    // is taken.
    auto [it, fresh] = streams->try_emplace(key, entry);
    if (!fresh) {
      // Taken out before the entry is overwritten, so the old channel can be closed once the lock
      // is released. Its end then meets a newer generation, say 4 instead of its own 3, and sends
      // no event.
      replaced = std::move(it->second.input);
      it->second = std::move(entry);
    }
  }
  if (replaced) close_input(*replaced);
  auto attached = co_await attach(at, table, key);
  if (attached) co_return attached;
  {
    // Only this open's own entry: a later open of the same key keeps its stream.
    auto streams = co_await table->streams.lock();
    auto it = streams->find(key);
    if (it != streams->end() && it->second.generation == generation) streams->erase(it);
  }
  co_return attached;
}

asio::awaitable<base::Result<void, std::string>> attach(commands::Context at, Table table, HostStream key) {
  std::optional<ids::WorkstationId> workstation;
  std::shared_ptr<std::atomic<std::uint64_t>> sequence;
  std::uint64_t generation = 0;
  const std::uint64_t token = table->next_attach.fetch_add(1);
  {
    auto streams = co_await table->streams.lock();
    auto it = streams->find(key);
    if (it == streams->end()) co_return base::Result<void, std::string>{};
    workstation = it->second.workstation;
    sequence = it->second.sequence;
    generation = it->second.generation;
    // From here an earlier attach of this entry no longer matches, neither when it comes to store
    // its input nor when its channel ends.
    it->second.attach = token;
  }
  auto live = co_await connection::dial::ensure_live_connection(at.emit, at.account, at.connections, *workstation);
  if (!live) co_return base::unexpected(std::move(live).error().message);

  // Read only now, with the connection up, so the command resumes after the lines an earlier
  // channel delivered in the meantime.
  const auto line = host_call::host_invocation(key.command(sequence->load())).command_line();
  ssh::OnEnd on_end = [emit = at.emit, table, key, generation, token, client = live->connection](ssh::LinesEnd why) {
    // A closed session counts as a dropped connection, whatever ended the channel.
    const bool dropped = why == ssh::LinesEnd::lost || client.is_closed();
    (void)rt::spawn(ended(emit, table, key, generation, token, dropped));
  };
  auto input = co_await ssh::follow_lines(*live, stops_with_channel::wrapped(line),
                                          line_handler(at.emit, key, sequence), std::move(on_end));
  if (!input) co_return base::unexpected(std::move(input).error());

  auto streams = co_await table->streams.lock();
  auto it = streams->find(key);
  if (it != streams->end() && it->second.generation == generation && it->second.attach == token) {
    it->second.input = std::move(*input);
  } else {
    // Closed, replaced, attached by a later attach, or already ended: this channel is not the stream's.
    close_input(*input);
  }
  co_return base::Result<void, std::string>{};
}

asio::awaitable<void> close(Table table, HostStream key) {
  auto streams = co_await table->streams.lock();
  auto it = streams->find(key);
  if (it == streams->end()) co_return;
  if (it->second.input) close_input(*it->second.input);
  // Erased under the lock that sent the close, so ended finds no entry and the interface gets no
  // end event.
  streams->erase(it);
}

asio::awaitable<void> give_up(connection::dial::Emit emit, Table table, HostStream key) {
  bool had = false;
  {
    auto streams = co_await table->streams.lock();
    // The erase count decides, so two calls for one key send a single end event.
    had = streams->erase(key) > 0;
  }
  if (had) emit(key.end_event(), json::Value());
}

asio::awaitable<void> give_up_lost_on(connection::dial::Emit emit, Table table, std::string workstation) {
  const auto keys = co_await table->lost_on(std::move(workstation));
  for (const auto& key : keys) co_await give_up(emit, table, key);
}

asio::awaitable<void> ended(connection::dial::Emit emit, Table table, HostStream key, std::uint64_t generation,
                            std::uint64_t token, bool connection_dropped) {
  auto streams = co_await table->streams.lock();
  auto it = streams->find(key);
  if (it == streams->end() || it->second.generation != generation || it->second.attach != token) co_return;
  if (connection_dropped) {
    // Lost: kept without input (and without an attach) for the supervisor to attach again.
    it->second.input.reset();
    // Tokens start at 1, so 0 matches no attach. If the channel dropped before attach stored its
    // input, that attach fails its check and the entry stays lost instead of holding a dead input.
    it->second.attach = 0;
    if (key.is_engine()) emit({kLostEvent, key.id_text()}, json::Value());
    co_return;
  }
  streams->erase(it);
  emit(key.end_event(), json::Value());
}

}  // namespace remote::host_streams
