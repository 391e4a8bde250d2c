#pragma once
// The one line per comparison that scripts/bench gathers from every benchmark into its table:
//   ROW {"name":"...","ours":x,"peer":y,"ratio":r,"goal":g,"better":"higher"|"lower","unit":"..."}
// `ratio` is the comparison the goal is set on (ours to the peer's, so higher is better unless said otherwise); a
// comparison without a goal writes a goal of 0. Names and units are plain words (no quotes or backslashes).

#include <cstdio>

namespace bench_report {

enum class Better { higher, lower };

inline void row(const char* name, double ours, double peer, double ratio, double goal, const char* unit,
                Better better = Better::higher) {
  std::printf(R"(ROW {"name":"%s","ours":%.6g,"peer":%.6g,"ratio":%.6g,"goal":%.6g,"better":"%s","unit":"%s"})"
              "\n",
              name, ours, peer, ratio, goal, better == Better::higher ? "higher" : "lower", unit);
  std::fflush(stdout);
}

}  // namespace bench_report
