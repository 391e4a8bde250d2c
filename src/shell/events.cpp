#include "src/shell/events.hpp"

#include "platform/framework/framework.hpp"
#include "platform/framework/plugins.hpp"
#include "src/agent/host_stream.hpp"
#include "src/connection/ensure.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/runner/sign_ins.hpp"
#include "src/shell/run.hpp"
#include "src/terminals/attach.hpp"
#include "src/terminals/command_runs.hpp"

namespace lib {

namespace {

namespace fw = platform::framework;
namespace streams = remote::host_streams;

constexpr EventRow row(const fw::Event& e) { return {e.name, false, e.payload}; }
constexpr EventRow row(const fw::EventFamily& f) { return {f.prefix, true, f.payload}; }

constexpr EventRow kRows[] = {
    row(fw::kFocusChangedEvent),
    row(fw::kCloseRequestedEvent),
    row(fw::DeepLinks::kNewUrlEvent),
    row(kQuitRequestedEvent),
    row(kOpenSettingsEvent),
    row(kCheckForUpdatesEvent),
    row(deep_link::kDeepLinkEvent),
    row(deep_link::kWorkstationLinkEvent),
    row(connection::dial::kStateEvent),
    row(streams::kFollowEvent),
    row(streams::kWatchEvent),
    row(streams::kEngineEvent),
    row(streams::kFollowEndEvent),
    row(streams::kWatchEndEvent),
    row(streams::kEngineEndEvent),
    row(streams::kLostEvent),
    row(remote::sign_in::kSignInLineEvent),
    row(remote::sign_in::kSignInEndEvent),
    row(terminals::kOutputEvent),
    row(terminals::kStateEvent),
    row(terminals::kExitEvent),
    row(command_runs::kOutputEvent),
    row(command_runs::kExitEvent),
};

}  // namespace

std::span<const EventRow> event_table() { return kRows; }

}  // namespace lib
