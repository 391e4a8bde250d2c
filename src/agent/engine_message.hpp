#pragma once
// The lines of the agent's engine stream: snapshots of every view, single changed views and requests to start
// over, read strictly and written again in the core's own compact form, so the interface only ever sees checked
// views. "refused" is the core's own form for a line it can't read; it is never read from the agent.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/engine_view.hpp"

namespace remote::engine_message {

struct Snapshot {
  std::uint64_t sequence = 0;
  std::vector<engine_view::EngineView> views;
};
struct ViewChanged {
  std::uint64_t sequence = 0;
  engine_view::EngineView view;
};
struct ResyncNeeded {
  std::uint64_t sequence = 0;
  std::string message;
};
struct Refused {
  std::string message;
};

struct EngineMessage {
  std::variant<Snapshot, ViewChanged, ResyncNeeded, Refused> value;
};

inline constexpr std::string_view kUnreadableEngine =
    "The workstation sent engine state that this app can't read, so update QuarnOS. ";

// One of the three forms the agent writes, tagged by "kind" in any place among the keys.
platform::json::Read<EngineMessage> read_json(const platform::json::Node& n, platform::json::As<EngineMessage>);

EngineMessage refused(std::string message);

// The message of one engine line: the line read (one JSON object, nothing but white space after it); else
// "refused" with the agent's failure message when it is a failure line, or with kUnreadableEngine and the reader's
// text.
EngineMessage engine_message(std::string_view line);

// "kind" first, then the form's fields in order.
platform::json::Record to_json(const EngineMessage& m);

}  // namespace remote::engine_message
