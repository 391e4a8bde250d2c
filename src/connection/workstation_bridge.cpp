#include "src/connection/workstation_bridge.hpp"

#include <utility>

namespace bridge::workstation_bridge {

void WorkstationBridge::stamp_paste(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(decision_lock_);
  decision_state_.last_paste = at;
}

std::optional<std::chrono::steady_clock::time_point> WorkstationBridge::last_paste() const {
  std::lock_guard lock(decision_lock_);
  return decision_state_.last_paste;
}

bool WorkstationBridge::set_remote_socket(std::string path) {
  std::lock_guard lock(set_lock_);
  if (path_) return false;
  path_ = std::make_unique<const std::string>(std::move(path));
  published_.store(path_.get(), std::memory_order_release);
  return true;
}

std::optional<std::string_view> WorkstationBridge::remote_socket() const {
  const std::string* path = published_.load(std::memory_order_acquire);
  if (!path) return std::nullopt;
  return std::string_view(*path);
}

}  // namespace bridge::workstation_bridge

namespace bridge::serve {
namespace {

std::mutex& serve_lock() {
  static std::mutex lock;
  return lock;
}

Serve& installed() {
  static Serve serve;
  return serve;
}

}  // namespace

void install(Serve serve) {
  std::lock_guard lock(serve_lock());
  installed() = std::move(serve);
}

boost::asio::awaitable<void> serve(platform::ssh::Channel channel,
                                   std::shared_ptr<workstation_bridge::WorkstationBridge> bridge) {
  Serve run;
  {
    std::lock_guard lock(serve_lock());
    run = installed();
  }
  if (run) {
    co_await run(std::move(channel), std::move(bridge));
    co_return;
  }
  // Closing is best effort: the session may have ended meanwhile, and then the channel is gone anyway.
  (void)co_await channel.close();
}

}  // namespace bridge::serve
