/*
 * Drives an SSH client to a test rig from blocking calls on the test's thread. One background
 * thread runs the io_context, and each remote operation is a coroutine handed to it through
 * wait_on, which brings back the result. An opened terminal also leaves a detached reader on that
 * loop, which copies channel events into its Screen under a mutex and wakes the waiting test. The
 * file helpers don't use SSH: they work on the home folder directly and then give what they
 * created to the workstation's user.
 */
#include "tests/terminals/terminal_workstation.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>

namespace terminal_tests {

namespace {

// Both parameters are taken by value because the coroutine runs on after its caller has returned.
// The callback also receives the final empty event, so it learns of the end of the channel even
// when no close event came.
pssh::Task<void> pump(pssh::Channel channel, std::function<void(std::optional<pssh::ChannelEvent>)> on_event) {
  for (;;) {
    auto event = co_await channel.next();
    on_event(event);
    if (!event) co_return;
  }
}

}  // namespace

void Screen::type(const std::string& keys) {
  auto channel = channel_;
  // The lambda captures nothing and gets its values as parameters, which are copied into the
  // coroutine's frame. Captures would live in the lambda object instead. The outcome of the write
  // is dropped, so a failed one shows only as missing output.
  workstation_rig::wait_on(ex_, [](pssh::Channel c, std::string k) -> pssh::Task<bool> {
    co_return static_cast<bool>(co_await c.write(std::move(k)));
  }(channel, keys));
}

void Screen::close() {
  auto channel = channel_;
  workstation_rig::wait_on(
      ex_, [](pssh::Channel c) -> pssh::Task<bool> { co_return static_cast<bool>(co_await c.close()); }(channel));
}

namespace {

workstation_rig::Options with_tools(workstation_rig::TerminalTools tools) {
  workstation_rig::Options options;
  options.terminal_tools = tools;
  return options;
}

}  // namespace

Workstation::Workstation(workstation_rig::TerminalTools tools) : Workstation(with_tools(tools)) {}

// A failure is recorded for the test and leaves the client invalid, so ready() is false. Callers
// should check it before they open or run anything.
Workstation::Workstation(workstation_rig::Options options) {
  auto rig = workstation_rig::Rig::start(options);
  if (!rig) {
    ADD_FAILURE() << "the rig didn't start: " << rig.error();
    return;
  }
  rig_ = std::move(*rig);
  // The loop must be running before the first wait_on, which would otherwise wait for a coroutine
  // nobody runs. The work guard keeps run() from returning while the loop is idle.
  thread_ = std::thread([this] { io_.run(); });
  const auto key = workstation_rig::make_test_key();
  // The rig has to know the public key before the sign-in below offers the private one.
  rig_->authorize(key.public_line);
  auto ex = io_.get_executor();
  auto connected = workstation_rig::wait_on(
      ex,
      [](asio::any_io_executor ex, workstation_rig::Rig& rig,
         std::string key_text) -> pssh::Task<pssh::Result<workstation_rig::Connected>> {
        auto pipe = co_await workstation_rig::open_tunnel(ex, ex, rig);
        if (!pipe) co_return platform::base::unexpected(pipe.error());
        co_return co_await workstation_rig::connect_over(
            ex, std::move(*pipe), rig, workstation_rig::host_public_keys(rig), {}, std::move(key_text));
      }(ex, *rig_, key.private_text));
  if (!connected) {
    ADD_FAILURE() << "couldn't sign in to the rig: " << connected.error().message;
    return;
  }
  client_ = connected->client;
  handler_ = connected->handler;
}

// The order matters: the disconnect needs the loop still running, the thread must be joined before
// the members it uses go, and the rig goes last so that the connection ends before its server.
// After a failed start there is no client and no thread, and both steps are skipped.
Workstation::~Workstation() {
  if (client_.valid())
    workstation_rig::wait_on(io_.get_executor(), [](pssh::Client c) -> pssh::Task<int> {
      co_await c.disconnect("done");
      co_return 0;
    }(client_));
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  rig_.reset();
}

std::shared_ptr<Screen> Workstation::open(const std::string& command) {
  auto screen = std::make_shared<Screen>();
  screen->ex_ = io_.get_executor();
  auto opened = workstation_rig::wait_on(
      io_.get_executor(), [](pssh::Client client, std::string command) -> pssh::Task<pssh::Result<pssh::Channel>> {
        auto channel = co_await client.open_session();
        if (!channel) co_return channel;
        // The pseudo-terminal is requested before exec, since it applies to the command that is
        // started afterwards.
        if (auto r = co_await channel->request_pty("xterm-256color", 120, 30); !r)
          co_return platform::base::unexpected(r.error());
        if (auto r = co_await channel->exec(std::move(command)); !r) co_return platform::base::unexpected(r.error());
        co_return channel;
      }(client_, command));
  if (!opened) {
    ADD_FAILURE() << "couldn't open the terminal channel: " << opened.error().message;
    // Marked closed so that wait_end returns at once without a status instead of waiting out its
    // two minutes.
    screen->closed_ = true;
    return screen;
  }
  screen->channel_ = *opened;
  // The detached reader holds no ownership of the Screen. Once the test lets go of it, further
  // events are still read from the channel but dropped.
  std::weak_ptr<Screen> weak = screen;
  asio::co_spawn(io_,
                 pump(*opened,
                      [weak](std::optional<pssh::ChannelEvent> event) {
                        auto s = weak.lock();
                        if (!s) return;
                        std::lock_guard lock(s->mutex_);
                        // The exit status is stored separately and doesn't count as the end.
                        // wait_end wakes on closed_ and then returns whatever status has arrived
                        // by that time.
                        if (!event || event->kind == pssh::ChannelEvent::Kind::close) {
                          s->closed_ = true;
                        } else if (event->kind == pssh::ChannelEvent::Kind::data ||
                                   event->kind == pssh::ChannelEvent::Kind::extended_data) {
                          s->text_ += event->bytes;
                        } else if (event->kind == pssh::ChannelEvent::Kind::exit_status) {
                          s->exit_ = event->exit_status;
                        }
                        s->changed_.notify_all();
                      }),
                 asio::detached);
  return screen;
}

// A channel or exec failure comes back as the message in `err` with no exit status. Input is ended
// right after exec, so a command that reads standard input finishes instead of hanging the loop
// below.
CommandOutput Workstation::run(const std::string& command) {
  return workstation_rig::wait_on(io_.get_executor(),
                                  [](pssh::Client client, std::string command) -> pssh::Task<CommandOutput> {
                                    CommandOutput o;
                                    auto channel = co_await client.open_session();
                                    if (!channel) {
                                      o.err = channel.error().message;
                                      co_return o;
                                    }
                                    if (auto r = co_await channel->exec(std::move(command)); !r) {
                                      o.err = r.error().message;
                                      co_return o;
                                    }
                                    (void)co_await channel->send_eof();
                                    while (auto event = co_await channel->next()) {
                                      if (event->kind == pssh::ChannelEvent::Kind::data) o.out += event->bytes;
                                      if (event->kind == pssh::ChannelEvent::Kind::extended_data) o.err += event->bytes;
                                      if (event->kind == pssh::ChannelEvent::Kind::exit_status)
                                        o.exit = event->exit_status;
                                    }
                                    co_return o;
                                  }(client_, command));
}

std::vector<std::string> Workstation::tmux_sessions() {
  // Without a running server tmux prints only an error, which is discarded, so the result is an
  // empty list.
  const auto listed = run("tmux list-sessions -F '#S' 2>/dev/null");
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  std::sort(names.begin(), names.end());
  return names;
}

void Workstation::own(const fs::path& path) const {
  const passwd* pw = ::getpwnam(rig_->user().c_str());
  if (pw == nullptr || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) ADD_FAILURE() << "chown " << path;
}

void Workstation::make_dir(const std::string& relative) {
  fs::path at = file("");
  // Walks the path one part at a time: "a/b" creates a, then a/b, and gives each new folder to the
  // user. Folders that already exist keep their owner.
  for (const auto& part : fs::path(relative)) {
    at /= part;
    if (!fs::exists(at)) {
      fs::create_directory(at);
      own(at);
    }
  }
}

void Workstation::write(const std::string& relative, const std::string& text) {
  const auto parent = fs::path(relative).parent_path();
  // The stream doesn't create folders, so they must exist before the file is opened. Existing
  // contents are replaced.
  if (!parent.empty()) make_dir(parent.string());
  std::ofstream(file(relative), std::ios::binary | std::ios::trunc) << text;
  own(file(relative));
}

std::string Workstation::read(const std::string& relative) const {
  // A missing file reads as an empty string, the same as an empty one.
  std::ifstream f(file(relative), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace terminal_tests
