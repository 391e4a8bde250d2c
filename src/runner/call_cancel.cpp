/*
 * Keeps running calls findable by identifier so that another caller can cancel them. `watch`
 * registers a fresh signal and returns a guard, `cancel` fires that signal, and the guard's
 * destructor takes the entry out again.
 */
#include "src/runner/call_cancel.hpp"

#include <utility>

namespace remote::call_cancel {

void CallCancels::put(const ids::CallId& call, std::shared_ptr<ssh::CancelSignal> signal) {
  // Declared before the lock, so it is destroyed after it: a displaced signal is released once the
  // mutex is free.
  std::shared_ptr<ssh::CancelSignal> replaced;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = calls_.try_emplace(std::string(call.text()), signal);
  if (!inserted) replaced = std::exchange(it->second, std::move(signal));
}

void CallCancels::remove(const ids::CallId& call, const std::shared_ptr<ssh::CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  if (auto it = calls_.find(call.text()); it != calls_.end() && it->second == signal) calls_.erase(it);
}

bool CallCancels::cancel(const ids::CallId& call) {
  std::shared_ptr<ssh::CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call.text());
    if (it == calls_.end()) return false;
    // The copy keeps the signal alive for `fire` even if the call ends and removes its entry in
    // between.
    signal = it->second;
  }
  signal->fire();
  return true;
}

WatchedCall::WatchedCall(ids::CallId call_id, std::shared_ptr<CallCancels> cancels,
                         std::shared_ptr<ssh::CancelSignal> signal)
    : call_id_(std::move(call_id)), cancels_(std::move(cancels)), signal_(std::move(signal)) {}

WatchedCall::~WatchedCall() {
  // A moved-from guard holds no registry and removes nothing, so each registration is undone once.
  if (cancels_) cancels_->remove(call_id_, signal_);
}

std::optional<WatchedCall> watch(const std::shared_ptr<CallCancels>& cancels, const std::optional<ids::CallId>& call) {
  if (!call) return std::nullopt;
  auto signal = std::make_shared<ssh::CancelSignal>();
  cancels->put(*call, signal);
  return std::optional<WatchedCall>(std::in_place, *call, cancels, std::move(signal));
}

}  // namespace remote::call_cancel
