#pragma once
// The records of a workstation's databases as the agent reports them: the list with its preferred database, one
// database (also the answer of a sign-in), and a database's catalog of tables. Each is read strictly from the
// agent and written to the interface with every key, in declared order, null for an absent optional value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::databases {

namespace json = platform::json;

enum class DatabaseEngine { postgres, mysql, redis };
enum class DatabaseSource { settings, project };
enum class DatabaseState { running, not_running, needs_sign_in, failed };
enum class DatabaseCredentials { default_, saved, worktree };

using host_vocabulary::read_json;
using host_vocabulary::to_json;

struct WorkstationDatabase {
  ids::DatabaseId id;
  DatabaseEngine engine;
  DatabaseSource source;
  std::uint16_t port;
  DatabaseState state;
  std::optional<std::string> version;
  std::optional<std::string> error;
  bool is_signed_in;
  std::string sign_in_example;
  std::optional<std::string> worktree;
  std::optional<DatabaseCredentials> credentials;
};

struct PreferredDatabase {
  ids::DatabaseId database_id;
  std::string name;
};

struct DatabaseList {
  std::vector<WorkstationDatabase> databases;
  std::optional<PreferredDatabase> preferred;
  std::optional<std::string> docker_error;
};

// The sign-out's answer: any object, its keys not read; written as {}.
struct SignedOut {};

struct DatabaseTable {
  std::string schema;
  std::string name;
  std::string kind;  // the agent's own word, passed on unchanged
  std::optional<std::int64_t> row_estimate;
};

struct DatabaseCatalog {
  std::vector<std::string> databases;
  std::string database;
  std::vector<DatabaseTable> tables;
  bool has_more_tables = false;
};

json::Read<WorkstationDatabase> read_json(const json::Node& n, json::As<WorkstationDatabase>);
json::Read<PreferredDatabase> read_json(const json::Node& n, json::As<PreferredDatabase>);
json::Read<DatabaseList> read_json(const json::Node& n, json::As<DatabaseList>);
json::Read<SignedOut> read_json(const json::Node& n, json::As<SignedOut>);
json::Read<DatabaseTable> read_json(const json::Node& n, json::As<DatabaseTable>);
json::Read<DatabaseCatalog> read_json(const json::Node& n, json::As<DatabaseCatalog>);

json::Record to_json(const WorkstationDatabase& d);
json::Record to_json(const PreferredDatabase& p);
json::Record to_json(const DatabaseList& l);
json::Record to_json(const SignedOut&);
json::Record to_json(const DatabaseTable& t);
json::Record to_json(const DatabaseCatalog& c);

}  // namespace remote::databases

namespace remote::host_vocabulary {
template <>
struct WordList<databases::DatabaseEngine> {
  static constexpr std::array<std::string_view, 3> words = {"postgres", "mysql", "redis"};
};
template <>
struct WordList<databases::DatabaseSource> {
  static constexpr std::array<std::string_view, 2> words = {"settings", "project"};
};
template <>
struct WordList<databases::DatabaseState> {
  static constexpr std::array<std::string_view, 4> words = {"running", "not_running", "needs_sign_in", "failed"};
};
template <>
struct WordList<databases::DatabaseCredentials> {
  static constexpr std::array<std::string_view, 3> words = {"default", "saved", "worktree"};
};
}  // namespace remote::host_vocabulary
