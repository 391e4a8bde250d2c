#include "platform/base/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform::base {
namespace {
std::atomic<FatalHook> g_hook{nullptr};
std::atomic_flag g_in_fatal = ATOMIC_FLAG_INIT;
}  // namespace

FatalHook set_fatal_hook(FatalHook hook) noexcept { return g_hook.exchange(hook); }

void fatal(std::string_view message) noexcept {
  // A second panic while the first is being reported (from the hook, or another thread) must not recurse.
  if (!g_in_fatal.test_and_set()) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (FatalHook hook = g_hook.load()) hook(message);
  }
  std::abort();
}

}  // namespace platform::base
