#pragma once
// The discussion edits: the status the member chose, a rewind, taking a message out of the queue, and a new title.
// Each places its checked arguments into one session verb and runs it on the interactive lane; the agent's reply
// or failure is the answer, unchanged.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "src/agent/host_chat_edits.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::host_chat_edits {

// The undo wins over a turn; a turn of 0, like none, rewinds to the beginning.
RewindTarget rewind_target(std::optional<std::uint64_t> through, bool is_undo);

boost::asio::awaitable<host_commands::Outcome> host_set_status(commands::Context at, ids::WorkstationId workstation,
                                                               ids::DiscussionId discussion, ChosenStatus status);
boost::asio::awaitable<host_commands::Outcome> host_rewind(commands::Context at, ids::WorkstationId workstation,
                                                           ids::DiscussionId discussion,
                                                           std::optional<std::uint64_t> through, bool is_undo,
                                                           bool stops_turn);
boost::asio::awaitable<host_commands::Outcome> host_unqueue(commands::Context at, ids::WorkstationId workstation,
                                                            ids::DiscussionId discussion, ids::MessageId message,
                                                            bool is_dropped);
boost::asio::awaitable<host_commands::Outcome> host_rename(commands::Context at, ids::WorkstationId workstation,
                                                           ids::DiscussionId discussion, ids::DiscussionTitle title);

}  // namespace remote::host_chat_edits
