#pragma once
// The draft, recent-prompt and agent-command commands: each runs one session verb on the workstation's background
// lane and takes its record out of the agent's reply.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_drafts.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_drafts {

// A command's result for the interface, or the agent call's failure.
using Answer = platform::base::Result<platform::json::Value, host_reply::HostFailure>;

inline constexpr std::string_view kNoPrompts = "your recent prompts";
inline constexpr std::string_view kNoCommands = "the agent's commands";

// The failure of a reply that lacks what the command reads: "The workstation didn't return {description}. ..."
host_reply::HostFailure unexpected(std::string_view description);

// What each command answers from a reply: the draft or null; the prompts; the commands.
platform::json::Value draft_of(const host_reply::HostReply& reply);
Answer prompts_of(const host_reply::HostReply& reply);
Answer commands_of(const host_reply::HostReply& reply);

// Saves the draft (null whatever the reply holds).
boost::asio::awaitable<Answer> save_draft(commands::Context at, ids::WorkstationId workstation,
                                          ids::DiscussionId discussion, HostDraft draft);
boost::asio::awaitable<Answer> read_draft(commands::Context at, ids::WorkstationId workstation,
                                          ids::DiscussionId discussion);
boost::asio::awaitable<Answer> recent_prompts(commands::Context at, ids::WorkstationId workstation);
boost::asio::awaitable<Answer> agent_commands(commands::Context at, ids::WorkstationId workstation,
                                              CommandsTarget target);

}  // namespace remote::host_drafts
