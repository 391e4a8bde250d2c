#pragma once
// The discussion list and a discussion's transcript, each one relayed `session` call on the interactive lane. The
// records and the reading of refusals are remote::host_files; this is only the call.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "src/agent/host_files.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_sessions {

using Discussions = platform::base::Result<std::vector<host_files::HostDiscussion>, host_reply::HostFailure>;
using Transcript = platform::base::Result<std::vector<std::string>, host_reply::HostFailure>;

// The discussions the agent lists, in its order, without the ones that don't read.
boost::asio::awaitable<Discussions> discussions(commands::Context at, ids::WorkstationId workstation);
// The transcript's non-blank lines, in order. Its output is never parsed, so it never answers unexpected_reply.
boost::asio::awaitable<Transcript> transcript(commands::Context at, ids::WorkstationId workstation,
                                              ids::DiscussionId discussion);

}  // namespace remote::host_sessions
