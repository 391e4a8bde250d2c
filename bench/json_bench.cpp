// Parsing JSON through platform/json against nlohmann's own DOM parser on the same text, in the same process.
// Two documents, built once at start-up so every run reads the same bytes:
//  - reply: a small agent reply (one record, ~400 bytes), the common case on the wire;
//  - listing: a workstation listing with discussions (~90 KiB): nested records, escaped and non-ASCII strings,
//    integers, floats, booleans, nulls and arrays.
// For each: the typed tree (parse_document), the free-form value (parse_value), and the typed tree read into
// records (what a caller does with it). After the table it prints each figure as a ratio to nlohmann's parse of the
// same document (lower is better).
//   json_bench [google benchmark flags], e.g. --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/report.hpp"
#include "platform/json/json.hpp"

namespace json = platform::json;

namespace {

std::string reply_text() {
  return R"({"kind":"host_versions","running":"2.14.1","installed":"2.15.0","update_staged":true,)"
         R"("environment_update_staged":false,"capabilities":["discussions","explorer","terminal","database",)"
         R"("session_processes","approvals"],"uptime_seconds":86400,"load":[0.42,0.37,0.31],)"
         R"("host":{"name":"ws-7f3a","region":"eu-west","cores":16,"memory_mib":65536},)"
         R"("note":"Updated \"nightly\" channel \u00e9t\u00e9 \ud83d\ude80","previous":null})";
}

std::string listing_text() {
  json::Record root;
  root["kind"] = "workstation_listing";
  root["generated_at"] = 1718000000123;
  json::Record workstations = json::Record::array();
  for (int w = 0; w < 40; ++w) {
    json::Record ws;
    ws["id"] = "ws_" + std::to_string(100000 + w * 7919);
    ws["name"] = "Workstation " + std::to_string(w) + " \xc3\xa9quipe";
    ws["state"] = w % 3 == 0 ? "running" : (w % 3 == 1 ? "stopped" : "starting");
    ws["cores"] = 4 << (w % 3);
    ws["memory_mib"] = 8192u * static_cast<unsigned>(1 + w % 4);
    ws["load"] = json::Record::array({0.25 * w, 0.5, 1.0 / (w + 1)});
    ws["archived"] = w % 5 == 0;
    ws["owner"] = w % 4 == 0 ? json::Record() : json::Record("member_" + std::to_string(w));
    json::Record discussions = json::Record::array();
    for (int d = 0; d < 12; ++d) {
      json::Record disc;
      disc["id"] = "d_" + std::to_string(w) + "_" + std::to_string(d);
      disc["title"] = "Fix the \"flaky\" test in module " + std::to_string(d) + "\n\tsee notes";
      disc["messages"] = 3 + d * 11;
      disc["unread"] = d % 2 == 0;
      disc["tags"] = json::Record::array({"agent", "review", d % 3 ? "ci" : "urgent"});
      disc["cost"] = 0.0125 * (d + 1);
      disc["approval"] = d % 4 == 0 ? json::Record() : json::Record("allow_once");
      discussions.push_back(std::move(disc));
    }
    ws["discussions"] = std::move(discussions);
    workstations.push_back(std::move(ws));
  }
  root["workstations"] = std::move(workstations);
  return json::dump(root);
}

const std::string& document(int which) {
  static const std::string reply = reply_text();
  static const std::string listing = listing_text();
  return which == 0 ? reply : listing;
}

void set_label(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) == 0 ? "reply" : "listing");
}

void nlohmann_dom(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(v);
  }
  set_label(state);
}

void parse_document(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto n = json::parse_document(text);
    if (!n) state.SkipWithError(n.error().message.c_str());
    benchmark::DoNotOptimize(n);
  }
  set_label(state);
}

void parse_value(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = json::parse_value(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  set_label(state);
}

// The typed road a caller takes: the tree, then records read with the agent's policy.
struct Discussion {
  std::optional<std::string> id, title;
  std::optional<std::uint32_t> messages;
  bool unread = false;
  std::vector<std::string> tags;
  std::optional<std::string> approval;
};

struct Workstation {
  std::optional<std::string> id, name, state;
  std::optional<std::uint16_t> cores;
  std::optional<std::uint64_t> memory_mib;
  std::vector<double> load;
  std::optional<std::string> owner;
  std::vector<Discussion> discussions;
};

json::Read<Discussion> read_json(const json::Node& n, json::As<Discussion>) {
  Discussion d;
  auto ok = json::RecordReader("Discussion", json::agent)
                .required("id", d.id)
                .required("title", d.title)
                .required("messages", d.messages)
                .defaulted("unread", d.unread)
                .defaulted("tags", d.tags)
                .optional("approval", d.approval)
                .read(n);
  if (!ok) return platform::base::unexpected(ok.error());
  return d;
}

json::Read<Workstation> read_json(const json::Node& n, json::As<Workstation>) {
  Workstation w;
  auto ok = json::RecordReader("Workstation", json::agent)
                .required("id", w.id)
                .required("name", w.name)
                .required("state", w.state)
                .required("cores", w.cores)
                .required("memory_mib", w.memory_mib)
                .defaulted("load", w.load)
                .optional("owner", w.owner)
                .defaulted("discussions", w.discussions)
                .read(n);
  if (!ok) return platform::base::unexpected(ok.error());
  return w;
}

struct Versions {
  std::optional<std::string> running, installed;
  std::optional<bool> update_staged;
  std::vector<std::string> capabilities;
};

void read_records(benchmark::State& state) {
  const bool reply = state.range(0) == 0;
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = json::parse_document(text);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    if (reply) {
      Versions v;
      auto ok = json::RecordReader("HostVersions", json::agent)
                    .optional("running", v.running)
                    .required("installed", v.installed)
                    .required("update_staged", v.update_staged)
                    .defaulted("capabilities", v.capabilities)
                    .read(*doc);
      if (!ok) state.SkipWithError(ok.error().message.c_str());
      benchmark::DoNotOptimize(v);
    } else {
      std::vector<Workstation> list;
      auto ok = json::RecordReader("Listing", json::agent).defaulted("workstations", list).read(*doc);
      if (!ok) state.SkipWithError(ok.error().message.c_str());
      benchmark::DoNotOptimize(list);
    }
  }
  set_label(state);
}

// Both documents, and the fastest of the repetitions as well: other work on the machine only ever adds time.
void both_documents(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(nlohmann_dom)->Apply(both_documents);
BENCHMARK(parse_document)->Apply(both_documents);
BENCHMARK(parse_value)->Apply(both_documents);
BENCHMARK(read_records)->Apply(both_documents);

// Keeps each run's time per iteration, to print the ratios to the baseline at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // "name/arg" -> CPU ns per iteration: the fastest repetition when repeated, else the one run.
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
      if (r.run_type == Run::RT_Aggregate && !fastest) continue;
      std::string key = r.run_name.function_name + "/" + r.run_name.args;
      if (fastest || !times.contains(key)) times[key] = r.GetAdjustedCPUTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nratio to nlohmann_dom on the same document (CPU time, lower is better); documents %zu and %zu bytes\n",
              document(0).size(), document(1).size());
  for (const char* arg : {"0", "1"}) {
    auto base = reporter.times.find(std::string("nlohmann_dom/") + arg);
    if (base == reporter.times.end()) continue;
    for (const char* name : {"parse_document", "parse_value", "read_records"}) {
      auto t = reporter.times.find(std::string(name) + "/" + arg);
      if (t == reporter.times.end()) continue;
      std::printf("  %-15s %-8s %.2f\n", name, arg[0] == '0' ? "reply" : "listing", t->second / base->second);
      if (std::string_view(name) == "parse_document")
        bench_report::row(arg[0] == '0' ? "JSON parse of a reply vs nlohmann" : "JSON parse of a listing vs nlohmann",
                          t->second, base->second, t->second / base->second, 0, "ns", bench_report::Better::lower);
    }
  }
  return 0;
}
