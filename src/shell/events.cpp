/*
 * A constant table lists events by name, prefix flag and payload schema text. Its rows are built
 * from the constants that the senders' headers declare, so a renamed event changes its row with
 * it. Readers get a view of the table through one function.
 */
#include "src/shell/events.hpp"

#include "platform/framework/framework.hpp"
#include "platform/framework/plugins.hpp"
#include "src/agent/host_stream.hpp"
#include "src/connection/ensure.hpp"
#include "src/desktop/app_menu.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/notify.hpp"
#include "src/desktop/preview_view/preview_view.hpp"
#include "src/desktop/quit_gate.hpp"
#include "src/desktop_api/signals.hpp"
#include "src/runner/sign_ins.hpp"
#include "src/terminals/attach.hpp"
#include "src/terminals/command_runs.hpp"

namespace lib {

namespace {

namespace fw = platform::framework;
namespace streams = remote::host_streams;

constexpr EventRow row(const fw::Event& e) { return {e.name, false, e.payload}; }
// The constant's type picks the overload, so the flag cannot disagree with the declaration: a
// family is stored by its prefix with `true`.
constexpr EventRow row(const fw::EventFamily& f) { return {f.prefix, true, f.payload}; }

// A newly declared event needs a row here, once. No family prefix may also begin another row's
// name, or a lookup by name would be ambiguous.
constexpr EventRow kRows[] = {
    row(fw::kFocusChangedEvent),
    row(fw::kCloseRequestedEvent),
    row(fw::DeepLinks::kNewUrlEvent),
    row(fw::Updater::kProgressEvent),
    row(quit_gate::kQuitRequestedEvent),
    row(app_menu::kOpenSettingsEvent),
    row(app_menu::kCheckForUpdatesEvent),
    row(deep_link::kDeepLinkEvent),
    row(deep_link::kWorkstationLinkEvent),
    row(preview_view::kLoadingEvent),
    row(preview_view::kPickedEvent),
    row(preview_view::kPickEndedEvent),
    row(notify::kPullRequestOpenedEvent),
    row(notify::kOpenedEvent),
    row(signals::kPullRequestUpdatesEvent),
    row(signals::kConnectedEvent),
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

// The span points at a static array and stays valid for the whole run.
std::span<const EventRow> event_table() { return kRows; }

}  // namespace lib
