// The discussion list through the dispatcher against a relayed `cat` of the same reply bytes on the same
// connection in the same run: what reading the agent's records and writing them for the interface costs on top
// of the relay. Replies of 500, 2,000 and 8,000 discussions (about 1, 4.5 and 18 MB), one after the other; the
// fake agent prints each from a file, as cat does. `calls` is the count at 2,000, scaled by the size.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/host_discussions_bench [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/report.hpp"
#include "platform/base/memory.hpp"
#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_files.hpp"
#include "src/agent/quote.hpp"
#include "src/connection/ensure.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace json = platform::json;
using Clock = std::chrono::steady_clock;
using platform::rt::test::run;

// One discussion of about 2 KB with every kind of field filled.
std::string discussion(int i) {
  // The number is part of the id, worktree, session, title and other fields, so no two records of
  // a reply are the same text.
  const std::string id = "d-" + std::to_string(i);
  json::Record d;
  d["discussion"] = id;
  d["agent"] = "claude";
  d["project"] = "team/app";
  d["worktree"] = "wt-" + std::to_string(i);
  d["session"] = "s-" + std::to_string(i);
  d["title"] = "Discussion number " + std::to_string(i) + " about the build";
  d["mode"] = "ask_first";
  d["agent_session"] = "as-" + std::to_string(i);
  d["state"] = "idle";
  // Filler makes up over half of the record: three queued texts of 200 characters, a checkout
  // status of 500 and a delegate note of 100 come to 1,200 of its roughly 2,000 bytes.
  json::Record queue = json::Record::array();
  for (int q = 0; q < 3; ++q) {
    json::Record m;
    m["text"] = std::string(200, 'q');
    m["attachments"] = json::Record::array({json::Record{{"name", "shot.png"}}});
    queue.push_back(m);
  }
  d["queue"] = queue;
  d["parent"] = json::Record{{"discussion", "d-0"}, {"title", "The first"}, {"relation", "review"}};
  d["forwards"] = json::Record::array(
      {json::Record{{"turn", 3}, {"to", "d-1"}, {"title", "Other"}, {"message", "m-" + std::to_string(i)}}});
  d["branch"] = "feature/x-" + std::to_string(i);
  d["pull_request_url"] = "https://git.example/pr/" + std::to_string(i);
  json::Record checkout;
  checkout["status"] = std::string(500, 's');
  checkout["ahead"] = 2;
  checkout["behind"] = 0;
  d["checkout"] = checkout;
  d["ports"] = json::Record::array({json::Record{{"port", 3000}, {"label", "web"}}});
  d["settled_at"] = "2026-01-02T03:04:05Z";
  d["archived"] = false;
  // Written as an explicit null, so the readers meet a key that is present without a value.
  d["archived_at"] = nullptr;
  d["model"] = "model-1";
  d["effort"] = "high";
  d["fast"] = false;
  d["context_window"] = "default";
  d["context_usage"] = json::Record{{"used_tokens", 1000}, {"window_tokens", 200000}};
  d["token_usage"] = json::Record{{"input_tokens", 1},
                                  {"output_tokens", 2},
                                  {"cache_read_tokens", 3},
                                  {"cache_write_tokens", 4},
                                  {"reasoning_tokens", 5}};
  d["delegate"] = json::Record{{"note", std::string(100, 'n')}};
  // The base is larger than 32 bits can hold, hence the ull suffix; adding the number gives each
  // discussion its own time.
  d["updated_at_ms"] = 1765000000000ull + static_cast<unsigned>(i);
  return json::dump(d);
}

}  // namespace

int main(int argc, char** argv) {
  platform::base::keep_freed_memory();  // as the application does at its start
  // With the default of 20, the clamp further down gives 40 calls at 500 discussions (80 capped at
  // twice the count), 20 at 2,000 and 5 at 8,000. An argument that atoi reads as 0 still gives 3
  // calls per size.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
  auto& rig = workstation_rig::shared_rig();
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_app(fake);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> app(std::move(signed_in->app));
  fake.script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  auto key = device_key::load_or_create();
  // A missing key and a key whose public half can't be had end up in the same expected, so the one
  // check below covers both.
  auto line = key ? device_key::public_key(*key) : platform::base::unexpected(std::string("no device key"));
  if (!line) {
    std::fprintf(stderr, "the device key: %s\n", line.error().c_str());
    return 1;
  }
  // Has to come before the first list(), whose dial logs in to the rig's sshd with this key.
  rig.authorize(*line);
  const std::string workstation = "ws-bench-list";
  fake.add_workstation(workstation, {rig.ws_url(), rig.user(), rig.host_keys()});

  const auto dir = std::filesystem::path(rig.dir()) / "agent";
  // Every call shares this one Managed and through it the app state, so the connection made by the
  // first call is there for the later ones.
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  // Request and Call are moved into the command, so each call builds new ones. The timed loop
  // starts its clock before calling this, which puts that small cost on our side.
  auto list = [&] {
    platform::framework::Request r{"host_discussions",
                                   platform::framework::Payload(json::Value{{"workstationId", workstation}}),
                                   {},
                                   "main",
                                   platform::framework::Responder::make([](bool, const std::string&) {})};
    lib::Call call{service_test::test_app("dev.quarnos.bench"), std::move(r), managed};
    // The answer as the page receives it: its text.
    return run(lib::run_command_text(std::move(call)));
  };
  // Text that doesn't parse, or isn't an array, counts as 0 and so can't match any of the sizes
  // used below.
  auto count = [](const std::string& text) {
    auto value = json::parse_value(text);
    return value && value->is_array() ? value->size() : 0;
  };
  // Lives outside the loop over the sizes: it is filled once, after the first size's untimed call,
  // and then carries the relayed lines of all three sizes.
  std::optional<ssh::RemoteCalls> handle;
  const std::string session_line = remote::host_files::session_client("discussions", {});

  for (const int entries : {500, 2000, 8000}) {
    // The reply ends in a newline, which the parse stage trims, while the relayed lines must
    // return it, as they are compared with the whole reply.
    std::string reply = R"({"discussions":[)";
    for (int i = 0; i < entries; ++i) reply += (i ? "," : "") + discussion(i);
    reply += "]}\n";
    const auto reply_file = dir / ("discussions-reply-" + std::to_string(entries) + ".json");
    // The temporary stream closes at the end of the statement, so the whole reply is in the file
    // before anything reads it.
    std::ofstream(reply_file, std::ios::binary | std::ios::trunc) << reply;
    json::Record script;
    script["stdout_file"] = reply_file.string();
    // Overwritten for each size, so the unchanged session line prints the reply of the current
    // size.
    std::ofstream(dir / "session-discussions", std::ios::binary | std::ios::trunc) << json::dump(script);

    for (int round = 0; round < 2; ++round) {
      // The stages of the read on their own, without the relay.
      auto t0 = Clock::now();
      const std::string text = platform::base::utf8_lossy(reply);
      auto t1 = Clock::now();
      auto parsed = remote::host_files::DiscussionsReply::read(platform::base::trim(text));
      auto t2 = Clock::now();
      auto read = remote::host_files::discussions_from(parsed->discussions());
      auto t3 = Clock::now();
      json::Value out = json::Value::array();
      for (const auto& d : read) out.push_back(remote::host_files::to_value(d));
      auto t4 = Clock::now();
      const std::string sent = json::dump(out);
      auto t5 = Clock::now();
      std::string streamed;
      // The key order has to match the one json::dump gives the tree, because the two texts are
      // compared byte for byte below.
      json::Writer w(streamed, json::Order::bytes);
      json::write_list_to(w, read);
      auto t6 = Clock::now();
      // The records read straight from the text, as the command reads them, instead of parse + records.
      auto direct = remote::host_files::discussions_of(text, "", 0);
      auto t7 = Clock::now();
      // Written after the last clock reading, so the figure for the direct read leaves out this
      // writing. If the read failed, the text stays empty and the line reports different records.
      std::string direct_text;
      if (direct) {
        json::Writer dw(direct_text, json::Order::bytes);
        json::write_list_to(dw, *direct);
      }
      auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
      std::printf(
          "%d entries, stages: decode %.1f ms, parse %.1f ms, records %.1f ms, tree %.1f ms + dump %.1f ms, or "
          "streamed %.1f ms (%zu bytes, %s); read straight from the text %.1f ms (%s)\n",
          entries, ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5), ms(t5, t6), sent.size(),
          streamed == sent ? "the same text" : "DIFFERENT TEXTS", ms(t6, t7),
          direct_text == sent ? "the same records" : "DIFFERENT RECORDS");
    }
    // The first call of the first size dials; both sides then use that connection.
    auto first = list();
    // This call isn't timed. Its full count shows that the fake agent now serves this size and
    // that no discussion was lost on the way.
    if (!first || count(*first) != static_cast<std::size_t>(entries)) {
      std::fprintf(stderr, "host_discussions: %s\n",
                   first ? "not every discussion" : json::dump(first.error()).c_str());
      return 1;
    }
    if (!handle) {
      auto dialled =
          run(connection::dial::ensure_connection([](std::string_view, const json::Value&) {}, app->account,
                                                  app->connection, *remote::ids::WorkstationId::parse(workstation)));
      if (!dialled) {
        std::fprintf(stderr, "dial: %s\n", dialled.error().message.c_str());
        return 1;
      }
      handle.emplace(std::move(*dialled));
    }
    const std::string cat = "cat " + remote::quote::sh_quote(reply_file.string());

    // Interleaved, so that both sides meet the same machine load.
    const int n = std::clamp(calls * 2000 / entries, 3, std::max(3, 2 * calls));
    // Each is a sum of seconds over the n calls, not a best or a median.
    double ours = 0, theirs = 0, raw = 0;
    // A line relayed on the same connection, its time added to `seconds`; whether it printed the reply.
    auto relayed_reply = [&](const std::string& line, double& seconds) {
      const auto t0 = Clock::now();
      auto output = run(handle->relayed(line, std::string()));
      seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      // Compared after the time was added, so checking megabytes of output doesn't count against
      // the relay.
      return output && output->out == reply;
    };
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      auto answer = list();
      ours += std::chrono::duration<double>(Clock::now() - t0).count();
      // A cheap check in place of a full parse: the answer is written anew from the records and
      // needn't be as long as the reply, so half its size is enough here.
      if (!answer || !answer->starts_with('[') || answer->size() < reply.size() / 2) {
        std::fprintf(stderr, "host_discussions failed\n");
        return 1;
      }
      if (!relayed_reply(cat, theirs)) {
        std::fprintf(stderr, "cat failed\n");
        return 1;
      }
      // The agent's own line with its output left unread: set against cat it shows what the agent
      // adds, and set against our calls what reading and rewriting add.
      if (!relayed_reply(session_line, raw)) {
        std::fprintf(stderr, "the agent's line failed\n");
        return 1;
      }
    }
    std::printf("reply of %d discussions, %.2f MB, %d calls each\n", entries, static_cast<double>(reply.size()) / 1e6,
                n);
    std::printf("%-28s %8.2f calls/s\n", "host_discussions (dispatch)", n / ours);
    std::printf("%-28s %8.2f calls/s\n", "relayed cat", n / theirs);
    std::printf("%-28s %8.2f calls/s (%.2f of cat)\n", "relayed agent line, unread", n / raw, theirs / raw);
    // Both sides made n calls, so n cancels out and the ratio of the rates is that of the times:
    // 1.0 s for cat against 1.25 s for ours gives 0.8.
    std::printf("%-28s %8.2f (goal: at least 0.7)\n", "ratio", theirs / ours);
    const std::string name = "discussion list of " + std::to_string(entries) + " vs relayed cat";
    bench_report::row(name.c_str(), n / ours, n / theirs, theirs / ours, 0.7, "calls/s");
  }
  rig.stop();
  // A ratio under the goal or a stage line reporting different texts still ends in 0; only a
  // failed set-up, dial or call returns 1.
  return 0;
}
