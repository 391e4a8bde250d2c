/*
 * Pairs an intent with its parsed subject, and maps the engine's answer between JSON and its
 * struct. IntentTarget::make takes the expected kind from acts_on, compares the caller's kind with
 * it and only then parses the subject, so the intent decides which identifier rules apply. Reading
 * and writing an answer share one field table.
 */
#include "src/agent/engine_intent.hpp"

#include "platform/json/fields.hpp"

namespace remote::engine_intent {

namespace json = platform::json;

namespace {

using A = EngineIntentAnswer;
// The order here is the key order of the written object and, in the array form, the place of each
// value: the intent comes first, the code sixth.
constexpr auto kFields = json::fields<A>(
    "EngineIntentAnswer", json::agent_positional,  //
    json::required("intent", &A::intent), json::required("entity_kind", &A::entity_kind),
    json::required("entity", &A::entity), json::required("accepted", &A::accepted), json::required("state", &A::state),
    json::optional("code", &A::code).when_given(), json::optional("reason", &A::reason).when_given());

}  // namespace

platform::base::Result<IntentTarget, std::string> IntentTarget::make(EngineIntent intent, engine_view::EntityKind kind,
                                                                     std::string_view subject) {
  namespace hv = host_vocabulary;
  const auto expected = acts_on(intent);
  if (kind != expected) {
    return platform::base::unexpected("The intent " + std::string(hv::word(intent)) + " acts on a " +
                                      std::string(hv::word(expected)) + ", not on a " + std::string(hv::word(kind)) +
                                      ".");
  }
  // The two parsers differ, so the same subject can pass for one intent and fail for another:
  // "D_1" is accepted for archive but refused for retry.
  if (expected == engine_view::EntityKind::session) {
    auto id = ids::DiscussionId::parse(std::string(subject));
    if (!id) return platform::base::unexpected(std::move(id).error().message);
    return IntentTarget(intent, IntentSubject{IntentSubject::Discussion{std::move(*id)}});
  }
  auto id = ids::EntityId::parse(std::string(subject));
  if (!id) return platform::base::unexpected(std::move(id).error().message);
  return IntentTarget(intent, IntentSubject{IntentSubject::Entity{std::move(*id)}});
}

json::Read<EngineIntentAnswer> read_json(const json::Node& n, json::As<EngineIntentAnswer>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const EngineIntentAnswer& a) { return json::write_record(a, kFields); }

}  // namespace remote::engine_intent
