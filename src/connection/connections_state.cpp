#include "src/connection/connections_state.hpp"

#include "src/connection/observations.hpp"

namespace connection {

boost::asio::awaitable<void> ConnectionsState::close_all() {
  // The failure cache first, so that a dial still running discards what it makes; the connections last.
  co_await attempts.reset();
  co_await connections.close_all();
}

namespace {

bool is_list(std::string_view path) { return path.starts_with("/v1/workspaces/") && path.ends_with("/workstations"); }

// One workstation's own page, /v1/workstations/{id}, with nothing after the id.
bool is_detail(std::string_view path) {
  constexpr std::string_view prefix = "/v1/workstations/";
  if (!path.starts_with(prefix)) return false;
  const std::string_view id = path.substr(prefix.size());
  return !id.empty() && id.find_first_of("/?") == std::string_view::npos;
}

}  // namespace

void ConnectionsState::observe(account::AccountState& account) {
  account.observe_bridge(account::BridgeObserver{
      .wants = [](std::string_view method, std::string_view path) {
        return method == "GET" && (is_list(path) || is_detail(path));
      },
      .before = [this]() -> boost::asio::awaitable<std::uint64_t> { co_return co_await attempts.generation(); },
      .after = [this](std::uint64_t mark,
                      const account::Answered& answer) -> boost::asio::awaitable<std::optional<std::string>> {
        if (answer.status != 200) co_return std::nullopt;
        if (is_detail(answer.path)) {
          // The workstation's page is polled far more often than the list while it restarts: a state it reports
          // forgets a refusal remembered from before, so a workstation back to running is dialled again at once.
          // The page's own reader judges the answer; one this can't read changes nothing here.
          auto one = platform::json::read<observations::Workstation>(platform::json::Node::from(answer.body));
          if (one) {
            std::vector<std::pair<std::string, std::string>> states{{one->id, one->state}};
            co_await attempts.observe(mark, std::move(states));
          }
          co_return std::nullopt;
        }
        auto list = observations::Workstations::read(platform::json::Node::from(answer.body));
        if (!list) co_return std::string(kInvalidList);
        co_await attempts.observe(mark, list->states());
        co_return std::nullopt;
      },
  });
}

}  // namespace connection
