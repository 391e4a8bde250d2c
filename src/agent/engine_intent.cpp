#include "src/agent/engine_intent.hpp"

namespace remote::engine_intent {

namespace json = platform::json;
namespace hv = host_vocabulary;

json::Read<EngineIntentAnswer> read_json(const json::Node& n, json::As<EngineIntentAnswer>) {
  std::optional<EngineIntent> intent;
  std::optional<engine_view::EntityKind> entity_kind;
  std::optional<ids::EntityId> entity;
  std::optional<bool> accepted;
  std::optional<std::string> state;
  std::optional<std::string> code;
  std::optional<std::string> reason;
  auto ok = json::RecordReader("EngineIntentAnswer", json::agent_positional)
                .required("intent", intent)
                .required("entity_kind", entity_kind)
                .required("entity", entity)
                .required("accepted", accepted)
                .required("state", state)
                .optional("code", code)
                .optional("reason", reason)
                .read(n);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return EngineIntentAnswer{*intent,           *entity_kind,    std::move(*entity), *accepted,
                            std::move(*state), std::move(code), std::move(reason)};
}

json::Record to_json(const EngineIntentAnswer& a) {
  json::Record out = json::Record::object();
  out["intent"] = hv::word(a.intent);
  out["entity_kind"] = hv::word(a.entity_kind);
  out["entity"] = a.entity.text();
  out["accepted"] = a.accepted;
  out["state"] = a.state;
  if (a.code) out["code"] = *a.code;
  if (a.reason) out["reason"] = *a.reason;
  return out;
}

}  // namespace remote::engine_intent
