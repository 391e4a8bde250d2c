#pragma once
// The followed streams' words: which stream (`HostStream`: a discussion's transcript, a workstation's state, its
// engine), the session verb each runs, the events its lines and its end become, and what one line of a stream
// gives the interface. The table of running streams and the channels are the runner's (src/runner).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/framework/event_name.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_streams {

struct HostStream {
  struct Follow {
    ids::DiscussionId discussion;
    friend bool operator==(const Follow&, const Follow&) = default;
  };
  struct Watch {
    ids::WorkstationId workstation;
    friend bool operator==(const Watch&, const Watch&) = default;
  };
  struct Engine {
    ids::WorkstationId workstation;
    friend bool operator==(const Engine&, const Engine&) = default;
  };
  std::variant<Follow, Watch, Engine> key;

  friend bool operator==(const HostStream&, const HostStream&) = default;

  bool is_engine() const { return std::holds_alternative<Engine>(key); }
  // The identifier the events carry: the discussion's, or the workstation's.
  const std::string& id_text() const;
  // "host-event:", "host-watch:" or "host-engine:" + the identifier.
  platform::framework::EventName line_event() const;
  // "host-follow-end:", "host-watch-end:" or "host-engine-end:" + the identifier.
  platform::framework::EventName end_event() const;
  // e.g. Follow(DiscussionId("d-1")).
  std::string debug() const;
  // The verb to run: Follow resumes after `after`.
  host_call::HostCommand command(std::uint64_t after) const;
};

// A line of a stream is its text (a JSON text the interface reads itself); an end or a loss carries nothing.
inline constexpr platform::framework::EventFamily kFollowEvent{"host-event:", "z.string()"};
inline constexpr platform::framework::EventFamily kWatchEvent{"host-watch:", "z.string()"};
inline constexpr platform::framework::EventFamily kEngineEvent{"host-engine:", "z.string()"};
inline constexpr platform::framework::EventFamily kFollowEndEvent{"host-follow-end:", "z.null()"};
inline constexpr platform::framework::EventFamily kWatchEndEvent{"host-watch-end:", "z.null()"};
inline constexpr platform::framework::EventFamily kEngineEndEvent{"host-engine-end:", "z.null()"};
inline constexpr platform::framework::EventFamily kLostEvent{"host-engine-lost:", "z.null()"};
inline constexpr std::string_view kUnreadableSequence = "session host stream sent a line without a readable sequence: ";

// A line's resume point: an object's "sequence" (0 when absent; a second one is refused), or the only element of
// an array (0 for an empty one); the reader's text when the line is neither.
platform::json::Read<std::uint64_t> sequence_of(std::string_view line);

// What one line of a stream gives the interface.
struct StreamLine {
  platform::json::Read<std::uint64_t> sequence;
  // The text of the event's payload (a JSON string): the line as it came (Follow, Watch), or the engine message
  // written again as compact JSON.
  std::string payload;
};
// None for a line that is empty or only white space.
std::optional<StreamLine> stream_line(const HostStream& stream, std::string line);

}  // namespace remote::host_streams

template <>
struct std::hash<remote::host_streams::HostStream> {
  std::size_t operator()(const remote::host_streams::HostStream& s) const noexcept {
    return std::hash<std::string_view>{}(s.id_text()) * 31 + s.key.index();
  }
};
