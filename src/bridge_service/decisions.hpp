#pragma once
// The one decision every bridge request passes, against its connection's decision state: a ping and a copy always
// pass; a clipboard read or type listing needs a paste keystroke moments before; a link must be an http or https
// link to a public address, and fewer than five may have opened in the last minute.

#include <cstddef>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"
#include "src/bridge_service/protocol.hpp"
#include "src/bridge_service/refusal.hpp"
#include "src/connection/bridge_state.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace bridge::decisions {

namespace action {
using protocol::operation::Ping;
using protocol::operation::Read;
using protocol::operation::Targets;
using protocol::operation::Write;
struct Open {
  platform::url::Url url;
  std::string text;  // the link exactly as the workstation sent it
  friend bool operator==(const Open&, const Open&) = default;
};
}  // namespace action

// What the decision allows.
using Action = std::variant<action::Ping, action::Targets, action::Read, action::Write, action::Open>;

// The windows and the rate, settable for tests.
struct Limits {
  Duration paste_window = kPasteWindow;
  Duration link_window = kLinkWindow;
  std::size_t links_per_window = kLinksPerWindow;
};

// Decides `operation` at `now`. Only an allowed link changes the state (it records `now`).
platform::base::Result<Action, refusal::Refusal> decide(BridgeState& state, const protocol::Operation& operation,
                                                        Instant now, const Limits& limits = {});

// Decides under the bridge's lock, on the monotonic clock read once.
platform::base::Result<Action, refusal::Refusal> decide(workstation_bridge::WorkstationBridge& bridge,
                                                        const protocol::Operation& operation,
                                                        const Limits& limits = {});

}  // namespace bridge::decisions
