/*
 * Answers the page's questions about a workstation by awaiting the agent and turning its reply
 * into a value or a JSON error. A handler moves its arguments into one remote call, made with a
 * context built from the call's app and state. The discussion, transcript and project reads end in
 * `list`, which writes the JSON text directly, while the two review reads share `pull_request` and
 * differ only in the verb they pass.
 */
#include "src/shell/workstation_read_commands.hpp"

#include <utility>

#include "platform/json/fields.hpp"
#include "src/explorer/host_projects.hpp"
#include "src/explorer/host_sessions.hpp"
#include "src/explorer/pull_request_commands.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib {

namespace {

// Written straight from the items, in the key order the page has always had (a Value's, byte order).
template <class T>
Outcome list(const base::Result<std::vector<T>, remote::host_reply::HostFailure>& read) {
  // Returning before the writer exists means a failed read yields only the host failure in its
  // JSON form, never partly written text.
  if (!read) return base::unexpected(json::Value(remote::host_reply::to_json(read.error())));
  json::Written out;
  // The writer fills `out.text`, so `out` has to be declared before it.
  json::Writer w(out.text, json::Order::bytes);
  json::write_list_to(w, *read);
  return out;
}

// Unlike `list`, this passes the reply on as it came: the error is only wrapped as a JSON value,
// without the host failure conversion.
boost::asio::awaitable<Answer> pull_request(Call call, remote::ids::WorkstationId workstation,
                                            remote::ids::ProjectPath project, AtLeastOne number,
                                            remote::pull_request_commands::Verb verb) {
  auto read = co_await remote::pull_request_commands::read(
      agent_context(call.app, call.state()), std::move(workstation), std::move(project), number.value, verb);
  if (!read) co_return base::unexpected(json::Value(std::move(read).error()));
  co_return std::move(*read);
}

}  // namespace

// Each handler's call keeps the state alive while the agent answers.
boost::asio::awaitable<Outcome> host_discussions(Call call, remote::ids::WorkstationId workstation) {
  auto read =
      co_await remote::host_sessions::discussions(agent_context(call.app, call.state()), std::move(workstation));
  // `list` takes the read by const reference, so the result stays in a local until its text is
  // written.
  co_return list(read);
}

boost::asio::awaitable<Outcome> host_transcript(Call call, remote::ids::WorkstationId workstation,
                                                remote::ids::DiscussionId discussion) {
  auto read = co_await remote::host_sessions::transcript(agent_context(call.app, call.state()), std::move(workstation),
                                                         std::move(discussion));
  co_return list(read);
}

boost::asio::awaitable<Outcome> workstation_projects(Call call, remote::ids::WorkstationId workstation) {
  auto read = co_await remote::host_projects::projects(agent_context(call.app, call.state()), std::move(workstation));
  co_return list(read);
}

boost::asio::awaitable<Answer> pull_request_review_diff(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number) {
  // The arguments move into the inner coroutine, which then owns the call until the reply arrives.
  co_return co_await pull_request(std::move(call), std::move(workstation), std::move(project), number,
                                  remote::pull_request_commands::Verb::diff);
}

boost::asio::awaitable<Answer> pull_request_review_view(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number) {
  co_return co_await pull_request(std::move(call), std::move(workstation), std::move(project), number,
                                  remote::pull_request_commands::Verb::view);
}

}  // namespace lib
