#include "src/agent/host_files.hpp"

namespace remote::host_files {

namespace json = platform::json;

json::Read<ParentDiscussion> read_json(const json::Node& n, json::As<ParentDiscussion>) {
  std::optional<ids::DiscussionId> discussion;
  std::optional<ids::DiscussionTitle> title;
  auto ok = json::RecordReader("ParentDiscussion", json::agent)
                .required("discussion", discussion)
                .required("title", title)
                .read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return ParentDiscussion{std::move(*discussion), std::move(*title)};
}

json::Record to_json(const ParentDiscussion& p) {
  json::Record out = json::Record::object();
  out["discussion"] = p.discussion.text();
  out["title"] = p.title.text();
  return out;
}

}  // namespace remote::host_files
