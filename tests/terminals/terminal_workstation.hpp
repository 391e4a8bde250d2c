#pragma once
// A terminal workstation for the tests: a rig with the chosen terminal tools, signed in over SSH on a loop of its
// own, and terminals opened on it as the attach does (a pseudo-terminal channel of type xterm-256color whose exec
// command is the terminal command), their screens collected as they come.

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ssh/ssh.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"

namespace terminal_tests {

namespace asio = boost::asio;
namespace pssh = platform::ssh;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a wait for something that must happen may take before it counts as a hang: long, since a loaded machine
// can take many seconds for what takes milliseconds when quiet.
inline constexpr std::chrono::milliseconds kGuard = std::chrono::minutes(2);

// One terminal's channel and everything it showed.
class Screen {
 public:
  // Everything shown so far (standard output and standard error of the channel).
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Whether `needle` showed within `limit` (by default a guard against a hang only).
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = kGuard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
  }
  // The channel's exit status once it closed within `limit`; none for no status or no close.
  std::optional<std::uint32_t> wait_end(std::chrono::milliseconds limit = kGuard) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_; });
    return closed_ ? exit_ : std::nullopt;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void type(const std::string& keys);
  void close();

 private:
  friend class Workstation;
  asio::any_io_executor ex_;
  pssh::Channel channel_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  std::optional<std::uint32_t> exit_;
  bool closed_ = false;
};

struct CommandOutput {
  std::string out, err;
  std::optional<std::uint32_t> exit;
};

class Workstation {
 public:
  explicit Workstation(workstation_rig::TerminalTools tools);
  // A rig with these options (terminal tools among them).
  explicit Workstation(workstation_rig::Options options);
  ~Workstation();
  bool ready() const { return client_.valid(); }
  workstation_rig::Rig& rig() { return *rig_; }
  // A path in the user's home, as this process reaches it.
  fs::path file(const std::string& relative) const { return fs::path(rig_->files()) / relative; }
  // The home as the workstation's programs see it.
  std::string home() const { return rig_->home(); }

  // A terminal running `command` in a pseudo-terminal of 120 x 30.
  std::shared_ptr<Screen> open(const std::string& command);
  // A command without a terminal, to its end.
  CommandOutput run(const std::string& command);
  // The tmux sessions of the user's default server, sorted.
  std::vector<std::string> tmux_sessions();
  // A file (and the folders to it) in the home, owned by the workstation's user.
  void write(const std::string& relative, const std::string& text);
  void make_dir(const std::string& relative);
  std::string read(const std::string& relative) const;

 private:
  void own(const fs::path& path) const;
  std::unique_ptr<workstation_rig::Rig> rig_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  pssh::Client client_;
  std::shared_ptr<workstation_rig::RecordingHandler> handler_;
};

// Waits until `done` holds, checking every 50 ms, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = kGuard) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace terminal_tests
