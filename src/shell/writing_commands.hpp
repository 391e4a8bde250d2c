/*
 * Declares coroutines that each take the `Call` and their arguments by value, because a suspended
 * handler must own them until the agent replies. Each finishes with one `Answer`, which holds
 * either the reply's JSON or a JSON error.
 */
#pragma once
// The thin handlers of the commands that serve writing messages: drafts, recent prompts, the agent's commands,
// memories and discussion attachments.

#include <optional>

#include "src/agent/host_drafts.hpp"
#include "src/agent/ids.hpp"
#include "src/agent/memory_call.hpp"
#include "src/discussions/memory_commands.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// The draft arrives raw: it is checked inside the handler, and a draft that fails is answered as
// an invalid argument.
boost::asio::awaitable<Answer> host_draft_save(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::DiscussionId discussion,
                                               remote::host_drafts::RawDraft draft);
boost::asio::awaitable<Answer> host_draft_read(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::DiscussionId discussion);
boost::asio::awaitable<Answer> host_prompts(Call call, remote::ids::WorkstationId workstation);
// When `discussion` is given it alone selects the target; otherwise `agent` and `project` do.
boost::asio::awaitable<Answer> host_commands(Call call, remote::ids::WorkstationId workstation,
                                             std::optional<remote::ids::DiscussionId> discussion,
                                             remote::ids::Agent agent, remote::ids::ProjectPath project);

boost::asio::awaitable<Answer> memory_list(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> memory_add(Call call, remote::memory_commands::AddRequest add);
boost::asio::awaitable<Answer> memory_edit(Call call, remote::ids::WorkstationId workstation,
                                           remote::ids::MemoryId memory, remote::memory_call::MemoryText text);
boost::asio::awaitable<Answer> memory_remove(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::MemoryId memory);

// Takes only the call, since the bytes and headers come from its request; a payload that isn't a
// string counts as no body.
boost::asio::awaitable<Answer> discussion_attachment_upload(Call call);
boost::asio::awaitable<Answer> discussion_attachment_remove(Call call, remote::ids::WorkstationId workstation,
                                                            remote::ids::DiscussionId discussion,
                                                            remote::ids::AttachmentUploadId upload);

}  // namespace lib
