#pragma once
// Links the application opens itself. A link that a workstation program sends through the bridge and that the
// application takes is handed to its windows as the event "workstation-link"; any other goes to the system's URL
// handler.

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace deep_link {

inline constexpr platform::framework::Event kWorkstationLinkEvent{
    "workstation-link", "z.object({ workstation_id: z.string().min(1), url: z.string().url() })"};
// A link arrived for the interface; it takes the link with `take_deep_link`.
inline constexpr platform::framework::Event kDeepLinkEvent{"deep-link", "z.null()"};

// Sends an event to every window of the application.
using Emit = std::function<platform::base::Result<void, std::string>(const platform::framework::EventName& event,
                                                                     const platform::json::Value& payload)>;

// The process-wide application handle, set once (the setup hook stores it; a second store is ignored). Answers
// whether this store was the one kept.
bool set_app(const platform::framework::App& app);
// The same slot for a stand-in that receives the events (tests).
bool set_app(Emit emit);

// false when the handle isn't set or the application doesn't open such links; otherwise emits
// {"workstation_id": ..., "url": ...} as "workstation-link" to all windows and answers whether that worked.
bool hand_to_app(std::string_view workstation_id, const platform::url::Url& url);

}  // namespace deep_link

namespace deep_link::parse {

inline constexpr std::size_t kMaxAppLinkBytes = 2048;

// An https link whose host is a domain name with a dot, at most kMaxAppLinkBytes long, without user name or
// password.
bool openable_in_app(const platform::url::Url& url);

}  // namespace deep_link::parse
