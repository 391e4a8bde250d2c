/*
 * Converts database records to and from JSON with one constexpr field table per record. read_json
 * passes the table to read_record and to_json passes the same table to write_record, so each key
 * is spelled once for both directions. The records nest: a list holds databases and the preferred
 * one, and a catalog holds tables. The sign-out's answer has no fields, so it is handled without a
 * table.
 */
#include "src/databases/databases.hpp"

#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"

namespace remote::databases {

namespace {

using D = WorkstationDatabase;
// An entry is json::optional exactly where the member is a std::optional. A new member needs an
// entry here as well, or it is neither read nor written.
constexpr auto kDatabase = json::fields<D>(
    "WorkstationDatabase", json::agent,  //
    json::required("id", &D::id), json::required("engine", &D::engine), json::required("source", &D::source),
    json::required("port", &D::port), json::required("state", &D::state), json::optional("version", &D::version),
    json::optional("error", &D::error), json::required("is_signed_in", &D::is_signed_in),
    json::required("sign_in_example", &D::sign_in_example), json::optional("worktree", &D::worktree),
    json::optional("credentials", &D::credentials));

constexpr auto kPreferred = json::fields<PreferredDatabase>(
    "PreferredDatabase", json::agent,  //
    json::required("database_id", &PreferredDatabase::database_id), json::required("name", &PreferredDatabase::name));

constexpr auto kList = json::fields<DatabaseList>("DatabaseList", json::agent,  //
                                                  json::required("databases", &DatabaseList::databases),
                                                  json::optional("preferred", &DatabaseList::preferred),
                                                  json::optional("docker_error", &DatabaseList::docker_error));

// The kind is a plain string, so it isn't held to a word list as the engine and state of a
// database are.
constexpr auto kTable = json::fields<DatabaseTable>(
    "DatabaseTable", json::agent,  //
    json::required("schema", &DatabaseTable::schema), json::required("name", &DatabaseTable::name),
    json::required("kind", &DatabaseTable::kind), json::optional("row_estimate", &DatabaseTable::row_estimate));

// has_more_tables is required although the struct defaults it to false: the default serves values
// made in code, not an answer that lacks the key.
constexpr auto kCatalog = json::fields<DatabaseCatalog>(
    "DatabaseCatalog", json::agent,  //
    json::required("databases", &DatabaseCatalog::databases), json::required("database", &DatabaseCatalog::database),
    json::required("tables", &DatabaseCatalog::tables),
    json::required("has_more_tables", &DatabaseCatalog::has_more_tables));

}  // namespace

json::Read<WorkstationDatabase> read_json(const json::Node& n, json::As<WorkstationDatabase>) {
  return json::read_record(n, kDatabase);
}
json::Read<PreferredDatabase> read_json(const json::Node& n, json::As<PreferredDatabase>) {
  return json::read_record(n, kPreferred);
}
json::Read<DatabaseList> read_json(const json::Node& n, json::As<DatabaseList>) { return json::read_record(n, kList); }
json::Read<SignedOut> read_json(const json::Node& n, json::As<SignedOut>) {
  // With no table to read by, the shape is checked by hand: null or an array gives a type error,
  // while {} and {"x":1} give the same empty value.
  if (!n.is_object()) return platform::base::unexpected(json::invalid_type(n, "struct SignedOut"));
  return SignedOut{};
}
json::Read<DatabaseTable> read_json(const json::Node& n, json::As<DatabaseTable>) {
  return json::read_record(n, kTable);
}
json::Read<DatabaseCatalog> read_json(const json::Node& n, json::As<DatabaseCatalog>) {
  return json::read_record(n, kCatalog);
}

json::Record to_json(const WorkstationDatabase& d) { return json::write_record(d, kDatabase); }
json::Record to_json(const PreferredDatabase& p) { return json::write_record(p, kPreferred); }
json::Record to_json(const DatabaseList& l) { return json::write_record(l, kList); }
// Keys that came in aren't kept, so {"x":1} read and written again is {}.
json::Record to_json(const SignedOut&) { return json::Record::object(); }
json::Record to_json(const DatabaseTable& t) { return json::write_record(t, kTable); }
json::Record to_json(const DatabaseCatalog& c) { return json::write_record(c, kCatalog); }

}  // namespace remote::databases
