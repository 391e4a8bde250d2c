#include "platform/rt/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/rt/select.hpp"
#include "platform/rt/wait_queue.hpp"

extern char** environ;

namespace platform::rt::child {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

std::string error_text(int error) { return std::strerror(error); }

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int take_read() { return std::exchange(read, -1); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

// The child until it is reaped: leaving the frame any other way (cancellation, an error) kills it first, so no
// child outlives the wait and none is left a zombie.
struct Reaper {
  pid_t pid;
  bool reaped = false;
  ~Reaper() {
    if (reaped) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool reap(Finished& finished) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = true;
    finished.success = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r == pid;
  }
};

// The inherited environment with `variable` set or removed.
std::vector<std::string> environment_with(const std::optional<std::pair<std::string, std::optional<std::string>>>& v) {
  std::vector<std::string> out;
  std::string prefix = v ? v->first + "=" : std::string();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (v && entry.starts_with(prefix)) continue;
    out.emplace_back(entry);
  }
  if (v && v->second) out.push_back(prefix + *v->second);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

asio::awaitable<void> read_all(Descriptor& from, std::string& into) {
  std::array<char, 16384> buffer;
  while (true) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    into.append(buffer.data(), n);
    if (ec == asio::error::operation_aborted) detail::throw_cancelled();
    if (ec) co_return;  // the end of the output (or a read error, which ends it too)
  }
}

// What is left in a pipe once the child has ended; a program it left behind may still hold the pipe open.
void drain(Descriptor& from, std::string& into) {
  boost::system::error_code ec;
  from.non_blocking(true, ec);
  if (ec) return;
  std::array<char, 16384> buffer;
  while (true) {
    std::size_t n = from.read_some(asio::buffer(buffer), ec);
    into.append(buffer.data(), n);
    if (ec) return;
  }
}

asio::awaitable<void> read_both(Descriptor& out, std::string& output, Descriptor& err, std::string& errors) {
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, read_all(out, output), asio::deferred),
                                                       asio::co_spawn(executor, read_all(err, errors), asio::deferred));
  auto done = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  if (detail::is_cancellation(std::get<1>(done)) || detail::is_cancellation(std::get<2>(done)))
    detail::throw_cancelled();
}

// Whether the child has ended, asked without waiting and without reaping it. An error says yes: the reaping
// that follows reports it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// The child's end as the system confirms it. The reactor can wake a wait on the process descriptor with a
// readiness left over from the descriptor that had its slot before (a run that just ended); taken for the end, it
// drained empty pipes before the child had written and then blocked in the reaping until it exited. Waiting again
// misses nothing: each wait re-arms the descriptor, so an end that came in between is reported at once.
asio::awaitable<void> ended(Descriptor& exit_fd, pid_t pid) {
  while (true) {
    auto [ec] = co_await exit_fd.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) detail::throw_cancelled();
    if (ec || has_ended(pid)) co_return;
  }
}

}  // namespace

asio::awaitable<base::Result<Finished, std::string>> run(Command command) {
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) co_return base::unexpected(error_text(errno));
  out.read = fds[0];
  out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) co_return base::unexpected(error_text(errno));
  err.read = fds[0];
  err.write = fds[1];

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err.write, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);

  std::vector<std::string> argv_words;
  argv_words.push_back(command.program);
  for (std::string& a : command.arguments) argv_words.push_back(std::move(a));
  std::vector<std::string> env_words = environment_with(command.variable);
  std::vector<char*> argv = pointers(argv_words);
  std::vector<char*> envp = pointers(env_words);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, command.program.c_str(), &files.actions, nullptr, argv.data(), envp.data());
  if (rc != 0) co_return base::unexpected(error_text(rc));
  Reaper reaper{pid};
  ::close(std::exchange(out.write, -1));
  ::close(std::exchange(err.write, -1));
  // Through the system call: the C library's wrapper is not exported on every system that declares it.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) co_return base::unexpected(error_text(errno));

  auto executor = co_await asio::this_coro::executor;
  Descriptor out_pipe(executor, out.take_read());
  Descriptor err_pipe(executor, err.take_read());
  Descriptor exit_fd(executor, pidfd);
  Finished finished;
  asio::awaitable<void> reading = read_both(out_pipe, finished.output, err_pipe, finished.errors);
  asio::awaitable<void> exiting = ended(exit_fd, pid);
  auto raced = co_await select(std::move(reading), std::move(exiting));
  if (!raced.second) {
    co_await ended(exit_fd, pid);
  } else if (!raced.first) {
    drain(out_pipe, finished.output);
    drain(err_pipe, finished.errors);
  }
  if (!reaper.reap(finished)) co_return base::unexpected(error_text(errno));
  co_return finished;
}

base::Result<void, std::string> start_detached(const std::string& program) {
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  Attributes attributes;
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSID);
  std::string word = program;
  char* argv[] = {word.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attr, argv, environ);
  if (rc != 0) return base::unexpected(error_text(rc));
  // Reaped when it ends, whenever that is; nothing waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platform::rt::child
