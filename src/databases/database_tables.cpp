/*
 * Carries table structure, definition text and cell changes between JSON and their structs.
 * Records with fixed keys go through constant field tables, one for each type, used for whatever
 * reading and writing that type has. RowKey is handled by hand, because its keys are column names.
 * A cell change is read from the interface and sent as text by document(); the agent's reply comes
 * back as CellChanged.
 */
#include "src/databases/database_tables.hpp"

#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"

namespace remote::database_tables {

namespace {

namespace base = platform::base;

constexpr auto kReference = json::fields<ColumnReference>("ColumnReference", json::agent,  //
                                                          json::required("schema", &ColumnReference::schema),
                                                          json::required("table", &ColumnReference::table),
                                                          json::required("column", &ColumnReference::column));

using C = TableColumn;
// "default" is a C++ keyword, hence the member default_; the JSON key keeps the plain name.
constexpr auto kColumn = json::fields<C>(
    "TableColumn", json::agent,  //
    json::required("name", &C::name), json::required("type", &C::type), json::required("is_nullable", &C::is_nullable),
    json::optional("default", &C::default_), json::optional("primary_key_position", &C::primary_key_position),
    json::optional("references", &C::references));

constexpr auto kIndex =
    json::fields<TableIndex>("TableIndex", json::agent,  //
                             json::required("name", &TableIndex::name), json::required("kind", &TableIndex::kind),
                             json::required("columns", &TableIndex::columns));

constexpr auto kRedis = json::fields<RedisKeyDetails>("RedisKeyDetails", json::agent,  //
                                                      json::required("type", &RedisKeyDetails::type),
                                                      json::optional("ttl_seconds", &RedisKeyDetails::ttl_seconds),
                                                      json::optional("length", &RedisKeyDetails::length));

// columns and indexes must be present even when they have no entries, while a missing redis reads
// as none.
constexpr auto kStructure = json::fields<TableStructure>(
    "TableStructure", json::agent,  //
    json::required("kind", &TableStructure::kind), json::required("columns", &TableStructure::columns),
    json::required("indexes", &TableStructure::indexes), json::optional("redis", &TableStructure::redis));

constexpr auto kDdl = json::fields<TableDdl>("TableDdl", json::agent, json::required("text", &TableDdl::text));

// affected_rows is required, so a reply that doesn't give the count is refused rather than taken
// as the member's default of 0.
constexpr auto kChanged =
    json::fields<CellChanged>("CellChanged", json::agent, json::required("affected_rows", &CellChanged::affected_rows));

// This is also the key order of the document. schema is required though it may be empty: "" is
// accepted, a missing one isn't. A missing value reads as none, which stands for a database NULL,
// so leaving it out differs from sending "".
constexpr auto kChange =
    json::fields<CellChange>("CellChange", json::interface_arguments,  //
                             json::required("schema", &CellChange::schema), json::required("table", &CellChange::table),
                             json::required("column", &CellChange::column), json::required("key", &CellChange::key),
                             json::optional("value", &CellChange::value));

}  // namespace

// {"id":"7","region":null} gives two columns, the second without a value. {} gives an empty key
// and no error.
json::Read<RowKey> read_json(const json::Node& n, json::As<RowKey>) {
  if (!n.is_object()) return base::unexpected(json::invalid_type(n, "a map"));
  RowKey out;
  for (const auto& member : n.members()) {
    // Takes text or null. A number such as 7 fails, and the first bad member refuses the whole
    // key, so a partly filled one is never returned.
    auto value = json::read<std::optional<std::string>>(member.value);
    if (!value) return base::unexpected(std::move(value).error());
    // Assigning through [] lets a later member replace an earlier one of the same name: "id":"1"
    // and then "id":"2" leaves "2". emplace would keep the first.
    out.columns[member.key] = std::move(*value);
  }
  return out;
}

json::Record to_json(const RowKey& key) {
  json::Record out = json::Record::object();
  // A column without a value is written as null, not left out, so its name still reaches the agent
  // as part of the key. The map yields the names in byte order, so a key is written the same way
  // whatever order it was given in.
  for (const auto& [name, value] : key.columns) out[name] = json::or_null(value);
  return out;
}

// The key is nested as an object of its own, in the form RowKey's to_json gives it.
std::string CellChange::document() const { return json::dump(json::write_record(*this, kChange)); }

json::Read<CellChange> read_json(const json::Node& n, json::As<CellChange>) { return json::read_record(n, kChange); }

json::Read<ColumnReference> read_json(const json::Node& n, json::As<ColumnReference>) {
  return json::read_record(n, kReference);
}
json::Read<TableColumn> read_json(const json::Node& n, json::As<TableColumn>) { return json::read_record(n, kColumn); }
json::Read<TableIndex> read_json(const json::Node& n, json::As<TableIndex>) { return json::read_record(n, kIndex); }
json::Read<RedisKeyDetails> read_json(const json::Node& n, json::As<RedisKeyDetails>) {
  return json::read_record(n, kRedis);
}
json::Read<TableStructure> read_json(const json::Node& n, json::As<TableStructure>) {
  return json::read_record(n, kStructure);
}
json::Read<TableDdl> read_json(const json::Node& n, json::As<TableDdl>) { return json::read_record(n, kDdl); }
json::Read<CellChanged> read_json(const json::Node& n, json::As<CellChanged>) { return json::read_record(n, kChanged); }

json::Record to_json(const ColumnReference& r) { return json::write_record(r, kReference); }
json::Record to_json(const TableColumn& c) { return json::write_record(c, kColumn); }
json::Record to_json(const TableIndex& i) { return json::write_record(i, kIndex); }
json::Record to_json(const RedisKeyDetails& r) { return json::write_record(r, kRedis); }
json::Record to_json(const TableStructure& s) { return json::write_record(s, kStructure); }
json::Record to_json(const TableDdl& d) { return json::write_record(d, kDdl); }
json::Record to_json(const CellChanged& c) { return json::write_record(c, kChanged); }

}  // namespace remote::database_tables
