#pragma once
// The thin handlers of the workstation reads the agent answers: the discussion list and a transcript, the projects,
// and the pull-request review.

#include <boost/asio/awaitable.hpp>

#include "src/agent/ids.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// The lists are answered as their written text.
boost::asio::awaitable<Outcome> host_discussions(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Outcome> host_transcript(Call call, remote::ids::WorkstationId workstation,
                                                remote::ids::DiscussionId discussion);
boost::asio::awaitable<Outcome> workstation_projects(Call call, remote::ids::WorkstationId workstation);
boost::asio::awaitable<Answer> pull_request_review_diff(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number);
boost::asio::awaitable<Answer> pull_request_review_view(Call call, remote::ids::WorkstationId workstation,
                                                        remote::ids::ProjectPath project, AtLeastOne number);

}  // namespace lib
