/*
 * Answers the desktop commands at once, without a coroutine. Three of them build a notification
 * and pass it to one shared helper, two empty a pending slot in Managed, and one reads the signal
 * connection. A null Value is a success throughout: the notification was handed over, or nothing
 * was pending.
 */
#include "src/shell/desktop_commands.hpp"

namespace lib {

namespace {

// The plugin is checked first because show dereferences it. Its absence is reported as a failure
// text, which the tests use to see that the arguments had passed.
Answer shown(Call& call, const fw::Notification& n) {
  if (!call.managed->notifications)
    return base::unexpected(json::Value(std::string(notify::kShowFailed) + "notifications aren't set up"));
  auto r = notify::show(*call.managed->notifications, n);
  if (!r) return base::unexpected(json::Value(r.error()));
  return json::Value();
}

}  // namespace

Answer take_deep_link(Call& call) {
  // take also clears the slot, so asking again gives null until another link is put there.
  auto link = call.managed->deep_link.take();
  return link ? deep_link::parse::to_json(*link) : json::Value();
}

Answer notify_discussion(Call& call, remote::ids::DiscussionTitle title, notify::Attention attention, bool,
                         remote::ids::DiscussionId discussion_id, remote::ids::WorkstationId workstation_id) {
  // `isSilent` is read and checked, but discussion notifications have no sound on this platform.
  return shown(call, notify::discussion(title, attention, discussion_id, workstation_id));
}

Answer notify_workstation(Call& call, notify::WorkstationNotice notice) {
  return shown(call, notify::workstation(notice));
}

// AtLeastOne has already refused 0 by the time this runs; only the bare number goes into the
// notification.
Answer notify_pull_request(Call& call, remote::ids::WorkspaceId workspace_id, remote::ids::NoticeText repository,
                           AtLeastOne number, remote::ids::NoticeText title, remote::ids::NoticeText body,
                           bool silent) {
  return shown(call, notify::pull_request(workspace_id, repository, number.value, title, body, silent));
}

Answer take_pull_request_notification(Call& call) {
  auto record = call.managed->pull_request.take();
  return record ? record->to_json() : json::Value();
}

Answer signals_connected(Call& call) { return json::Value(call.state().signals.connected()); }

}  // namespace lib
