#pragma once
// What the pipe's two ends share: the hook through which the tunnel's reads and writes wake the session that owns
// the other end. The session is never woken by waiting on its socket (an edge-triggered reactor would lose
// wake-ups for bytes that libssh reads on its own), only by this hook and by its own calls.

#include <functional>
#include <mutex>
#include <utility>

#include "platform/ssh/ssh.hpp"

namespace platform::ssh::detail {

struct PipeLink {
  void set_activity(std::function<void()> f) {
    std::lock_guard lock(mutex);
    on_activity = std::move(f);
  }
  void activity() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = on_activity;
    }
    if (f) f();
  }

  std::mutex mutex;
  std::function<void()> on_activity;
};

}  // namespace platform::ssh::detail
