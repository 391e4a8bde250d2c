#pragma once
// What the account subsystem owns of the application state: the HTTP client, the sign-in state behind the account
// lock, the selected organization with its generation, the pending browser sign-in, and the observers of the
// service's answers. The shell's AppState holds one of these; account code takes it, never AppState.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/account_sign_in.hpp"
#include "src/account/auth/auth.hpp"
#include "src/account/organization_generation.hpp"

namespace account {

namespace rt = platform::rt;

// One successful answer of the service, as higher subsystems hear of it.
struct Answered {
  std::string_view method;
  std::string_view path;  // the path and query the call was made with
  std::uint16_t status;
  const platform::json::Value& body;
};

// A subsystem that must hear of some answers (the member's identity, say). `wants` picks the answers; `tell` hears
// them under the organization lock, after the check that the organization is still the one the call was made for,
// so a late answer for an organization the member has left is never told.
struct AnswerObserver {
  std::function<bool(std::string_view method, std::string_view path, std::uint16_t status)> wants;
  std::function<void(const Answered&)> tell;
};

// A subsystem that reads some of the interface's own calls through the API bridge (the workstation list, say).
// `wants` picks the calls by route; `before` runs before such a call and gives a mark; `after` hears its answer
// with that mark and may refuse it with a sentence, which becomes the command's failure.
struct BridgeObserver {
  std::function<bool(std::string_view method, std::string_view path)> wants;
  std::function<boost::asio::awaitable<std::uint64_t>()> before;
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::uint64_t mark, const Answered&)> after;
};

class AccountState {
 public:
  explicit AccountState(platform::http::Client client) : http(std::move(client)) {}

  platform::http::Client http;
  rt::Guarded<auth::Auth> auth;  // the account lock
  rt::Guarded<std::optional<std::string>> organization;
  std::atomic<std::uint64_t> organization_generation{0};
  account_sign_in::SignInWait sign_in_wait;

  // The organization snapshot of a service call, read under the organization lock.
  boost::asio::awaitable<::organization_generation::Selection> selection() {
    auto selected = co_await organization.lock();
    co_return ::organization_generation::Selection{*selected, organization_generation.load()};
  }

  // Registered at start-up, before any call; told in the order of registration.
  void observe_answers(AnswerObserver observer) { answer_observers_.push_back(std::move(observer)); }
  void observe_bridge(BridgeObserver observer) { bridge_observers_.push_back(std::move(observer)); }
  const std::vector<AnswerObserver>& answer_observers() const noexcept { return answer_observers_; }
  const std::vector<BridgeObserver>& bridge_observers() const noexcept { return bridge_observers_; }

 private:
  std::vector<AnswerObserver> answer_observers_;
  std::vector<BridgeObserver> bridge_observers_;
};

}  // namespace account
