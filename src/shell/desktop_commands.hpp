#pragma once
// The desktop integration's commands: the pending deep link, desktop notifications and the pending pull request of
// a clicked one. Each reads its own state and hands the work to src/desktop.

#include "src/desktop/notify.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

Answer take_deep_link(Call& call);
Answer notify_discussion(Call& call, remote::ids::DiscussionTitle title, notify::Attention attention, bool silent,
                         remote::ids::DiscussionId discussion_id, remote::ids::WorkstationId workstation_id);
Answer notify_workstation(Call& call, notify::WorkstationNotice notice);
Answer notify_pull_request(Call& call, remote::ids::WorkspaceId workspace_id, remote::ids::NoticeText repository,
                           AtLeastOne number, remote::ids::NoticeText title, remote::ids::NoticeText body, bool silent);
Answer take_pull_request_notification(Call& call);
// Whether the service's signal stream is connected now.
Answer signals_connected(Call& call);

}  // namespace lib
