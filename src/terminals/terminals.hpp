#pragma once
// The registry of the terminals the interface opened: for each terminal identifier what the terminal is, which
// window owns it, and the pty task serving it, if any. The lock is held only for map operations and channel sends
// (the input channel never waits), never across the network: an attach reads the entry's `TerminalSpec`, works
// unlocked, and comes back to store its task, looking the entry up again.
//
// Each attach gets a token, carried by its pty task to the end; an end acts only on the attach it belongs to, so a
// replaced task's late end leaves a fresh or re-attached terminal alone, and an end that overtakes its own attach's
// store is applied when the store comes.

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
#include "platform/rt/sync.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/channels.hpp"
#include "src/connection/workstation_bridge.hpp"
#include "src/terminals/terminal_launch.hpp"
#include "src/terminals/terminal_place.hpp"

namespace terminals {

inline constexpr std::string_view kOtherWindow = "This terminal belongs to another window.";

enum class TerminalState { attached, reattaching };
std::string_view word(TerminalState state);

// Sizes below 2 are stored as 2.
std::uint32_t at_least_two(std::uint32_t cells);

struct TerminalSpec {
  std::string window;       // the owning window's label
  std::string workstation;  // as terminal_open received it: plain text, compared byte for byte
  remote::ids::TmuxName name;
  std::optional<remote::ids::TmuxName> root;
  std::optional<remote::terminal_place::TerminalPlace> place;
  std::optional<remote::terminal_launch::TerminalLaunch> launch;
  std::uint32_t cols = 2;
  std::uint32_t rows = 2;
  bool reopen = false;  // until the open's attach has succeeded
};

using Token = std::uint64_t;

struct AttachedTerminal {
  ssh::TermInputSender input;  // dropping it ends the pty task
  std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge;
  Token token = 0;
};

struct TerminalEntry {
  TerminalSpec spec;
  std::optional<AttachedTerminal> attached;
  // An end that came before its attach stored the task: applied by that store.
  std::optional<std::pair<Token, std::optional<std::uint32_t>>> early_end;
};

// What an end (or a store that meets its early end) asks the caller to emit to `window`.
struct Ending {
  std::string window;
  std::optional<std::uint32_t> exit;  // a status: "terminal-exit:" and the entry is gone; none: "reattaching"
  friend bool operator==(const Ending&, const Ending&) = default;
};

// What storing an attach's pty task came to.
struct Stored {
  enum class Kind {
    attached,  // stored: emit "attached" to `window`
    gone,      // the entry was removed meanwhile: close the new task
    ended,     // the task had ended already: emit `ending`
  };
  Kind kind = Kind::gone;
  std::string window;
  std::optional<Ending> ending;
};

class Terminals {
 public:
  using Map = std::unordered_map<std::string, TerminalEntry>;

  // A fresh token for one attach.
  Token next_token();

  // Inserts the entry (no task), replacing one registered under `id` (whose task then ends).
  boost::asio::awaitable<void> register_terminal(std::string id, TerminalSpec spec);
  boost::asio::awaitable<std::optional<TerminalSpec>> spec(std::string id);
  boost::asio::awaitable<void> remove(std::string id);
  // Removes the entry and sends its task Close (its end then finds nothing to report).
  boost::asio::awaitable<void> close(std::string id);
  boost::asio::awaitable<Stored> store_attached(std::string id, AttachedTerminal attached);
  // Clears `reopen` of a registered entry.
  boost::asio::awaitable<void> opened(std::string id);
  // The end of the pty task of attach `token`: none when it isn't the entry's current attach (or nothing is
  // registered), which is then left as it is.
  boost::asio::awaitable<std::optional<Ending>> ended(std::string id, Token token, std::optional<std::uint32_t> exit);

  // The owner check: passes for the owner and for an identifier that isn't registered.
  boost::asio::awaitable<platform::base::Result<void, std::string>> check_owner(std::string id, std::string window);
  // Sends `input` to the attached task of `id`, when there is one; with `paste_stamp` the bridge's paste time is
  // set first, under the same lock.
  boost::asio::awaitable<void> send(std::string id, ssh::TermInput input, bool paste_stamp);
  // Stores the size (each at least 2) and passes it to an attached task; the owner check included.
  boost::asio::awaitable<platform::base::Result<void, std::string>> resize(std::string id, std::string window,
                                                                           std::uint32_t cols, std::uint32_t rows);

  // Registered terminals of `workstation` (byte for byte) without a task.
  boost::asio::awaitable<std::vector<std::string>> lost_on(std::string workstation);
  // Closes and removes every terminal owned by `window` (a destroyed panel window); emits nothing.
  boost::asio::awaitable<void> close_window(std::string window);
  // Closes and removes every terminal (sign-out, organization switch).
  boost::asio::awaitable<void> clear();

  // For tests: the entries as they are now.
  boost::asio::awaitable<Map> snapshot();

 private:
  platform::rt::Guarded<Map> map_;
  std::atomic<Token> tokens_{0};
};

// Whether the bytes a terminal write carries are a paste keystroke: exactly Ctrl+V (16 hex), exactly ESC [118;5u,
// or anything holding ESC [200~ (a bracketed paste's start).
bool is_paste_keystroke(std::string_view data);

}  // namespace terminals
