// The bridge channel service over a socket pair standing in for the forwarded channel: the request line's limits
// and strictness, each operation with fake clipboard programs on a temporary PATH, the reply's shape and the
// channel's close, links to the application or the system's handler, and the exchange's time limit.
#include "src/bridge_service/serve.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/url_opener.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace serve = bridge::serve;
using namespace std::chrono_literals;
using bridge::workstation_bridge::WorkstationBridge;

// The service's end of the pair.
class SocketStream final : public serve::ByteStream {
 public:
  // The socket takes the descriptor over, so a test closes only the other end of the pair.
  explicit SocketStream(int fd) : socket_(platform::rt::runtime().context()) {
    socket_.assign(asio::local::stream_protocol(), fd);
  }
  asio::awaitable<platform::base::Result<std::size_t, std::string>> read_some(char* data, std::size_t size) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(data, size), asio::as_tuple(asio::use_awaitable));
    // Asio reports the end as an error, while ByteStream promises a count of 0 for it.
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return platform::base::unexpected(ec.message());
    co_return n;
  }
  asio::awaitable<platform::base::Result<void, std::string>> write(std::string bytes) override {
    // bytes is a parameter held in this coroutine's frame, so the buffer stays valid until the
    // last byte is out.
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return platform::base::unexpected(ec.message());
    co_return platform::base::Result<void, std::string>();
  }
  asio::awaitable<void> close() override {
    boost::system::error_code ec;
    // Both calls put their failure in ec instead of throwing, as a peer that has already gone must
    // not fail the close.
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    socket_.close(ec);
    co_return;
  }

 private:
  asio::local::stream_protocol::socket socket_;
};

using test_support::read_file;

// Fake clipboard programs: each logs "name|words" to log and its standard input to <name>.in, then runs its body.
class Fakes {
 public:
  // The process id and the counter give each instance its own directory, so neither parallel test
  // runs nor two Fakes in one test mix their logs.
  Fakes()
      : root_(fs::temp_directory_path() /
              ("bridge-serve-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    // Clears what an earlier process with the same id may have left, which would otherwise show up
    // in the log.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Fakes() { fs::remove_all(root_); }
  // Writes a shell script that logs its call before body runs, so even a body that hangs leaves
  // its line. A call with the words -selection clipboard -i is logged as
  // "xclip|-selection|clipboard|-i".
  void add(const std::string& name, const std::string& body) {
    std::ofstream out(root_ / name);
    out << "#!/bin/sh\n{ printf '%s' " << name << "; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> "
        << (root_ / "log").string() << "\n"
        << body << "\n";
    // Closed here so that the script is completely written before a test runs it.
    out.close();
    ::chmod((root_ / name).c_str(), 0755);
  }
  fs::path file(const std::string& name) const { return root_ / name; }
  // The tests expect an empty text here when no program was started.
  std::string log() const { return read_file(root_ / "log"); }
  serve::Settings settings(std::chrono::steady_clock::duration limit = serve::kExchangeLimit) const {
    serve::Settings s;
    s.exchange_limit = limit;
    // Points the service at this directory alone for its programs; the test that wants Wayland
    // sets wayland_display on the result.
    s.clipboard = bridge::laptop_clipboard::commands::Environment{std::nullopt, root_.string()};
    return s;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// What the client's end of the pair saw of one request.
struct Exchange {
  std::string reply;  // everything the service wrote before it closed
  std::chrono::steady_clock::duration took{};
};

// Sends `request` (then ends the output when `end_input`), and reads everything until the service closes.
Exchange exchange(const std::string& request, std::shared_ptr<WorkstationBridge> bridge, serve::Settings settings,
                  bool end_input = false) {
  // The service gets fds[0] and closes it itself; fds[1] is the workstation program's end and is
  // closed below.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // Taken before the service starts, so took covers the whole exchange.
  const auto start = std::chrono::steady_clock::now();
  auto task = platform::rt::spawn(serve::serve(std::make_unique<SocketStream>(fds[0]), bridge, std::move(settings)));
  // Sends from a thread of its own, because a request of 1 MiB can fill the socket while the
  // service is already replying. Sending and reading in turn on one thread could then block for
  // good.
  std::thread writer([fd = fds[1], request, end_input] {
    std::size_t sent = 0;
    while (sent < request.size()) {
      // A send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error, where a SIGPIPE would end the whole test process.
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the service closed: what it didn't read it refused
      sent += static_cast<std::size_t>(n);
    }
    // Closes only the sending half: the service sees the end of its input and can still reply.
    if (end_input) ::shutdown(fd, SHUT_WR);
  });
  Exchange out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fds[1], buffer, sizeof buffer);
    // The end of the stream and an error both mean that the service is done; what came before them
    // is kept.
    if (n <= 0) break;
    out.reply.append(buffer, static_cast<std::size_t>(n));
  }
  out.took = std::chrono::steady_clock::now() - start;
  // The thread must be over before fds[1] is closed, as it may still be sending on it.
  writer.join();
  EXPECT_TRUE(task.join());
  ::close(fds[1]);
  return out;
}

// Puts text into the JSON as it is, so a quote in it must be passed already escaped.
std::string failure(const std::string& text) { return "{\"ok\":false,\"error\":\"" + text + "\"}\n"; }
// The whole reply of a request without data: no size, no type and nothing after the line feed.
const std::string kOk = "{\"ok\":true}\n";

// The application's windows and the system's URL handler, recorded.
struct Recorded {
  // Guards the fields below, which the service's callbacks write while the test runs on another
  // thread.
  std::mutex lock;
  std::vector<std::pair<std::string, platform::json::Value>> events;
  std::vector<std::string> opened;
  // When set, the handler still records the link and then fails with this text.
  std::optional<std::string> opener_fails;
};
// Installs the two recording hooks on the first call and empties the records on every call. Call
// it before each exchange, and don't hold the lock while doing so, because it takes the lock
// itself. The object is never freed, as the installed hooks keep pointing to it.
Recorded& recorded() {
  static Recorded* r = [] {
    auto* made = new Recorded;
    deep_link::set_app(deep_link::Windows{
        .emit =
            [made](const platform::framework::EventName& event, const platform::json::Value& payload) {
              std::lock_guard lock(made->lock);
              made->events.emplace_back(std::string(event.text()), payload);
              return platform::base::Result<void, std::string>();
            },
        .page_listens = [](std::string_view) { return true; },
        .show_main = [] {},
    });
    // The lock is held without a co_await in between, so the coroutine never suspends while it has
    // the mutex.
    url_opener::install([made](std::string url) -> asio::awaitable<platform::base::Result<void, std::string>> {
      std::lock_guard lock(made->lock);
      made->opened.push_back(url);
      if (made->opener_fails) co_return platform::base::unexpected(*made->opener_fails);
      co_return platform::base::Result<void, std::string>();
    });
    return made;
  }();
  std::lock_guard lock(r->lock);
  r->events.clear();
  r->opened.clear();
  r->opener_fails.reset();
  return *r;
}

// Covers the request line alone: its length, its end and its form. None of these requests needs a
// clipboard program, so fakes stays empty.
TEST(BridgeServe, RequestLinesUpToTheirLimit) {
  Fakes fakes;
  auto bridge = std::make_shared<WorkstationBridge>();
  // A ping padded with an unknown key to exactly n bytes before the line feed.
  auto padded = [](std::size_t n) {
    // The head takes 20 bytes and the closing quote and brace take 2, so padded(8192) adds 8170
    // letters.
    std::string head = R"({"op":"ping","pad":")";
    return head + std::string(n - head.size() - 2, 'p') + "\"}";
  };
  struct Case {
    const char* what;
    std::string request;
    // Set where the service would otherwise wait for more input until the exchange limit.
    bool end_input;
    std::string reply;
  };
  // The edge lies at 8192 bytes: that line is answered, and one byte more is a bad request though
  // it is valid JSON. The endless line is refused without its end being waited for. Of two
  // requests the second stays unread, so its unknown op leaves no trace in the reply.
  const Case cases[] = {
      {"a ping", "{\"op\":\"ping\"}\n", false, kOk},
      {"8,192 bytes and a line feed", padded(8192) + "\n", false, kOk},
      {"8,193 bytes and a line feed", padded(8193) + "\n", false, failure("bad request")},
      {"a long line that never ends", std::string(20000, 'x'), false, failure("bad request")},
      {"nothing at all", "", true, failure("bad request")},
      {"a line without its line feed", "{\"op\":\"ping\"}", true, failure("bad request")},
      {"two requests: only the first is answered", "{\"op\":\"ping\"}\n{\"op\":\"nope\"}\n", false, kOk},
      {"a null", "{\"op\":\"ping\",\"mime\":null}\n", false, failure("bad request")},
      {"a repeated key", "{\"op\":\"ping\",\"op\":\"ping\"}\n", false, failure("bad request")},
      {"not JSON", "ping\n", false, failure("bad request")},
      {"no op", "{\"url\":\"https://example.com/\"}\n", false, failure("unknown operation \\\"\\\"")},
      {"an unknown op", "{\"op\":\"clipboard.erase\"}\n", false, failure("unknown operation \\\"clipboard.erase\\\"")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exchange(c.request, bridge, fakes.settings(), c.end_input).reply, c.reply) << c.what;
}

// Checks that the copy program gets exactly the announced bytes, or isn't started at all when the
// copy is refused.
TEST(BridgeServe, CopiesTakeExactlyTheirBytes) {
  struct Case {
    const char* what;
    std::string request;
    bool end_input;
    std::string reply;
    std::optional<std::string> copied;  // none: the copy program never ran
  };
  // As large as a copy may be, so its data reaches the service over many reads.
  const std::string mib(1048576, 'm');
  // With size 3 and "hello" sent, only "hel" is copied. A write without a size copies nothing but
  // still runs the program, which empties the clipboard. The short copy ends its output, because
  // the service would otherwise keep waiting for the other 7 bytes.
  const Case cases[] = {
      {"data in the same packet", "{\"op\":\"clipboard.write\",\"size\":5}\nhello", false, kOk, "hello"},
      {"trailing bytes stay unread", "{\"op\":\"clipboard.write\",\"size\":3}\nhello", false, kOk, "hel"},
      {"html", "{\"op\":\"clipboard.write\",\"size\":3,\"mime\":\"text/html\"}\n<b>", false, kOk, "<b>"},
      {"nothing", "{\"op\":\"clipboard.write\"}\n", false, kOk, ""},
      {"exactly 1 MiB", "{\"op\":\"clipboard.write\",\"size\":1048576}\n" + mib, false, kOk, mib},
      {"cut short", "{\"op\":\"clipboard.write\",\"size\":10}\nabc", true, failure("short write"), std::nullopt},
      {"too large, whatever its type",
       "{\"op\":\"clipboard.write\",\"size\":1048577,\"mime\":\"image/png\"}\n" + mib + "m", false,
       failure("can copy at most 1 MiB"), std::nullopt},
      {"negative", "{\"op\":\"clipboard.write\",\"size\":-1}\n", false, failure("can copy at most 1 MiB"),
       std::nullopt},
      {"not text", "{\"op\":\"clipboard.write\",\"size\":3,\"mime\":\"image/png\"}\nPNG", false,
       failure("only text can be copied"), std::nullopt},
  };
  for (const Case& c : cases) {
    // New for each case, so that the log holds this case's call only.
    Fakes fakes;
    fakes.add("xclip", "cat > " + fakes.file("xclip.in").string());
    EXPECT_EQ(exchange(c.request, std::make_shared<WorkstationBridge>(), fakes.settings(), c.end_input).reply, c.reply)
        << c.what;
    if (c.copied) {
      EXPECT_EQ(fakes.log(), "xclip|-selection|clipboard|-i\n") << c.what;
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print a megabyte of text.
      EXPECT_TRUE(read_file(fakes.file("xclip.in")) == *c.copied) << c.what;
    } else {
      // An empty log shows that the refusal came before any program was started.
      EXPECT_EQ(fakes.log(), "") << c.what;
    }
  }
  // Data that arrives after the request line, in pieces.
  Fakes fakes;
  fakes.add("wl-copy", "cat > " + fakes.file("wl-copy.in").string());
  fakes.add("wl-paste", "exit 0");
  auto settings = fakes.settings();
  // With a display set the copy is expected to go to wl-copy, where the cases above used xclip.
  settings.clipboard->wayland_display = "wayland-0";
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto task = platform::rt::spawn(
      serve::serve(std::make_unique<SocketStream>(fds[0]), std::make_shared<WorkstationBridge>(), settings));
  // The size of 11 is reached in three writes: "hel" with the line, then "lo wo" and "rld", so 3 +
  // 5 + 3. The first piece comes from what read_line left in the buffer.
  std::string head = "{\"op\":\"clipboard.write\",\"size\":11}\nhel";
  ASSERT_EQ(::write(fds[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // The pauses give the service time to take each piece in a read of its own.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::write(fds[1], "lo wo", 5), 5);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::write(fds[1], "rld", 3), 3);
  std::string reply(64, '\0');
  // The reply is only 12 bytes, written at once, so one read is enough. A failed read gives -1,
  // which is raised to 0 before it becomes a length.
  reply.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fds[1], reply.data(), reply.size()))));
  ASSERT_TRUE(task.join());
  ::close(fds[1]);
  EXPECT_EQ(reply, kOk);
  EXPECT_EQ(read_file(fakes.file("wl-copy.in")), "hello world");
}

// One bridge is used throughout, because the paste is remembered there and not in the channel.
TEST(BridgeServe, ReadsAndListingsFollowAPaste) {
  Fakes fakes;
  // The fourth word of the call is the type asked for, so a listing gets three names and a read of
  // any type gets the same two lines.
  fakes.add("xclip",
            "case \"$4\" in TARGETS) printf 'TARGETS\\nUTF8_STRING\\ntext/html\\n';; *) printf 'the\\nclip\\n';; "
            "esac");
  auto bridge = std::make_shared<WorkstationBridge>();
  const std::string read = "{\"op\":\"clipboard.read\"}\n";
  const std::string list = "{\"op\":\"clipboard.targets\"}\n";
  EXPECT_EQ(exchange(read, bridge, fakes.settings()).reply, failure("clipboard reads need a paste on your keyboard"));
  EXPECT_EQ(exchange(list, bridge, fakes.settings()).reply, failure("clipboard reads need a paste on your keyboard"));
  // Neither refusal started a program, so the clipboard wasn't looked at before the paste.
  EXPECT_EQ(fakes.log(), "");

  // One paste is enough for the three requests that follow: it counts for a span of time and isn't
  // used up by the first.
  bridge->stamp_paste(std::chrono::steady_clock::now());
  EXPECT_EQ(exchange(read, bridge, fakes.settings()).reply,
            "{\"ok\":true,\"size\":9,\"mime\":\"text/plain\"}\nthe\nclip\n");
  EXPECT_EQ(exchange("{\"op\":\"clipboard.read\",\"mime\":\"text/html\"}\n", bridge, fakes.settings()).reply,
            "{\"ok\":true,\"size\":9,\"mime\":\"text/html\"}\nthe\nclip\n");
  // The size covers the line feeds too: 8 for TARGETS, 12 for UTF8_STRING and 10 for text/html
  // make 30.
  EXPECT_EQ(exchange(list, bridge, fakes.settings()).reply,
            "{\"ok\":true,\"size\":30}\nTARGETS\nUTF8_STRING\ntext/html\n");
  EXPECT_EQ(fakes.log(),
            "xclip|-selection|clipboard|-t|text/plain|-o\nxclip|-selection|clipboard|-t|text/html|-o\n"
            "xclip|-selection|clipboard|-t|TARGETS|-o\n");

  // With a window of 100 ms, the same paste no longer counts a little later.
  auto settings = fakes.settings();
  // The paste is at least 150 ms old by the time of the request, so it falls outside this window
  // whatever the machine's speed.
  settings.limits.paste_window = 100ms;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(exchange(read, bridge, settings).reply, failure("clipboard reads need a paste on your keyboard"));
}

// Tells a clipboard with nothing on it from a laptop without any clipboard program.
TEST(BridgeServe, EmptyOrMissingClipboards) {
  auto bridge = std::make_shared<WorkstationBridge>();
  bridge->stamp_paste(std::chrono::steady_clock::now() + 1h);  // stays recent for the whole test
  Fakes empty;
  // The program succeeds without output. A read reports that as a missing type, while a listing is
  // answered with no names and so no size.
  empty.add("xclip", "exit 0");
  EXPECT_EQ(exchange("{\"op\":\"clipboard.read\"}\n", bridge, empty.settings()).reply,
            failure("no text/plain on the clipboard"));
  EXPECT_EQ(exchange("{\"op\":\"clipboard.targets\"}\n", bridge, empty.settings()).reply, kOk);
  // No program is added here, so all three operations must end in the same advice to install one.
  Fakes none;
  for (const char* request : {"{\"op\":\"clipboard.read\"}\n", "{\"op\":\"clipboard.targets\"}\n",
                              "{\"op\":\"clipboard.write\",\"size\":1}\nx"})
    EXPECT_EQ(exchange(request, bridge, none.settings()).reply,
              failure("install wl-clipboard or xclip to share your clipboard"))
        << request;
}

// Shows that the limit ends the wait but not the program, and that reading the request line falls
// under the same limit.
TEST(BridgeServe, AHangingClipboardIsAbandonedNotKilled) {
  Fakes fakes;
  // The program finishes only once the test lets it, after the answer: the limit can't be outrun however late it
  // fires.
  const fs::path gate = fakes.file("gate");
  const fs::path finished = fakes.file("finished");
  // Takes all its input first, so what runs out of time is the wait for the program to end, not
  // the copy's data.
  fakes.add("xclip",
            "cat >/dev/null; until [ -e " + gate.string() + " ]; do sleep 0.05; done; touch " + finished.string());
  auto result = exchange("{\"op\":\"clipboard.write\",\"size\":2}\nhi", std::make_shared<WorkstationBridge>(),
                         fakes.settings(300ms));
  EXPECT_EQ(result.reply, failure("the laptop took too long to answer"));
  // The 300 ms were applied if this took less than the default of 30 seconds; a tighter bound
  // could fail on a slow machine.
  EXPECT_LT(result.took, serve::kExchangeLimit) << "the limit given was not the one applied";
  // Certain at this point, since the gate doesn't exist yet and the program can't get past it.
  EXPECT_FALSE(fs::exists(finished));
  // Creating the file is what lets the program go on.
  std::ofstream(gate).put('\n');
  // Waiting for the mark proves that the program outlived the answer, and keeps its directory in
  // place until then.
  EXPECT_TRUE(platform::rt::test::until([&] { return fs::exists(finished); }));

  // The limit runs from the channel's start: a program that never finishes its request line hears it too.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto task = platform::rt::spawn(serve::serve(std::make_unique<SocketStream>(fds[0]),
                                               std::make_shared<WorkstationBridge>(), fakes.settings(200ms)));
  // Six bytes of a line that is never finished. The descriptor stays open, so the service sees no
  // end of input and only the limit can stop its wait.
  ASSERT_EQ(::write(fds[1], "{\"op\":", 6), 6);
  std::string reply(128, '\0');
  // The expected reply is 58 bytes and comes in one write, so a single read into 128 takes it
  // whole.
  reply.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fds[1], reply.data(), reply.size()))));
  ASSERT_TRUE(task.join());
  ::close(fds[1]);
  EXPECT_EQ(reply, failure("the laptop took too long to answer"));
}

// Follows a link to whichever side should receive it, and checks each time that the other side
// heard nothing.
TEST(BridgeServe, LinksGoToTheApplicationOrTheSystemsHandler) {
  Fakes fakes;
  // The first argument is the id that must come back in the application's event below.
  auto bridge = std::make_shared<WorkstationBridge>("ws-serve-1", "bridge-test.sock");
  auto open = [](const std::string& url) { return "{\"op\":\"open\",\"url\":\"" + url + "\"}\n"; };
  {
    Recorded& r = recorded();
    EXPECT_EQ(exchange(open("https://docs.example.com/guide"), bridge, fakes.settings()).reply, kOk);
    // Held to the end of this block only; the next call of recorded() needs the same mutex and
    // would block on it.
    std::lock_guard lock(r.lock);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].first, "workstation-link");
    EXPECT_EQ(r.events[0].second["url"], "https://docs.example.com/guide");
    EXPECT_EQ(r.events[0].second["workstation_id"], "ws-serve-1");
    // A link the application took must not be opened a second time by the system.
    EXPECT_TRUE(r.opened.empty());
  }
  struct Case {
    std::string link;
    std::string opened;
  };
  // Links the application doesn't take, each for the reason beside it. The second text is what the
  // system's handler receives: the first link arrives with its ".." resolved, the others
  // unchanged.
  const Case cases[] = {
      {"http://example.com/a/../b", "http://example.com/b"},  // http is not the application's
      {"https://93.184.216.34/", "https://93.184.216.34/"},   // an address is no domain name
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://example/", "https://example/"},  // no dot
  };
  for (const Case& c : cases) {
    Recorded& r = recorded();
    EXPECT_EQ(exchange(open(c.link), bridge, fakes.settings()).reply, kOk) << c.link;
    std::lock_guard lock(r.lock);
    EXPECT_TRUE(r.events.empty()) << c.link;
    EXPECT_EQ(r.opened, std::vector<std::string>{c.opened}) << c.link;
  }
  {
    Recorded& r = recorded();
    // Set after recorded(), which clears it, and before the exchange that has to fail.
    r.opener_fails = "no program opens this link";
    EXPECT_EQ(exchange(open("http://example.org/x"), std::make_shared<WorkstationBridge>(), fakes.settings()).reply,
              failure("couldn't open http://example.org/x: no program opens this link"));
  }
  {
    Recorded& r = recorded();
    auto fresh = std::make_shared<WorkstationBridge>();
    // The refusal repeats the link, so the user can still open it by hand.
    EXPECT_EQ(exchange(open("http://localhost:3000/"), fresh, fakes.settings()).reply,
              failure("links to local or private addresses aren't opened from the workstation; open it yourself if "
                      "you trust it: http://localhost:3000/"));
    EXPECT_EQ(exchange(open("ftp://example.com/"), fresh, fakes.settings()).reply,
              failure("only http and https links can be opened"));
    std::lock_guard lock(r.lock);
    // Both links were refused by the decision, so neither the system's handler nor the application
    // may have seen them.
    EXPECT_TRUE(r.opened.empty());
    EXPECT_TRUE(r.events.empty());
  }
}

}  // namespace
