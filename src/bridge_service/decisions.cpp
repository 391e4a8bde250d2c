/*
 * Decides whether one bridge request may go ahead, returning the action to carry out or the
 * refusal. The first overload holds the rules and takes the time as an argument, so it can be
 * tested without waiting; the second runs it on a live bridge's state.
 */
#include "src/bridge_service/decisions.hpp"

#include "platform/base/overloaded.hpp"
#include "src/bridge_service/open_url.hpp"

namespace bridge::decisions {

using refusal::Refusal;
using Decision = platform::base::Result<Action, Refusal>;

Decision decide(BridgeState& state, const protocol::Operation& operation, Instant now, const Limits& limits) {
  // Checking doesn't use the paste up, so a type listing and the read after it can both pass on
  // one keystroke.
  auto needs_paste = [&](Action allowed) -> Decision {
    if (!BridgeState::paste_is_recent(state.last_paste, now, limits.paste_window))
      return platform::base::unexpected(Refusal{Refusal::Kind::PasteRequired});
    return allowed;
  };
  return std::visit(platform::base::Overloaded{
                        [](const action::Ping& ping) -> Decision { return Action(ping); },
                        [&](const action::Targets& targets) { return needs_paste(targets); },
                        [&](const action::Read& read) { return needs_paste(read); },
                        [](const action::Write& write) -> Decision { return Action(write); },
                        [&](const protocol::operation::Open& open) -> Decision {
                          // The link is checked before take_open, so a refused link doesn't use up
                          // one of the window's places.
                          auto url = open_url::check_link(open.url);
                          if (!url) return platform::base::unexpected(std::move(url).error());
                          if (!state.take_open(now, limits.link_window, limits.links_per_window))
                            return platform::base::unexpected(Refusal{Refusal::Kind::TooManyLinks, open.url});
                          // Carries the parsed URL along with the text as received.
                          return Action(action::Open{std::move(*url), open.url});
                        },
                    },
                    operation);
}

Decision decide(workstation_bridge::WorkstationBridge& bridge, const protocol::Operation& operation,
                const Limits& limits) {
  // The clock is read inside the callback, once the state is held, so time spent waiting for the
  // lock counts towards the windows.
  return bridge.with_decision_state(
      [&](BridgeState& state) { return decide(state, operation, platform::base::monotonic_now(), limits); });
}

}  // namespace bridge::decisions
