/*
 * Runs the real release request against a small loopback server and checks the returned JSON, the
 * request sent and the failure texts. Each case starts a server on its own port, then `fetch`
 * points the tools address at it and blocks until the request ends. The server must outlive that
 * call, and its destructor ends its thread even when no client came.
 */
#include "src/shell/releases.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/rt/runtime.hpp"

namespace {

// A loopback server that reads one request and answers it with `reply` (after `delay`, cut short when the server
// is destroyed), recording the request.
class OneShotServer {
 public:
  OneShotServer(std::string reply, std::chrono::milliseconds delay = {}) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; `getsockname` below reads back
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // Listening starts before the thread does, so a client can connect even if `accept` hasn't
    // been reached yet.
    listen(fd_, 1);
    thread_ = std::thread([this, reply = std::move(reply), delay] {
      int c = accept(fd_, nullptr, nullptr);
      // The destructor's `shutdown` makes a waiting `accept` fail, which ends the thread when
      // nobody connected.
      if (c < 0) return;
      char buf[4096];
      // A request can arrive in pieces, so reading goes on until the blank line that ends the
      // headers; a GET has no body to wait for.
      do {
        ssize_t got = read(c, buf, sizeof buf);
        if (got <= 0) break;
        request_.append(buf, static_cast<std::size_t>(got));
      } while (request_.find("\r\n\r\n") == std::string::npos);
      {
        std::unique_lock lock(mu_);
        // With the default delay of zero this returns at once. The predicate also covers a stop
        // that was set before the wait began.
        stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
      }
      // An empty reply writes nothing, and the client only sees the connection close.
      if (!reply.empty()) (void)!write(c, reply.data(), reply.size());
      close(c);
    });
  }
  // The order matters: the flag and the notification end a delay, `shutdown` ends a waiting
  // `accept`, and only then can `join` return.
  ~OneShotServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    stopping_cv_.notify_all();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Holds the full headers once a reply has arrived, since the thread stops appending before it
  // writes.
  const std::string& request() const { return request_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  // Assigned in the constructor's body, when `request_`, declared after it, already exists for the
  // thread to use.
  std::thread thread_;
  std::string request_;
};

platform::base::Result<platform::json::Value, std::string> fetch(
    std::string tools_url, std::chrono::milliseconds total = std::chrono::seconds(30)) {
  // The 1 overwrites the previous case's address.
  setenv("QUARN_TOOLS_URL", tools_url.c_str(), 1);
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/0.108.0",
                                               .connect_timeout = std::chrono::seconds(10),
                                               .total_timeout = total,
                                               .ca_file = {}});
  auto [tx, rx] = platform::rt::channel<lib::DropNotice>();
  lib::AppState state(std::move(*client), std::move(tx), "bridge-000000000000.sock");
  auto task = platform::rt::spawn(releases::desktop_releases(state));
  // Joining before returning keeps `state` alive for the task, which holds a reference to it.
  return std::move(*task.join());
}

std::string http_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

TEST(DesktopReleases, PassesTheListThroughAndSendsNoCredentials) {
  OneShotServer server(http_reply("200 OK", R"({"releases":[{"version":"1.0.0","z":1,"a":[2]}]})"));
  // The two trailing slashes must not reach the request: the path expected below starts with a
  // single one.
  auto r = fetch(server.origin() + "//");
  ASSERT_TRUE(r) << r.error();
  // The dump has its keys in sorted order, so "a" comes before "version" although the server sent
  // it last.
  EXPECT_EQ(platform::json::dump(*r), R"({"releases":[{"a":[2],"version":"1.0.0","z":1}]})");
  EXPECT_TRUE(server.request().starts_with("GET /releases/desktop HTTP/1.1\r\n")) << server.request();
  EXPECT_NE(server.request().find("User-Agent: QuarnDesktop/0.108.0\r\n"), std::string::npos);
  EXPECT_EQ(server.request().find("Authorization"), std::string::npos);
}

TEST(DesktopReleases, FailureTexts) {
  {
    OneShotServer server(http_reply("404 Not Found", "{}"));
    auto r = fetch(server.origin());
    EXPECT_EQ(r.error(), server.origin() + "/releases/desktop returned HTTP 404 Not Found");
  }
  {
    // A success status with an empty body fails at parsing, not at the status check.
    OneShotServer server(http_reply("204 No Content", ""));
    auto r = fetch(server.origin());
    EXPECT_TRUE(r.error().starts_with(server.origin() + "/releases/desktop didn't return release notes: "))
        << r.error();
  }
  {
    OneShotServer server(http_reply("200 OK", "not json"));
    auto r = fetch(server.origin());
    EXPECT_TRUE(r.error().starts_with(server.origin() + "/releases/desktop didn't return release notes: "))
        << r.error();
  }
  {
    // A server that never answers (it stays silent until the test is over): only the total time-out can end the
    // request, and ending before the client's default of 30 s shows it was the 300 ms one given.
    OneShotServer server("", std::chrono::hours(1));
    auto start = std::chrono::steady_clock::now();
    auto r = fetch(server.origin(), std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.error(), "Couldn't reach " + server.origin() + "/releases/desktop: operation timed out");
  }
  {
    // The port of a server that is already gone, so nothing should be listening there and
    // connecting fails.
    int port = 0;
    {
      OneShotServer closed("");
      port = std::stoi(closed.origin().substr(closed.origin().rfind(':') + 1));
    }
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    auto r = fetch(origin);
    EXPECT_TRUE(r.error().starts_with("Couldn't reach " + origin + "/releases/desktop: ")) << r.error();
  }
}

}  // namespace
