#include "platform/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform::base::process {
namespace {

std::string error_text(int error) { return std::strerror(error); }

std::vector<std::string_view> folders_of(std::string_view search_path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = search_path.find(':', start);
    out.push_back(search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

std::string joined(std::string_view folder, std::string_view program) {
  std::string path(folder.empty() ? std::string_view(".") : folder);
  path += '/';
  path += program;
  return path;
}

// What exec would run: the first regular file on the path that may be executed.
Result<std::string, std::string> resolve(const Command& command) {
  if (command.program.find('/') != std::string::npos) return command.program;
  std::string search;
  if (command.search_path) {
    search = *command.search_path;
  } else if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    return unexpected(error_text(ENOENT));
  }
  int error = ENOENT;
  for (std::string_view folder : folders_of(search)) {
    std::string candidate = joined(folder, command.program);
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    error = EACCES;
  }
  return unexpected(error_text(error));
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// A write to a pipe whose reader is gone raises SIGPIPE on the writing thread: block it for the feeding, and take a
// pending one before unblocking, so the failure is the write's EPIPE and the process lives on.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    if (was_blocked_) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t old_;
  bool was_blocked_ = false;
};

Result<void, std::string> wait_for(pid_t pid, Finished& finished) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected(error_text(errno));
  }
  finished.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return {};
}

}  // namespace

std::optional<std::string> find_file(std::string_view search_path, std::string_view program) {
  for (std::string_view folder : folders_of(search_path)) {
    std::string candidate = joined(folder, program);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

Result<Finished, std::string> run(const Command& command) {
  auto path = resolve(command);
  if (!path) return unexpected(std::move(path).error());

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (command.input && pipe2(in_pipe, O_CLOEXEC) != 0) return unexpected(error_text(errno));
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (command.capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) return unexpected(error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  FileActions files;
  if (command.input) {
    posix_spawn_file_actions_adddup2(&files.actions, in_read.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (command.capture_output) {
    posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A program that stays behind (a clipboard owner serving its selection) must not hold our sockets open.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &files.actions, nullptr, argv.data(), environ);
  in_read.reset();
  out_write.reset();
  if (rc != 0) return unexpected(error_text(rc));

  // Our ends never block, so a program that writes a lot before reading can't stall the feeding.
  if (in_write.fd >= 0) fcntl(in_write.fd, F_SETFL, fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
  if (out_read.fd >= 0) fcntl(out_read.fd, F_SETFL, fcntl(out_read.fd, F_GETFL) | O_NONBLOCK);

  Finished finished;
  std::optional<std::string> failure;
  {
    SigpipeBlocked blocked;
    std::string_view left = command.input ? std::string_view(*command.input) : std::string_view();
    if (command.input && left.empty()) in_write.reset();
    char buffer[65536];
    while (in_write.fd >= 0 || out_read.fd >= 0) {
      pollfd fds[2];
      nfds_t n = 0;
      int write_at = -1, read_at = -1;
      if (in_write.fd >= 0) {
        write_at = static_cast<int>(n);
        fds[n++] = pollfd{in_write.fd, POLLOUT, 0};
      }
      if (out_read.fd >= 0) {
        read_at = static_cast<int>(n);
        fds[n++] = pollfd{out_read.fd, POLLIN, 0};
      }
      if (poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        failure = error_text(errno);
        break;
      }
      if (write_at >= 0 && fds[write_at].revents != 0) {
        ssize_t w = ::write(in_write.fd, left.data(), left.size());
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
          failure = error_text(errno);
          break;
        }
        if (w > 0) left.remove_prefix(static_cast<std::size_t>(w));
        if (left.empty()) in_write.reset();
      }
      if (read_at >= 0 && fds[read_at].revents != 0) {
        std::size_t room = command.output_limit - finished.output.size();
        ssize_t r = ::read(out_read.fd, buffer, std::min(sizeof buffer, room));
        if (r < 0 && errno != EINTR && errno != EAGAIN) {
          failure = error_text(errno);
          break;
        }
        if (r == 0) out_read.reset();
        if (r > 0) finished.output.append(buffer, static_cast<std::size_t>(r));
        if (out_read.fd >= 0 && finished.output.size() >= command.output_limit) {
          finished.output_cut = true;
          out_read.reset();
        }
      }
    }
    in_write.reset();
    out_read.reset();
  }
  auto waited = wait_for(pid, finished);
  if (failure) return unexpected(std::move(*failure));
  if (!waited) return unexpected(std::move(waited).error());
  return finished;
}

}  // namespace platform::base::process
