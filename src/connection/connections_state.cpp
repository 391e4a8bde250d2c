#include "src/connection/connections_state.hpp"

#include "src/connection/observations.hpp"

namespace connection {

boost::asio::awaitable<void> ConnectionsState::close_all() {
  // The failure cache first, so that a dial still running discards what it makes; the connections last.
  co_await attempts.reset();
  co_await connections.close_all();
}

void ConnectionsState::observe(account::AccountState& account) {
  account.observe_bridge(account::BridgeObserver{
      .wants =
          [](std::string_view method, std::string_view path) {
            return method == "GET" && path.starts_with("/v1/workspaces/") && path.ends_with("/workstations");
          },
      .before = [this]() -> boost::asio::awaitable<std::uint64_t> { co_return co_await attempts.generation(); },
      .after = [this](std::uint64_t mark,
                      const account::Answered& answer) -> boost::asio::awaitable<std::optional<std::string>> {
        if (answer.status != 200) co_return std::nullopt;
        auto list = observations::Workstations::read(platform::json::Node::from(answer.body));
        if (!list) co_return std::string(kInvalidList);
        co_await attempts.observe(mark, list->states());
        co_return std::nullopt;
      },
  });
}

}  // namespace connection
