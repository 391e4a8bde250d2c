// The SSH client against a real OpenSSH sshd behind the rig's WebSocket front.
#include "tests/ssh/support.hpp"
#include "tests/support/tls/test_pki.hpp"
#include "tests/support/tls/tls_front.hpp"

namespace ssh_tests {
namespace {

using Kind = ssh::ChannelEvent::Kind;

class SshClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shared().rig) << "no rig"; }
};

std::vector<ssh::PublicKey> keys_of_type(std::string_view algorithm) {
  std::vector<ssh::PublicKey> out;
  for (const auto& k : shared().host_keys)
    if (k.algorithm() == algorithm) out.push_back(k);
  return out;
}

TEST_F(SshClient, PinsTheHostKey) {
  // A pin whose comment differs still matches (comments never take part).
  std::vector<ssh::PublicKey> recommented;
  for (const auto& line : shared().rig->host_keys()) {
    auto k = ssh::PublicKey::from_openssh(line.substr(0, line.rfind(' ')) + " another-comment");
    ASSERT_TRUE(k);
    recommented.push_back(*k);
  }
  auto stranger = ssh::PublicKey::from_openssh(workstation_rig::make_test_key().public_line);
  ASSERT_TRUE(stranger);
  struct Case {
    const char* what;
    std::vector<ssh::PublicKey> pins;
    bool accepted;
  } cases[] = {
      {"both host keys", recommented, true},
      {"only the key the server presents", keys_of_type("ssh-ed25519"), true},
      {"a host key the server doesn't present", keys_of_type("ecdsa-sha2-nistp256"), false},
      {"a foreign key", {*stranger}, false},
      {"nothing pinned", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run([&](ssh::Executor ex) -> ssh::Task<void> {
      auto s = co_await connect(ex, c.pins, {}, std::nullopt);
      EXPECT_EQ(s.has_value(), c.accepted);
      if (!s) {
        EXPECT_EQ(s.error().kind, ssh::ErrorKind::refused);
        co_return;
      }
      CO_ASSERT_TRUE(s->handler->presented.size() == 1);
      EXPECT_FALSE(s->handler->presented[0].is_certificate());
      co_await s->client.disconnect("done");
    });
  }
}

TEST_F(SshClient, RefusedHostKeyEndsWithoutSessionEnd) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto handler = std::make_shared<RecordingHandler>(keys_of_type("ecdsa-sha2-nistp256"));
    auto ws = co_await platform::websocket::Client::connect(ex, shared().rig->ws_url());
    CO_ASSERT_TRUE(ws);
    auto pipe = ssh::make_pipe(ex);
    CO_ASSERT_TRUE(pipe);
    asio::co_spawn(ex, workstation_rig::run_tunnel(std::move(*ws), std::move(pipe->tunnel)), asio::detached);
    auto client = co_await ssh::Client::connect(ex, std::move(pipe->client), handler);
    CO_ASSERT_TRUE(!client);
    co_await sleep_for(ex, 200ms);
    EXPECT_TRUE(handler->ends.empty());  // a failed handshake is no session end
  });
}

TEST_F(SshClient, ARefusedOptionFailsTheConnection) {
  // Through a live tunnel, so that an option that went on with libssh's default would show as a connection.
  struct Case {
    std::int64_t rekey_seconds;
  } cases[] = {
      {4'294'968},              // the least that libssh refuses itself
      {5'000'000},              // libssh would take it and wrap its millisecond count
      {std::int64_t{1} << 33},  // beyond what the option can carry
      {-1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rekey_seconds);
    run([&](ssh::Executor ex) -> ssh::Task<void> {
      auto handler = std::make_shared<RecordingHandler>(shared().host_keys);
      auto ws = co_await platform::websocket::Client::connect(ex, shared().rig->ws_url());
      CO_ASSERT_TRUE(ws);
      auto pipe = ssh::make_pipe(ex);
      CO_ASSERT_TRUE(pipe);
      asio::co_spawn(ex, workstation_rig::run_tunnel(std::move(*ws), std::move(pipe->tunnel)), asio::detached);
      ssh::Settings settings;
      settings.rekey_time = std::chrono::seconds(c.rekey_seconds);
      auto client = co_await ssh::Client::connect(ex, std::move(pipe->client), handler, settings);
      CO_ASSERT_TRUE(!client);
      EXPECT_EQ(client.error().kind, ssh::ErrorKind::failed);
      EXPECT_EQ(client.error().message, "couldn't set the SSH session's rekey time: " +
                                            std::to_string(c.rekey_seconds) + " s is outside 0 to 4294967 s");
      EXPECT_TRUE(handler->presented.empty());  // no key exchange began
    });
  }
}

TEST_F(SshClient, SignsInWithAKeyHeldInMemory) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex, shared().host_keys, {}, std::nullopt);
    CO_ASSERT_TRUE(s);
    auto unknown = ssh::PrivateKey::from_openssh(workstation_rig::make_test_key().private_text);
    CO_ASSERT_TRUE(unknown);
    auto denied = co_await s->client.authenticate(shared().rig->user(), *unknown);
    CO_ASSERT_TRUE(!denied);
    EXPECT_EQ(denied.error().kind, ssh::ErrorKind::refused);
    // The session stays usable: the known key is accepted next.
    auto known = ssh::PrivateKey::from_openssh(shared().key.private_text);
    CO_ASSERT_TRUE(known);
    auto ok = co_await s->client.authenticate(shared().rig->user(), *known);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
    auto whoami = co_await run_command(s->client, "id -un");
    CO_ASSERT_TRUE(whoami);
    EXPECT_EQ(whoami->out, shared().rig->user() + "\n");
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, TheRigIsReachedThroughATlsFront) {
  // wss:// as a workstation is reached: the rig's plain front behind TLS with a certificate of a test authority.
  namespace pki = quarn::test_pki;
  const pki::Authority authority("Quarn Rig Root");
  const pki::TempFile trust(authority.certificate_pem());
  const std::string plain = shared().rig->ws_url();  // ws://127.0.0.1:<port>/...
  const auto at = plain.find(':', 5);
  const auto path = plain.find('/', at);
  const auto port = static_cast<unsigned short>(std::stoi(plain.substr(at + 1, path - at - 1)));
  quarn::test_tls::TlsFront front(authority.issue({.dns_names = {}, .ip_addresses = {"127.0.0.1"}}), "127.0.0.1", port);
  const std::string secure = "wss://127.0.0.1:" + std::to_string(front.port()) + plain.substr(path);
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    platform::websocket::Options options;  // named: see open_tunnel
    options.ca_file = trust.path();
    auto pipe = co_await workstation_rig::open_tunnel(ex, ex, secure, std::move(options));
    CO_ASSERT_TRUE(pipe);
    auto s = co_await workstation_rig::connect_over(ex, std::move(*pipe), *shared().rig, shared().host_keys, {},
                                                    shared().key.private_text);
    CO_ASSERT_TRUE(s);
    // More than the channel window, echoed as it comes: both directions of the front busy at once.
    std::string bulk(3 << 20, 'u');
    for (std::size_t i = 0; i < bulk.size(); i += 4099) bulk[i] = static_cast<char>('a' + i % 26);
    auto o = co_await run_command(s->client, "cat", bulk);
    CO_ASSERT_TRUE(o);
    EXPECT_EQ(o->out.size(), bulk.size());
    EXPECT_TRUE(o->out == bulk);
    EXPECT_EQ(o->exit_status, 0u);
    co_await s->client.disconnect("done");
  });
  EXPECT_EQ(front.accepted(), 1);
}

TEST_F(SshClient, ExecChannelsCarryStreamsAndEndings) {
  struct Case {
    const char* command;
    std::string input;
    std::string out, err;
    std::optional<std::uint32_t> exit_status;
    std::optional<std::string> exit_signal;
  } cases[] = {
      {"printf out; printf err >&2; exit 3", "", "out", "err", 3, std::nullopt},
      {"cat; echo end", "line one\nline two\n", "line one\nline two\nend\n", "", 0, std::nullopt},
      {"wc -c", std::string(3 << 20, 'u'), "3145728\n", "", 0, std::nullopt},  // more than the window
      {"echo before; kill -KILL $$", "", "before\n", "", std::nullopt, "KILL"},
  };
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      auto o = co_await run_command(s->client, c.command, c.input);
      CO_ASSERT_TRUE(o);
      EXPECT_EQ(o->out, c.out);
      EXPECT_EQ(o->err, c.err);
      EXPECT_EQ(o->exit_status, c.exit_status);
      EXPECT_EQ(o->exit_signal, c.exit_signal);
      CO_ASSERT_TRUE(!o->kinds.empty());
      EXPECT_EQ(o->kinds.back(), Kind::close);
    }
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, SignalsReachTheCommand) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    struct Case {
      const char* command;
      const char* signal;
      std::optional<std::uint32_t> exit_status;
      std::optional<std::string> exit_signal;
    } cases[] = {
        {"trap 'echo got-term; exit 3' TERM; echo ready; while :; do sleep 0.05; done", "TERM", 3, std::nullopt},
        {"echo ready; exec sleep 100", "KILL", std::nullopt, "KILL"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      auto ch = co_await s->client.open_session();
      CO_ASSERT_TRUE(ch);
      CO_ASSERT_TRUE(co_await ch->exec(c.command));
      std::string out;
      while (out.find("ready") == std::string::npos) {
        auto ev = co_await ch->next();
        CO_ASSERT_TRUE(ev);
        if (ev->kind == Kind::data) out += ev->bytes;
      }
      if (std::string_view(c.signal) == "KILL") co_await sleep_for(ex, 100ms);  // let the shell exec sleep
      CO_ASSERT_TRUE(co_await ch->signal(c.signal));
      auto o = co_await collect(*ch);
      EXPECT_EQ(o.exit_status, c.exit_status);
      EXPECT_EQ(o.exit_signal, c.exit_signal);
    }
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, PtyAndWindowChange) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    auto ch = co_await s->client.open_session();
    CO_ASSERT_TRUE(ch);
    CO_ASSERT_TRUE(co_await ch->request_pty("xterm-256color", 80, 24));
    CO_ASSERT_TRUE(co_await ch->exec("stty size; read x; stty size; echo TERM=$TERM"));
    // Sent at once, while the exec reply may still be pending: the request queue must keep it.
    CO_ASSERT_TRUE(co_await ch->window_change(100, 30));
    std::string out;
    while (out.find("\n") == std::string::npos) {
      auto ev = co_await ch->next();
      CO_ASSERT_TRUE(ev);
      if (ev->kind == Kind::data) out += ev->bytes;
    }
    CO_ASSERT_TRUE(co_await ch->window_change(132, 43));
    CO_ASSERT_TRUE(co_await ch->write("go\r"));
    auto o = co_await collect(*ch);
    out += o.out;
    EXPECT_NE(out.find("43 132"), std::string::npos) << out;
    EXPECT_NE(out.find("TERM=xterm-256color"), std::string::npos) << out;
    EXPECT_EQ(o.exit_status, 0u);
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, AReaderThatDoesNotReadPausesTheServerAndLosesNothing) {
  // What a reader that doesn't read leaves room for is bounded by the protocol, not by socket buffers: the client's
  // window (libssh grows it to 1280000 bytes at most) and its queue (4 messages of at most 32768 bytes), as much
  // again in sshd (it reads from the command no more than the client's window lets it send) and a pipe or two on
  // the server. 8000000 bytes is more than twice all of that, so the first command can't end while held.
  struct Case {
    const char* what;
    std::size_t bytes;
    bool server_blocked;
  } cases[] = {
      {"output that outgrows the window", 8000000, true},
      {"output that ends while held (close arrives behind held data)", 600000, false},
  };
  ssh::Settings settings;
  settings.channel_buffer_messages = 4;
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex, settings);
    CO_ASSERT_TRUE(s);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // A folder of this run's own: other test programs use the same account and /tmp at the same time.
      auto made =
          co_await run_command(s->client, "d=$(mktemp -d /tmp/quarn-paused.XXXXXX) && mkfifo $d/finished && echo $d");
      CO_ASSERT_TRUE(made && made->exit_status == 0u && !made->out.empty());
      const std::string dir = made->out.substr(0, made->out.size() - 1);
      auto ch = co_await s->client.open_session();
      CO_ASSERT_TRUE(ch);
      // The last stage writes every byte the channel carries; it notes its process id, so its state can be read.
      // The command says it ended through a FIFO: the word can't be missed and nobody has to guess when to look.
      const std::string size = std::to_string(c.bytes);
      const std::string command = "head -c " + size + " /dev/urandom | od -An -v -tx1 | sh -c 'echo $$ >" + dir +
                                  "/writer; exec head -c " + size + "'; timeout 60 sh -c 'echo yes >" + dir +
                                  "/finished'; echo done >&2; exit 5";
      CO_ASSERT_TRUE(co_await ch->exec(command));
      if (c.server_blocked) {
        // Paused: the writer sits in write(2) and has written no more between two looks. A reader that didn't
        // pause the server would let it run to its end instead, which takes it out of the process table.
        const std::string look =
            "w=$(cat " + dir + "/writer 2>/dev/null); [ -n \"$w\" ] || { echo starting; exit; }; " +
            "{ cat /proc/$w/wchan && echo && sed -n 's/^wchar: //p' /proc/$w/io; } 2>/dev/null || echo ended";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string last;
        for (;;) {
          auto seen = co_await run_command(s->client, look);
          CO_ASSERT_TRUE(seen);
          CO_ASSERT_TRUE(seen->out.find('\n') != std::string::npos);
          EXPECT_NE(seen->out, "ended\n") << "the command wrote all its output while nobody read";
          if (seen->out == "ended\n") co_return;
          const std::string wchan = seen->out.substr(0, seen->out.find('\n'));
          if (seen->out == last && wchan.find("write") != std::string::npos) break;
          last = seen->out;
          CO_ASSERT_TRUE(std::chrono::steady_clock::now() < deadline);
          co_await sleep_for(ex, 20ms);
        }
        const std::string written = last.substr(last.find('\n') + 1);
        CO_ASSERT_TRUE(!written.empty());
        SCOPED_TRACE("written when paused: " + written);
        EXPECT_LT(std::stoull(written), c.bytes);
      }
      auto finished = co_await s->client.open_session();
      CO_ASSERT_TRUE(finished);
      const std::string wait_finished = "timeout 30 cat " + dir + "/finished";
      CO_ASSERT_TRUE(co_await finished->exec(wait_finished));
      if (!c.server_blocked) {  // it ended while held
        auto word = co_await collect(*finished);
        EXPECT_EQ(word.out, "yes\n");
      }
      auto o = co_await collect(*ch);
      EXPECT_EQ(o.out.size(), c.bytes);
      EXPECT_EQ(o.out.find_first_not_of("0123456789abcdef \n"), std::string::npos);
      EXPECT_EQ(o.err, "done\n");
      EXPECT_EQ(o.exit_status, 5u);
      if (c.server_blocked) {
        auto word = co_await collect(*finished);
        EXPECT_EQ(word.out, "yes\n");
      }
      co_await run_command(s->client, "rm -rf " + dir);
    }
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, SessionLimitRefusesAnOpenAndTheSessionGoesOn) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    // sshd's default MaxSessions is 10: ten channels running at once, each with its own streams.
    std::vector<ssh::Channel> channels;
    for (int i = 0; i < 10; ++i) {
      auto ch = co_await s->client.open_session();
      CO_ASSERT_TRUE(ch);
      const std::string command = "read x; echo out$x; echo err$x >&2; exit " + std::to_string(i);
      CO_ASSERT_TRUE(co_await ch->exec(command));
      channels.push_back(*ch);
    }
    auto eleventh = co_await s->client.open_session();
    CO_ASSERT_TRUE(!eleventh);
    EXPECT_EQ(eleventh.error().kind, ssh::ErrorKind::refused) << eleventh.error().message;
    for (int i = 0; i < 10; ++i) CO_ASSERT_TRUE(co_await channels[i].write(std::to_string(i) + "\n"));
    for (int i = 0; i < 10; ++i) {
      auto o = co_await collect(channels[i]);
      EXPECT_EQ(o.out, "out" + std::to_string(i) + "\n");
      EXPECT_EQ(o.err, "err" + std::to_string(i) + "\n");
      EXPECT_EQ(o.exit_status, static_cast<std::uint32_t>(i));
    }
    channels.clear();
    // sshd frees the ten sessions once their closes reach it; until then an open is refused, nothing else.
    auto again = co_await run_command(s->client, "echo again");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!again && again.error().kind == ssh::ErrorKind::refused && std::chrono::steady_clock::now() < deadline) {
      co_await sleep_for(ex, 50ms);
      again = co_await run_command(s->client, "echo again");
    }
    CO_ASSERT_TRUE(again);
    EXPECT_EQ(again->out, "again\n");
    co_await s->client.disconnect("done");
  });
}

TEST_F(SshClient, RekeysDuringBulkTransfers) {
  ssh::Settings settings;
  settings.rekey_bytes = 1 << 20;
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex, settings);
    CO_ASSERT_TRUE(s);
    auto down = co_await run_command(s->client, "head -c 8388608 /dev/zero");
    CO_ASSERT_TRUE(down);
    EXPECT_EQ(down->out.size(), 8388608u);
    auto up = co_await run_command(s->client, "wc -c", std::string(4 << 20, 'x'));
    CO_ASSERT_TRUE(up);
    EXPECT_EQ(up->out, "4194304\n");
    co_await s->client.disconnect("done");
  });
}

// ---- how sessions end ----

TEST_F(SshClient, UnansweredKeepalivesDropTheSession) {
  // An answer may take up to two intervals: long enough that a loaded machine's sshd still makes it.
  ssh::Settings settings;
  settings.keepalive_interval = 500ms;
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex, settings);
    CO_ASSERT_TRUE(s);
    // Answered keepalives (OpenSSH answers with failure) keep an idle session up.
    co_await sleep_for(ex, 2500ms);
    EXPECT_FALSE(s->client.is_closed());
    auto ch = co_await s->client.open_session();
    CO_ASSERT_TRUE(ch);
    CO_ASSERT_TRUE(co_await ch->exec("sleep 30"));
    EXPECT_TRUE(shared().rig->stall());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(co_await ch->next(), std::nullopt);  // the channel's stream ends with the session
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(shared().rig->resume());
    EXPECT_TRUE(s->client.is_closed());
    EXPECT_LT(took, 10s);  // two intervals, with room for load; without the drop nothing ends the wait
    CO_ASSERT_TRUE(s->handler->ends.size() == 1);
    EXPECT_EQ(s->handler->ends[0].kind, ssh::SessionEnd::Kind::error);
    EXPECT_EQ(s->handler->ends[0].message, "2 keepalives unanswered");
    auto open = co_await s->client.open_session();
    CO_ASSERT_TRUE(!open);
    EXPECT_EQ(open.error().kind, ssh::ErrorKind::disconnected);
  });
}

TEST_F(SshClient, AKeepaliveProbeIsAnsweredUntilTheLinkStallsAndFailsOnceTheSessionEnds) {
  // The session's own keepalives are kept out of the way: only the probe asks.
  ssh::Settings settings;
  settings.keepalive_interval = 3600s;
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex, settings);
    CO_ASSERT_TRUE(s);
    // Answered (OpenSSH says failure to a keepalive: an answer all the same), also several in a row.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await s->client.keepalive());

    // A stalled link answers nothing; the session ending ends the wait with "disconnected".
    EXPECT_TRUE(shared().rig->stall());
    using Answer = std::shared_ptr<std::optional<ssh::Result<void>>>;
    auto probe = std::make_shared<std::optional<ssh::Result<void>>>();
    auto ask = [](ssh::Client c, Answer out) -> ssh::Task<void> { *out = co_await c.keepalive(); };
    asio::co_spawn(ex, ask(s->client, probe), asio::detached);
    co_await sleep_for(ex, 500ms);
    EXPECT_FALSE(probe->has_value()) << "answered through a stalled link";
    EXPECT_TRUE(shared().rig->drop());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!probe->has_value() && std::chrono::steady_clock::now() < deadline) co_await sleep_for(ex, 10ms);
    EXPECT_TRUE(shared().rig->resume());
    CO_ASSERT_TRUE(probe->has_value());
    CO_ASSERT_TRUE(!**probe);
    EXPECT_EQ((*probe)->error().kind, ssh::ErrorKind::disconnected);

    // After the end: at once, the same error.
    auto after = co_await s->client.keepalive();
    CO_ASSERT_TRUE(!after);
    EXPECT_EQ(after.error().kind, ssh::ErrorKind::disconnected);
  });
  // No session at all.
  run([&](ssh::Executor) -> ssh::Task<void> {
    auto none = co_await ssh::Client().keepalive();
    CO_ASSERT_TRUE(!none);
    EXPECT_EQ(none.error().kind, ssh::ErrorKind::failed);
  });
}

TEST_F(SshClient, ACutLinkEndsTheSession) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    auto ch = co_await s->client.open_session();
    CO_ASSERT_TRUE(ch);
    CO_ASSERT_TRUE(co_await ch->exec("sleep 30"));
    EXPECT_TRUE(shared().rig->drop());
    EXPECT_EQ(co_await ch->next(), std::nullopt);
    EXPECT_TRUE(s->client.is_closed());
    CO_ASSERT_TRUE(s->handler->ends.size() == 1);
    EXPECT_EQ(s->handler->ends[0].kind, ssh::SessionEnd::Kind::error);
    auto w = co_await ch->write("x");
    CO_ASSERT_TRUE(!w);
    EXPECT_EQ(w.error().kind, ssh::ErrorKind::disconnected);
  });
}

TEST_F(SshClient, ClosingItselfIsASessionEndToo) {
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    {
      auto s = co_await connect(ex);
      CO_ASSERT_TRUE(s);
      co_await s->client.disconnect("closing");
      EXPECT_TRUE(s->client.is_closed());
      CO_ASSERT_TRUE(s->handler->ends.size() == 1);
      EXPECT_EQ(s->handler->ends[0].kind, ssh::SessionEnd::Kind::local_disconnect);
      co_await s->client.disconnect("twice");  // nothing more happens
      EXPECT_EQ(s->handler->ends.size(), 1u);
    }
    // Dropping every handle ends the session the same way.
    std::shared_ptr<RecordingHandler> handler;
    {
      auto s = co_await connect(ex);
      CO_ASSERT_TRUE(s);
      handler = s->handler;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (handler->ends.empty() && std::chrono::steady_clock::now() < deadline) co_await sleep_for(ex, 10ms);
    CO_ASSERT_TRUE(handler->ends.size() == 1);
    EXPECT_EQ(handler->ends[0].kind, ssh::SessionEnd::Kind::local_disconnect);
  });
}

TEST_F(SshClient, ClosingItselfEndsThePipeWithoutWaitingForTheServer) {
  // With the link stalled the server never answers the disconnect: only the client closing its end of the pipe
  // lets the tunnel (and the WebSocket under it) go. Dropping the handles must do the same.
  for (const bool drop_handles : {false, true}) {
    run([&](ssh::Executor ex) -> ssh::Task<void> {
      auto& s = shared();
      auto ws = co_await platform::websocket::Client::connect(ex, s.rig->ws_url());
      CO_ASSERT_TRUE(ws);
      auto pipe = ssh::make_pipe(ex);
      CO_ASSERT_TRUE(pipe);
      auto pipe_ended = std::make_shared<bool>(false);
      auto tunnel_done = std::make_shared<bool>(false);
      asio::co_spawn(
          ex,
          workstation_rig::run_tunnel(std::move(*ws), std::move(pipe->tunnel), [pipe_ended] { *pipe_ended = true; }),
          [tunnel_done](std::exception_ptr) { *tunnel_done = true; });
      std::shared_ptr<RecordingHandler> handler;
      {
        auto session = co_await workstation_rig::connect_over(ex, std::move(pipe->client), *s.rig, s.host_keys, {},
                                                              s.key.private_text);
        CO_ASSERT_TRUE(session);
        handler = session->handler;
        EXPECT_TRUE(s.rig->stall());
        if (!drop_handles) co_await session->client.disconnect("closing");
      }
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!*tunnel_done && std::chrono::steady_clock::now() < deadline) co_await sleep_for(ex, 10ms);
      EXPECT_TRUE(s.rig->resume());
      EXPECT_TRUE(*pipe_ended) << (drop_handles ? "dropped handles" : "disconnect");
      EXPECT_TRUE(*tunnel_done) << (drop_handles ? "dropped handles" : "disconnect");
      EXPECT_EQ(handler->ends.size(), 1u);
    });
  }
}

}  // namespace
}  // namespace ssh_tests
