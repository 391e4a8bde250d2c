#pragma once
// A database's saved queries and its history of run statements, both kept by the agent: the query to save as the
// interface gives it (sent as its input document), and the agent's lists and records read back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::database_queries {

namespace json = platform::json;

inline constexpr std::string_view kNameTheQuery = "Name the query.";

struct QueryToSave {
  std::optional<ids::SavedQueryId> id;
  std::string name;  // sent untrimmed; a blank one is refused before the call
  std::string text;

  // {"id","name","text"} compact, id null when none.
  std::string document() const;
};
json::Read<QueryToSave> read_json(const json::Node& n, json::As<QueryToSave>);

struct SavedQuery {
  ids::SavedQueryId id;
  std::string name;
  std::string text;
  std::int64_t saved_at_ms;
};

struct RanQuery {
  std::string text;
  std::int64_t ran_at_ms = 0;
  bool succeeded = false;
};

struct DatabaseQueries {
  std::vector<SavedQuery> saved;
  std::vector<RanQuery> history;
};

// The removal's answer: any object, its keys not read; written as {}.
struct QueryRemoved {};

json::Read<SavedQuery> read_json(const json::Node& n, json::As<SavedQuery>);
json::Read<RanQuery> read_json(const json::Node& n, json::As<RanQuery>);
json::Read<DatabaseQueries> read_json(const json::Node& n, json::As<DatabaseQueries>);
json::Read<QueryRemoved> read_json(const json::Node& n, json::As<QueryRemoved>);

json::Record to_json(const SavedQuery& q);
json::Record to_json(const RanQuery& q);
json::Record to_json(const DatabaseQueries& q);
json::Record to_json(const QueryRemoved&);

}  // namespace remote::database_queries
