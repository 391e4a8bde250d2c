/*
 * Reads a ParentRelation from JSON: a non-string passes on the reader's error, and any string maps
 * to some relation.
 */
#include "src/agent/host_vocabulary.hpp"

namespace remote::host_vocabulary {

platform::json::Read<ParentRelation> read_json(const platform::json::Node& n, platform::json::As<ParentRelation>) {
  auto text = platform::json::read_string(n);
  if (!text) return platform::base::unexpected(std::move(text).error());
  return parent_relation(*text);
}

}  // namespace remote::host_vocabulary
