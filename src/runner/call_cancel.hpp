#pragma once
// Cancelling a workstation call the interface no longer needs: a cancellable command registers its call
// identifier with a fresh cancel signal for as long as it runs, and `remote_call_cancel` fires the signal of the
// identifier it names.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/agent/ids.hpp"
#include "src/connection/remote_calls.hpp"

namespace remote::call_cancel {

// The registry of running cancellable calls. Its lock is held for one map operation and never across a wait.
class CallCancels {
 public:
  // Puts `signal` under `call`, replacing (and releasing) an entry already there.
  void put(const ids::CallId& call, std::shared_ptr<ssh::CancelSignal> signal);
  // Removes the entry under `call` while it still holds `signal`: a later registration of the same identifier is
  // a call still running, which stays cancellable when an earlier one ends.
  void remove(const ids::CallId& call, const std::shared_ptr<ssh::CancelSignal>& signal);
  // Fires the signal under `call` (after the lock is released); false when nothing is registered under it.
  bool cancel(const ids::CallId& call);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ssh::CancelSignal>, std::less<>> calls_;
};

// One registration; dropping it unregisters the identifier.
class WatchedCall {
 public:
  WatchedCall(ids::CallId call_id, std::shared_ptr<CallCancels> cancels, std::shared_ptr<ssh::CancelSignal> signal);
  WatchedCall(WatchedCall&& other) noexcept = default;
  WatchedCall& operator=(WatchedCall&&) = delete;
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
  ~WatchedCall();

  const ids::CallId& call_id() const noexcept { return call_id_; }
  const std::shared_ptr<ssh::CancelSignal>& signal() const noexcept { return signal_; }

 private:
  ids::CallId call_id_;
  std::shared_ptr<CallCancels> cancels_;  // null once moved from
  std::shared_ptr<ssh::CancelSignal> signal_;
};

// Registers `call` with a new signal; no guard (and nothing registered) without an identifier.
std::optional<WatchedCall> watch(const std::shared_ptr<CallCancels>& cancels, const std::optional<ids::CallId>& call);

}  // namespace remote::call_cancel
