#include "src/connection/attempts.hpp"

namespace connection::attempts {

boost::asio::awaitable<std::uint64_t> Attempts::generation() {
  auto m = co_await memory.lock();
  co_return m->generation;
}

boost::asio::awaitable<void> Attempts::reset() {
  auto m = co_await memory.lock();
  ++m->generation;
  m->workstations.clear();
}

boost::asio::awaitable<void> Attempts::observe(std::uint64_t noted,
                                               std::vector<std::pair<std::string, std::string>> states) {
  auto m = co_await memory.lock();
  if (m->generation != noted) co_return;
  for (auto& [id, state] : states) {
    Workstation& w = m->workstations[id];
    if (!w.observed) {
      w.observed = std::move(state);
    } else if (*w.observed != state) {
      ++w.generation;
      if (w.failure && !w.failure->retryable) w.failure.reset();
      w.observed = std::move(state);
    }
  }
}

}  // namespace connection::attempts
