#pragma once
// What the checkout tests share on the rig: shell scripts run as the test user in its home, and programs put on the
// workstation's PATH ahead of the real ones.

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "src/agent/quote.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/files.hpp"

namespace checkout_rig {

namespace fs = std::filesystem;

inline workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }

using test_support::read_file;

// Runs a shell script as the test user in its home, with git's identity set; the exit status.
inline int as_user(const std::string& script) {
  const std::string command = "cd / && runuser -u " + rig().user() + " -- env -u XDG_CONFIG_HOME HOME=" + rig().home() +
                              " GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t"
                              " GIT_COMMITTER_EMAIL=t@example.com /bin/sh -ec " +
                              remote::quote::sh_quote("cd \"$HOME\"; " + script);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program on the workstation's PATH ahead of the real one (the rig's own /usr/local/bin, seen only by its
// sshd), for as long as the value lives.
class PathProgram {
 public:
  PathProgram(const std::string& name, const std::string& text) : path_(fs::path(rig().dir()) / "bin" / name) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~PathProgram() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  PathProgram(const PathProgram&) = delete;
  PathProgram& operator=(const PathProgram&) = delete;

 private:
  fs::path path_;
};

// Exchanges two entries in one atomic step, over and over on a thread of its own, for as long as the value lives: a
// program on the workstation swapping a folder or a file for a link while the core's scripts look at it.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) swaps_.fetch_add(1);
          }
        }) {}
  ~Swapper() {
    stop_.store(true);
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  std::size_t swaps() const { return swaps_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> swaps_{0};
  std::thread thread_;
};

}  // namespace checkout_rig
