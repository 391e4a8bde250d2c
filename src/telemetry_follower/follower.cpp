/*
 * Fetches the signed-in user's telemetry policy and turns the answer into one of three outcomes:
 * apply the policy, apply none, or leave the pipeline as it is. follow() repeats refresh() without
 * end and waits between steps for the interval or the wake. The identity epoch read at the start
 * of a step goes along with each apply, which ties the outcome to the identity it was fetched for.
 */
#include "src/telemetry_follower/follower.hpp"

#include "platform/base/time.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "src/account/api/api.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/panics.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/telemetry/wake.hpp"

namespace telemetry::follower {

namespace rt = platform::rt;
namespace json = platform::json;

boost::asio::awaitable<void> refresh(account::AccountState& app, Settings settings) {
  // Must come before the identity and the request: if the identity changes during the await, the
  // older epoch shows that the answer belongs to the previous one.
  const std::uint64_t epoch = identity::EPOCH.load(std::memory_order_seq_cst);
  const identity::Identity who = identity::current();
  if (!who.user_id) {
    pipeline::apply(std::nullopt, epoch, settings.pipeline);
    co_return;
  }
  const std::string method = "GET";
  const std::string path(kPolicyPath);
  auto answer = co_await api::call_with(app, method, path, std::nullopt);
  if (!answer) {
    if (answer.error().is<api::ApiFailure::SignedOut>()) {
      pipeline::apply(std::nullopt, epoch, settings.pipeline);
    } else {
      diagnostic(kKept);
    }
    co_return;
  }
  const unsigned status = answer->status;
  if (status == 401 || status == 403) {
    pipeline::apply(std::nullopt, epoch, settings.pipeline);
    co_return;
  }
  // Any other status says nothing about the member's policy, so the current one stays until it
  // expires.
  if (status != 200) {
    diagnostic(kKept);
    co_return;
  }
  const policy::Checked checked = policy::policy_from(json::Node::from(answer->body), platform::base::now_ms());
  if (const auto* p = std::get_if<policy::Policy>(&checked)) {
    pipeline::apply(*p, epoch, settings.pipeline);
  } else {
    // A result that is neither a policy nor an InvalidPolicy applies none as well, but without a
    // diagnostic.
    if (const auto* invalid = std::get_if<policy::InvalidPolicy>(&checked)) diagnostic(invalid->display());
    pipeline::apply(std::nullopt, epoch, settings.pipeline);
  }
}

boost::asio::awaitable<void> follow(account::AccountState& app, Settings settings) {
  panics::install_relay();
  for (;;) {
    co_await refresh(app, settings);
    // The wake is a remembered permit: one given while the step ran ends this wait at once.
    auto timer = rt::sleep(settings.interval);
    auto woken = WAKE.wait();
    (void)co_await rt::select(std::move(timer), std::move(woken));
  }
}

}  // namespace telemetry::follower
