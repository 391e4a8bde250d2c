#include "src/agent/host_files.hpp"

#include "platform/json/fields.hpp"

namespace remote::host_files {

namespace json = platform::json;

namespace {

constexpr auto kFields = json::fields<ParentDiscussion>("ParentDiscussion", json::agent,
                                                        json::required("discussion", &ParentDiscussion::discussion),
                                                        json::required("title", &ParentDiscussion::title));

}  // namespace

json::Read<ParentDiscussion> read_json(const json::Node& n, json::As<ParentDiscussion>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const ParentDiscussion& p) { return json::write_record(p, kFields); }

}  // namespace remote::host_files
