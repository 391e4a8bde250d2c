#pragma once
// One-off command runs: a shell command line run once on a workstation in a pseudo-terminal of its own, its output
// and its end sent to every window. A run has no entry that outlives its channel and no re-attach; a dropped
// connection ends it.
//
// Each run gets a token before its pump starts; its end removes only the registration carrying that token, so a
// replaced run's late end leaves the new run alone, and a run that ends before it is registered is never kept.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/framework/event_name.hpp"
#include "platform/rt/sync.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/channels.hpp"
#include "src/runner/commands.hpp"
#include "src/terminals/terminal_place.hpp"

namespace command_runs {

inline constexpr std::string_view kNoCommand = "There is no command to run.";
inline constexpr std::uint32_t kColumns = 120;
inline constexpr std::uint32_t kRows = 30;
// How long command_stop lets the interrupted command end by itself before it closes the channel.
inline constexpr std::chrono::seconds kStopGrace{3};

// The run's output as base64, then its exit status (null when it had none).
inline constexpr platform::framework::EventFamily kOutputEvent{"command-output:", "z.string()"};
inline constexpr platform::framework::EventFamily kExitEvent{"command-exit:", "z.number().int().nullable()"};

// "command-output:" and "command-exit:" with the run's identifier.
platform::framework::EventName output_event(std::string_view id);
platform::framework::EventName exit_event(std::string_view id);

// The place's shell prefix (none without a place), then `export TERM=dumb NO_COLOR=1 && exec bash -lc ` and the
// command single-quoted exactly as given, so a login bash gets it as one argument.
std::string command_script(std::string_view command, const std::optional<remote::terminal_place::TerminalPlace>& place);

using Token = std::uint64_t;

// The registry of running runs: run identifier (as the interface chose it) to the input of its pump. A handle:
// copies share one registry, so an end handler can hold it past the caller. The lock is held only for map
// operations and channel sends.
class CommandRuns {
 public:
  CommandRuns();

  // A token for a run about to start its pump.
  boost::asio::awaitable<Token> starting();
  // The run of `token` never started.
  boost::asio::awaitable<void> abandon(Token token);
  // Registers the started run, replacing (and closing) one registered under `id`; a run that has already ended is
  // not kept.
  boost::asio::awaitable<void> started(std::string id, Token token, ssh::TermInputSender input);
  // The end of the run of `token`: removes its registration, and nothing registered by another run.
  boost::asio::awaitable<void> ended(std::string id, Token token);
  // A copy of the input of the run registered under `id`.
  boost::asio::awaitable<std::optional<ssh::TermInputSender>> input(std::string id);
  // Sends Close to every run and empties the registry (sign-out, organization switch).
  boost::asio::awaitable<void> clear();
  // The registered identifiers.
  boost::asio::awaitable<std::vector<std::string>> running();

 private:
  struct Run {
    ssh::TermInputSender input;
    Token token = 0;
  };
  struct State {
    std::unordered_map<std::string, Run> runs;
    // Runs whose pump started but which aren't registered yet: whether each has ended meanwhile.
    std::unordered_map<Token, bool> unregistered;
    Token last = 0;
  };
  std::shared_ptr<platform::rt::Guarded<State>> state_;
};

// Starts `command` on the workstation and registers it under `id`; the failure text when it could not start.
boost::asio::awaitable<platform::base::Result<void, std::string>> run(
    remote::commands::Context at, CommandRuns runs, remote::ids::WorkstationId workstation, std::string id,
    std::string command, std::optional<remote::terminal_place::TerminalPlace> place);

// Interrupts the run registered under `id` (Ctrl+C), waits `grace` without the lock, then closes it; at once when
// nothing is registered.
boost::asio::awaitable<void> stop(CommandRuns runs, std::string id, std::chrono::milliseconds grace);

}  // namespace command_runs
