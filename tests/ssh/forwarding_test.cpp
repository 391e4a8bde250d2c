// Remote Unix-socket forwarding (the libssh extension) through the real sshd: a forward, two connections served on
// it, a path the server refuses, and a forwarded channel for a path the handler doesn't want.
#include <unistd.h>

#include "tests/ssh/support.hpp"

// g++ 12 reports a coroutine frame of this file as freed by a mismatched operator delete; asio allocates and frees
// the frame with its own matching pair (a known false positive of that compiler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ssh_tests {
namespace {

// Connects to each socket in turn on the workstation, sends "ping <path>", prints what came back; a refused
// channel reaches the connecting program as an empty answer or a reset, depending on timing.
const char* kClient =
    "import socket,sys\n"
    "for p in sys.argv[1:]:\n"
    "  try:\n"
    "    s=socket.socket(socket.AF_UNIX); s.connect(p); s.sendall(b'ping '+p.encode()+b'\\n'); d=b''\n"
    "    while True:\n"
    "      x=s.recv(100)\n"
    "      if not x: break\n"
    "      d+=x\n"
    "    print(p, d.decode().strip() or 'REFUSED')\n"
    "  except (ConnectionResetError, BrokenPipeError):\n"
    "    print(p, 'REFUSED')\n"
    "  except Exception as e:\n"
    "    print(p, 'ERROR', type(e).__name__)\n";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Answers one line on a forwarded channel with "PONG <line>" and closes it.
ssh::Task<void> serve_pong(ssh::Channel channel, int* served) {
  std::string got;
  while (got.find('\n') == std::string::npos) {
    auto ev = co_await channel.next();
    if (!ev) co_return;
    if (ev->kind == ssh::ChannelEvent::Kind::data) got += ev->bytes;
    if (ev->kind == ssh::ChannelEvent::Kind::eof || ev->kind == ssh::ChannelEvent::Kind::close) break;
  }
  (void)co_await channel.write("PONG " + got);
  (void)co_await channel.send_eof();
  (void)co_await channel.close();
  ++*served;
}

std::function<void(ssh::Channel)> pong_server(ssh::Executor ex, int* served) {
  return [ex, served](ssh::Channel ch) { asio::co_spawn(ex, serve_pong(std::move(ch), served), asio::detached); };
}

ssh::Task<void> forward_and_serve(ssh::Executor ex) {
  {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    const std::string dir = shared().rig->home() + "/.quarn-test-" + std::to_string(::getpid());
    auto prep = co_await run_command(s->client, "mkdir -p " + dir + " && chmod 700 " + dir);
    CO_ASSERT_TRUE(prep && prep->exit_status == 0u);
    const std::string wanted = dir + "/bridge.sock", unwanted = dir + "/other.sock";

    // A channel for the wanted path before it was forwarded has no socket to come through; the handler refuses
    // every path until it is set.
    int served = 0;
    s->handler->wanted_path = wanted;
    s->handler->on_forwarded = pong_server(ex, &served);

    auto f1 = co_await s->client.forward_streamlocal(wanted);
    EXPECT_TRUE(f1) << (f1 ? "" : f1.error().message);
    auto f2 = co_await s->client.forward_streamlocal(unwanted);  // the server agrees; the handler will refuse
    EXPECT_TRUE(f2);
    auto refused = co_await s->client.forward_streamlocal("/nonexistent-dir/x.sock");
    CO_ASSERT_TRUE(!refused);
    EXPECT_EQ(refused.error().kind, ssh::ErrorKind::refused);
    EXPECT_EQ(refused.error().message, "The request was rejected by the other party");

    const std::string command = "python3 -c " + quoted(kClient) + " " + wanted + " " + wanted + " " + unwanted;
    auto o = co_await run_command(s->client, command);
    CO_ASSERT_TRUE(o);
    EXPECT_EQ(served, 2);
    EXPECT_EQ(o->out,
              wanted + " PONG ping " + wanted + "\n" + wanted + " PONG ping " + wanted + "\n" + unwanted + " REFUSED\n")
        << o->err;
    std::vector<std::string> paths;
    paths.push_back(wanted);
    paths.push_back(wanted);
    paths.push_back(unwanted);
    EXPECT_EQ(s->handler->forwarded_paths, paths);
    // A refusal leaves the session and its other channels alone.
    EXPECT_FALSE(s->client.is_closed());
    auto after = co_await run_command(s->client, "rm -rf " + dir + "; echo cleaned");
    CO_ASSERT_TRUE(after);
    EXPECT_EQ(after->out, "cleaned\n");
    co_await s->client.disconnect("done");
  }
}

TEST(Forwarding, ServesTwoChannelsOnAForwardedSocketAndRefusesTheRest) {
  ASSERT_TRUE(shared().rig);
  run(forward_and_serve);
}

}  // namespace
}  // namespace ssh_tests
