/*
 * Turns edits of a discussion into session commands and passes each to host_commands::call
 * together with the workstation. The rewind first has its two loosely typed arguments reduced to
 * one RewindTarget; the other edits move their arguments straight into the command. No state is
 * kept between calls, and the Outcome of the call is returned as it comes.
 */
#include "src/discussions/host_chat_edits.hpp"

#include <utility>

namespace remote::host_chat_edits {

using host_call::HostCommand;
using host_commands::Outcome;

RewindTarget rewind_target(std::optional<std::uint64_t> through, bool is_undo) {
  // Tested first, so through 4 with is_undo true gives Undo and the 4 is dropped.
  if (is_undo) return RewindTarget{RewindTarget::Undo{}};
  // The presence test must come before the dereference. An absent turn and 0 both fall through to
  // Beginning, while 3 becomes Through with turn 3.
  if (through && *through != 0) {
    // Never refused: only 0 is, and 0 is the beginning.
    if (auto turn = host_call::TurnSequence::parse(*through)) return RewindTarget{RewindTarget::Through{*turn}};
  }
  return RewindTarget{RewindTarget::Beginning{}};
}

boost::asio::awaitable<Outcome> host_set_status(commands::Context at, ids::WorkstationId workstation,
                                                ids::DiscussionId discussion, ChosenStatus status) {
  HostCommand command{HostCommand::SetStatus{std::move(discussion), status}};
  co_return co_await host_commands::call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_rewind(commands::Context at, ids::WorkstationId workstation,
                                            ids::DiscussionId discussion, std::optional<std::uint64_t> through,
                                            bool is_undo, bool stops_turn) {
  // The target is settled before the call, so the command carries one unambiguous choice instead
  // of a turn and a flag that could disagree.
  HostCommand command{HostCommand::Rewind{std::move(discussion), rewind_target(through, is_undo), stops_turn}};
  co_return co_await host_commands::call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_unqueue(commands::Context at, ids::WorkstationId workstation,
                                             ids::DiscussionId discussion, ids::MessageId message, bool is_dropped) {
  HostCommand command{HostCommand::Unqueue{std::move(discussion), std::move(message), is_dropped}};
  co_return co_await host_commands::call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_rename(commands::Context at, ids::WorkstationId workstation,
                                            ids::DiscussionId discussion, ids::DiscussionTitle title) {
  HostCommand command{HostCommand::Rename{std::move(discussion), std::move(title)}};
  co_return co_await host_commands::call(std::move(at), std::move(workstation), std::move(command));
}

}  // namespace remote::host_chat_edits
