#include "src/shell/workstation_read_commands.hpp"

#include <utility>

#include "src/explorer/host_projects.hpp"
#include "src/explorer/host_sessions.hpp"
#include "src/explorer/pull_request_commands.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib {

namespace {

Answer failure(const remote::host_reply::HostFailure& f) {
  return base::unexpected(json::Value(remote::host_reply::to_json(f)));
}

template <class T, class Project>
Answer list(const base::Result<std::vector<T>, remote::host_reply::HostFailure>& read, Project project) {
  if (!read) return failure(read.error());
  json::Value out = json::Value::array();
  out.get_ref<json::Value::array_t&>().reserve(read->size());
  for (const auto& item : *read) out.push_back(project(item));
  return out;
}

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
boost::asio::awaitable<Answer> host_discussions(Call call, remote::ids::WorkstationId workstation) {
  auto read =
      co_await remote::host_sessions::discussions(agent_context(call.app, call.state()), std::move(workstation));
  co_return list(read, [](const remote::host_files::HostDiscussion& d) { return remote::host_files::to_value(d); });
}

boost::asio::awaitable<Answer> host_transcript(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::DiscussionId discussion) {
  auto read = co_await remote::host_sessions::transcript(agent_context(call.app, call.state()), std::move(workstation),
                                                         std::move(discussion));
  co_return list(read, [](const std::string& line) { return json::Value(line); });
}

boost::asio::awaitable<Answer> workstation_projects(Call call, remote::ids::WorkstationId workstation) {
  auto read = co_await remote::host_projects::projects(agent_context(call.app, call.state()), std::move(workstation));
  co_return list(read, [](const remote::ids::ProjectPath& p) { return json::Value(p.text()); });
}

boost::asio::awaitable<Answer> pull_request_review_diff(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number) {
  co_return co_await pull_request(std::move(call), std::move(workstation), std::move(project), number,
                                  remote::pull_request_commands::Verb::diff);
}

boost::asio::awaitable<Answer> pull_request_review_view(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number) {
  co_return co_await pull_request(std::move(call), std::move(workstation), std::move(project), number,
                                  remote::pull_request_commands::Verb::view);
}

}  // namespace lib
