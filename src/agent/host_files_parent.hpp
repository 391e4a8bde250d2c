#pragma once
// The reference to another discussion, which the saved approvals carry too; apart from the rest of host_files so
// that the reply records can hold it without including the discussion list's records.

#include "src/agent/ids.hpp"

namespace remote::host_files {

// Another discussion, named by identifier and title. Written as {"discussion", "title"} in that order.
struct ParentDiscussion {
  ids::DiscussionId discussion;
  ids::DiscussionTitle title;
  friend bool operator==(const ParentDiscussion&, const ParentDiscussion&) = default;
};

// From the agent: both keys required, unknown keys skipped, a repeated key refused (null is an optional's none).
platform::json::Read<ParentDiscussion> read_json(const platform::json::Node& n, platform::json::As<ParentDiscussion>);
platform::json::Record to_json(const ParentDiscussion& p);

}  // namespace remote::host_files
