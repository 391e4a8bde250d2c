#include "src/agent/host_drafts.hpp"

namespace remote::host_drafts {

json::Read<SavedDraft> read_json(const json::Node& n, json::As<SavedDraft>) {
  SavedDraft d;
  std::optional<std::string> text;
  auto ok = json::RecordReader("SavedDraft", json::agent)
                .required("text", text)
                .defaulted("context", d.context)
                .field("source", false,
                       [&d](const json::Node& v) -> json::Read<void> {
                         if (v.is_null()) return {};
                         if (!v.is_object()) return platform::base::unexpected(json::invalid_type(v, "a map"));
                         d.source = v.to_value();
                         return {};
                       })
                .defaulted("files", d.files)
                .read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  d.text = std::move(*text);
  return d;
}

json::Read<HostPrompt> read_json(const json::Node& n, json::As<HostPrompt>) {
  std::optional<std::string> text;
  std::optional<std::string> sent_at;
  auto ok = json::RecordReader("HostPrompt", json::agent).required("text", text).required("sent_at", sent_at).read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return HostPrompt{std::move(*text), std::move(*sent_at)};
}

json::Read<AgentCommand> read_json(const json::Node& n, json::As<AgentCommand>) {
  AgentCommand c;
  std::optional<std::string> name;
  std::optional<std::string> kind;
  std::optional<std::string> insert;
  auto ok = json::RecordReader("AgentCommand", json::agent)
                .required("name", name)
                .defaulted("description", c.description)
                .required("kind", kind)
                .required("insert", insert)
                .read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  c.name = std::move(*name);
  c.kind = std::move(*kind);
  c.insert = std::move(*insert);
  return c;
}

json::Record to_json(const SavedDraft& d) {
  json::Record out = json::Record::object();
  out["text"] = d.text;
  out["context"] = json::list_of(d.context);
  out["source"] = json::or_null(d.source);
  out["files"] = json::list_of(d.files);
  return out;
}

json::Record to_json(const HostPrompt& p) {
  json::Record out = json::Record::object();
  out["text"] = p.text;
  out["sent_at"] = p.sent_at;
  return out;
}

json::Record to_json(const AgentCommand& c) {
  json::Record out = json::Record::object();
  out["name"] = c.name;
  out["description"] = c.description;
  out["kind"] = c.kind;
  out["insert"] = c.insert;
  return out;
}

std::string HostDraft::stdin_text() const {
  json::Record doc = json::Record::object();
  doc["text"] = text;
  if (!context.empty()) doc["context"] = json::list_of(context);
  if (source) doc["source"] = json::Record(*source);
  if (!files.empty()) doc["files"] = json::list_of(files, &ids::AttachmentName::text);
  return json::dump(doc);
}

}  // namespace remote::host_drafts
