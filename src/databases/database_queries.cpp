/*
 * Turns saved queries, the run history and the query to save into JSON and back, with one constant
 * field table for each record that has fields. The query to save comes from the interface and
 * leaves as text through document(), while the other records come from the agent and are written
 * again by to_json.
 */
#include "src/databases/database_queries.hpp"

#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"

namespace remote::database_queries {

namespace {

// The interface may leave id out; document() then writes it as null. A blank name isn't refused at
// this step.
constexpr auto kToSave =
    json::fields<QueryToSave>("QueryToSave", json::interface_arguments,  //
                              json::optional("id", &QueryToSave::id), json::required("name", &QueryToSave::name),
                              json::required("text", &QueryToSave::text));

constexpr auto kSaved = json::fields<SavedQuery>(
    "SavedQuery", json::agent,  //
    json::required("id", &SavedQuery::id), json::required("name", &SavedQuery::name),
    json::required("text", &SavedQuery::text), json::required("saved_at_ms", &SavedQuery::saved_at_ms));

constexpr auto kRan =
    json::fields<RanQuery>("RanQuery", json::agent,  //
                           json::required("text", &RanQuery::text), json::required("ran_at_ms", &RanQuery::ran_at_ms),
                           json::required("succeeded", &RanQuery::succeeded));

// Both lists must be present, even when empty: a reply with "saved" alone is refused rather than
// taken as having no history.
constexpr auto kQueries = json::fields<DatabaseQueries>("DatabaseQueries", json::agent,  //
                                                        json::required("saved", &DatabaseQueries::saved),
                                                        json::required("history", &DatabaseQueries::history));

}  // namespace

std::string QueryToSave::document() const { return json::dump(json::write_record(*this, kToSave)); }

json::Read<QueryToSave> read_json(const json::Node& n, json::As<QueryToSave>) { return json::read_record(n, kToSave); }
json::Read<SavedQuery> read_json(const json::Node& n, json::As<SavedQuery>) { return json::read_record(n, kSaved); }
json::Read<RanQuery> read_json(const json::Node& n, json::As<RanQuery>) { return json::read_record(n, kRan); }
json::Read<DatabaseQueries> read_json(const json::Node& n, json::As<DatabaseQueries>) {
  return json::read_record(n, kQueries);
}
// No key matters, so there is no field table. {"removed":true} is accepted and its content
// dropped; an array, a string or null is refused as an invalid type.
json::Read<QueryRemoved> read_json(const json::Node& n, json::As<QueryRemoved>) {
  if (!n.is_object()) return platform::base::unexpected(json::invalid_type(n, "struct QueryRemoved"));
  return QueryRemoved{};
}

json::Record to_json(const SavedQuery& q) { return json::write_record(q, kSaved); }
json::Record to_json(const RanQuery& q) { return json::write_record(q, kRan); }
json::Record to_json(const DatabaseQueries& q) { return json::write_record(q, kQueries); }
json::Record to_json(const QueryRemoved&) { return json::Record::object(); }

}  // namespace remote::database_queries
