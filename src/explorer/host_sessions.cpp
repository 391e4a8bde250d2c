#include "src/explorer/host_sessions.hpp"

#include <string_view>
#include <utility>

#include "platform/base/text.hpp"
#include "src/agent/host_call.hpp"
#include "src/connection/ensure.hpp"

namespace remote::host_sessions {

namespace {

namespace base = platform::base;
using host_reply::HostFailure;

// What a session line gave, its standard output as relayed (`watch` sees it arrive).
boost::asio::awaitable<base::Result<ssh::CallOutput, HostFailure>> session_call(commands::Context at,
                                                                                ids::WorkstationId workstation,
                                                                                std::string line,
                                                                                ssh::OutputWatcher watch = {}) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(HostFailure::connection(std::move(calls).error().message));
  auto output = co_await calls->relayed(std::move(line), std::string(), std::move(watch));
  if (!output) co_return base::unexpected(HostFailure::connection(std::move(output).error()));
  co_return std::move(*output);
}

// The decoded standard output of a session line the agent didn't refuse (valid output, the usual case, is taken as
// it is rather than decoded into a copy).
boost::asio::awaitable<base::Result<std::string, HostFailure>> session_output(commands::Context at,
                                                                              ids::WorkstationId workstation,
                                                                              std::string line) {
  auto output = co_await session_call(std::move(at), std::move(workstation), std::move(line));
  if (!output) co_return base::unexpected(std::move(output).error());
  if (!base::is_valid_utf8(output->out)) output->out = base::utf8_lossy(output->out);
  if (auto refused = host_files::refusal_of(output->out, output->err, output->exit))
    co_return base::unexpected(*refused);
  co_return std::move(output->out);
}

}  // namespace

boost::asio::awaitable<Discussions> discussions(commands::Context at, ids::WorkstationId workstation) {
  // The list is read while it arrives: only its last discussions are left to read after the last byte.
  host_files::DiscussionsReading reading;
  ssh::OutputWatcher watch = [&reading](std::string_view so_far) { reading.feed(so_far); };
  auto output = co_await session_call(std::move(at), std::move(workstation),
                                      host_files::session_client("discussions", {}), std::move(watch));
  if (!output) co_return base::unexpected(std::move(output).error());
  co_return reading.finish(output->out, output->err, output->exit);
}

boost::asio::awaitable<Transcript> transcript(commands::Context at, ids::WorkstationId workstation,
                                              ids::DiscussionId discussion) {
  auto text = co_await session_output(
      std::move(at), std::move(workstation),
      host_files::session_client("transcript", host_call::flag("discussion", discussion.text())));
  if (!text) co_return base::unexpected(std::move(text).error());
  co_return host_files::transcript_lines(*text);
}

}  // namespace remote::host_sessions
