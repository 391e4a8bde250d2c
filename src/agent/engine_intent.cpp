#include "src/agent/engine_intent.hpp"

#include "platform/json/fields.hpp"

namespace remote::engine_intent {

namespace json = platform::json;

namespace {

using A = EngineIntentAnswer;
constexpr auto kFields = json::fields<A>(
    "EngineIntentAnswer", json::agent_positional,  //
    json::required("intent", &A::intent), json::required("entity_kind", &A::entity_kind),
    json::required("entity", &A::entity), json::required("accepted", &A::accepted), json::required("state", &A::state),
    json::optional("code", &A::code).when_given(), json::optional("reason", &A::reason).when_given());

}  // namespace

json::Read<EngineIntentAnswer> read_json(const json::Node& n, json::As<EngineIntentAnswer>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const EngineIntentAnswer& a) { return json::write_record(a, kFields); }

}  // namespace remote::engine_intent
