// A page of rows through the dispatcher: `database_rows` answered by the fake agent with a 1 MiB grid (5,000 rows of
// 8 cells), read strictly and written for the interface, against a relayed `cat` of the same reply bytes on the same
// connection's background lane in the same run. Calls per second, one call at a time; rounds alternate between the
// two roads and each keeps its best round, so a loaded machine only slows a run. Goal: a ratio of at least 0.7.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/database_rows_bench [calls per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/report.hpp"
#include "platform/base/memory.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/test_support.hpp"
#include "src/agent/quote.hpp"
#include "src/databases/commands.hpp"
#include "src/databases/database_call.hpp"
#include "src/databases/database_grid.hpp"
#include "src/shell/agent_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace json = platform::json;
using Clock = std::chrono::steady_clock;
using platform::rt::test::run;

constexpr int kRows = 5000;
constexpr int kCells = 8;
constexpr std::size_t kGridBytes = 1 << 20;

// A grid of kRows rows of kCells text cells, padded to kGridBytes bytes.
std::string grid_reply() {
  auto make = [](std::size_t cell) {
    json::Record g;
    g["columns"] = json::Record::array();
    for (int c = 0; c < kCells; ++c) g["columns"].push_back("column_" + std::to_string(c));
    g["rows"] = json::Record::array();
    for (int r = 0; r < kRows; ++r) {
      json::Record row = json::Record::array();
      for (int c = 0; c < kCells; ++c) {
        std::string text = std::to_string(r) + ":" + std::to_string(c) + " ";
        text.resize(cell, 'x');
        row.push_back(text);
      }
      g["rows"].push_back(std::move(row));
    }
    g["has_more_rows"] = true;
    g["has_cut_cells"] = false;
    g["total_rows"] = 123456;
    return json::dump(g);
  };
  std::size_t cell = 8;
  while (make(cell + 1).size() <= kGridBytes) ++cell;
  std::string out = make(cell);
  // The rest of the mebibyte as white space after the document, which the reader allows.
  out.append(kGridBytes - out.size(), '\n');
  return out;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  platform::base::keep_freed_memory();  // as the application does at its start
  const int calls = argc > 1 ? std::atoi(argv[1]) : 40;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return 1;
  }
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_app(fake);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> app(std::move(signed_in->app));
  fake.script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  auto key = device_key::load_or_create();
  auto line = key ? device_key::public_key(*key) : platform::base::unexpected(std::string("no device key"));
  if (!line) {
    std::fprintf(stderr, "the device key: %s\n", line.error().c_str());
    return 1;
  }
  (*rig)->authorize(*line);
  const std::string ws = "ws-bench-rows";
  fake.add_workstation(ws, {(*rig)->ws_url(), (*rig)->user(), (*rig)->host_keys()});

  const std::string reply = grid_reply();
  const auto agent_dir = std::filesystem::path((*rig)->dir()) / "agent";
  const auto reply_file = agent_dir / "grid-reply";
  std::ofstream(reply_file, std::ios::binary | std::ios::trunc) << reply;
  json::Record script;
  script["stdout_file"] = reply_file.filename().string();
  script["exit"] = 0;
  std::ofstream(agent_dir / "databases-rows", std::ios::binary | std::ios::trunc) << json::dump(script);

  // The reading on its own, without the relay: straight from the text as the command reads it, and through the
  // document's tree as it did before.
  for (int round = 0; round < 3; ++round) {
    const ssh::CallOutput output{reply, "", 0};
    namespace rd = remote::databases;
    auto t0 = Clock::now();
    auto direct = rd::read_reply<rd::DatabaseGrid>(output, rd::kDatabaseWords);
    auto t1 = Clock::now();
    auto doc = rd::reply_document(output, rd::kDatabaseWords);
    auto tree = doc ? json::read<rd::DatabaseGrid>(*doc)
                    : json::Read<rd::DatabaseGrid>(platform::base::unexpected(json::Error{}));
    auto t2 = Clock::now();
    std::string text;
    json::Writer w(text, json::Order::bytes);
    if (direct) json::write_value_to(w, *direct);
    auto t3 = Clock::now();
    const bool same = direct && tree && json::dump(rd::to_json(*direct)) == json::dump(rd::to_json(*tree));
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("stages: read straight from the text %.1f ms, through the tree %.1f ms (%s), written %.1f ms\n",
                ms(t0, t1), ms(t1, t2), same ? "the same grid" : "DIFFERENT GRIDS", ms(t2, t3));
  }

  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  const json::Value payload{
      {"workstationId", ws}, {"databaseId", "pg-1"}, {"table", "events"}, {"offset", 0}, {"descending", false}};
  // The answer as the page receives it: its text (read back and counted on the first call only).
  bool counted = false;
  auto rows_call = [&]() {
    platform::framework::Request r{"database_rows",
                                   platform::framework::Payload(payload),
                                   {},
                                   "main",
                                   platform::framework::Responder::make([](bool, const std::string&) {})};
    auto answer =
        run(lib::run_command_text(lib::Call{service_test::test_app("dev.quarnos.bench"), std::move(r), managed}));
    if (!answer || !answer->starts_with('{')) return false;
    if (counted) return true;
    auto value = json::parse_value(*answer);
    counted = value && value->at("rows").size() == static_cast<std::size_t>(kRows);
    return counted;
  };

  // The same connection's background lane, as the command takes it.
  auto calls_handle =
      run(remote::commands::background_connection(lib::agent_context(service_test::test_app("dev.quarnos.bench"), *app),
                                                  *remote::ids::WorkstationId::parse(ws), nullptr));
  if (!calls_handle) {
    std::fprintf(stderr, "connection: %s\n", calls_handle.error().c_str());
    return 1;
  }
  const std::string cat = "cat " + remote::quote::sh_quote(reply_file.string());
  auto cat_call = [&]() {
    auto r = run(calls_handle->relayed(cat, ""));
    return r && r->exit == 0u && r->out.size() == reply.size();
  };

  // The command's own line, relayed and not read: what the fake agent costs beside `cat`.
  const std::string agent_line =
      "'/usr/local/bin/quarn-workstation-agent' 'databases' 'rows' '--database' 'pg-1' '--table' 'events' '--offset' "
      "'0'";
  auto agent_call = [&]() {
    auto r = run(calls_handle->relayed(agent_line, ""));
    return r && r->exit == 0u && r->out.size() == reply.size();
  };

  // The command's two parts without the shell around them: its relay (the handle taken per call, not read), and
  // the subsystem's whole call (relay and reading, not written); what they cost beside the agent's line shows where
  // a call's time goes.
  namespace rd = remote::databases;
  auto reach = [&] {
    return rd::Reach{lib::agent_context(service_test::test_app("dev.quarnos.bench"), *app), app->call_cancels};
  };
  auto relay_call = [&]() {
    auto line = rd::invocation("rows", *remote::ids::DatabaseId::parse("pg-1"),
                               {{"table", std::string("events")}, {"offset", std::string("0")}}, std::nullopt);
    if (!line) return false;
    auto r = run(rd::relay(std::move(*line), std::nullopt, *remote::ids::WorkstationId::parse(ws), reach()));
    return r && r->out.size() == reply.size();
  };
  auto subsystem_call = [&]() {
    remote::database_commands::TableAt at{std::nullopt, std::nullopt,
                                          *remote::ids::DatabaseObjectName::parse("events")};
    auto r = run(remote::database_commands::rows(
        reach(), "main", *remote::ids::WorkstationId::parse(ws), *remote::ids::DatabaseId::parse("pg-1"), std::move(at),
        remote::database_commands::RowsPage{0, std::nullopt, false, std::nullopt}, std::nullopt, std::nullopt));
    return r && r->rows.size() == static_cast<std::size_t>(kRows);
  };

  if (!rows_call() || !cat_call() || !agent_call() || !relay_call() || !subsystem_call()) {
    std::fprintf(stderr, "a first call failed\n");
    return 1;
  }
  double best_rows = 0, best_cat = 0, best_agent = 0, best_relay = 0, best_subsystem = 0;
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) ok = rows_call() && ok;
    best_rows = std::max(best_rows, calls / seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) ok = cat_call() && ok;
    best_cat = std::max(best_cat, calls / seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) ok = agent_call() && ok;
    best_agent = std::max(best_agent, calls / seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) ok = relay_call() && ok;
    best_relay = std::max(best_relay, calls / seconds_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) ok = subsystem_call() && ok;
    best_subsystem = std::max(best_subsystem, calls / seconds_since(t0));
  }
  (*rig)->stop();

  std::printf("%d rows of %d cells, %zu bytes a reply; %d calls a round, best of %d rounds\n", kRows, kCells,
              reply.size(), calls, rounds);
  std::printf("%-36s %10.1f calls/s\n", "database_rows through the dispatcher", best_rows);
  std::printf("%-36s %10.1f calls/s\n", "relayed cat of the same bytes", best_cat);
  std::printf("%-36s %10.1f calls/s\n", "the agent's line relayed, not read", best_agent);
  std::printf("%-36s %10.1f calls/s\n", "the command's relay, not read", best_relay);
  std::printf("%-36s %10.1f calls/s\n", "the databases call, read, not written", best_subsystem);
  std::printf("%-36s %10.2f (goal: at least 0.70)\n", "ratio", best_rows / best_cat);
  bench_report::row("database rows vs relayed cat", best_rows, best_cat, best_rows / best_cat, 0.7, "calls/s");
  if (!ok) std::printf("SOME CALLS FAILED\n");
  return ok ? 0 : 1;
}
