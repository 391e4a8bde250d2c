#pragma once
// What a table is made of (its structure and its definition text) as the agent reports it, and the change of one
// cell that the agent makes: the change written as its input document, the count of changed rows read back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::database_tables {

namespace json = platform::json;

struct ColumnReference {
  std::string schema;
  std::string table;
  std::string column;
};

struct TableColumn {
  std::string name;
  std::string type;
  bool is_nullable = false;
  std::optional<std::string> default_;
  std::optional<std::uint32_t> primary_key_position;
  std::optional<ColumnReference> references;
};

struct TableIndex {
  std::string name;
  std::string kind;
  std::vector<std::string> columns;
};

struct RedisKeyDetails {
  std::string type;
  std::optional<std::int64_t> ttl_seconds;
  std::optional<std::int64_t> length;
};

struct TableStructure {
  std::string kind;
  std::vector<TableColumn> columns;
  std::vector<TableIndex> indexes;
  std::optional<RedisKeyDetails> redis;
};

struct TableDdl {
  std::string text;
};

// The row a cell change names: its key columns (any text) with their values (text or null), kept in byte order of
// the names. Read from an object; a repeated name counts once with its last value, as the interface's arguments do.
struct RowKey {
  std::map<std::string, std::optional<std::string>> columns;
};
json::Read<RowKey> read_json(const json::Node& n, json::As<RowKey>);
json::Record to_json(const RowKey& key);

// The interface's cell change.
struct CellChange {
  std::string schema;  // any text, the empty one too
  ids::DatabaseObjectName table;
  ids::DatabaseObjectName column;
  RowKey key;
  std::optional<std::string> value;  // none: a database NULL

  // {"schema","table","column","key","value"} compact, every other character than `"`, `\` and controls literal.
  std::string document() const;
};
json::Read<CellChange> read_json(const json::Node& n, json::As<CellChange>);

struct CellChanged {
  std::int64_t affected_rows = 0;
};

json::Read<ColumnReference> read_json(const json::Node& n, json::As<ColumnReference>);
json::Read<TableColumn> read_json(const json::Node& n, json::As<TableColumn>);
json::Read<TableIndex> read_json(const json::Node& n, json::As<TableIndex>);
json::Read<RedisKeyDetails> read_json(const json::Node& n, json::As<RedisKeyDetails>);
json::Read<TableStructure> read_json(const json::Node& n, json::As<TableStructure>);
json::Read<TableDdl> read_json(const json::Node& n, json::As<TableDdl>);
json::Read<CellChanged> read_json(const json::Node& n, json::As<CellChanged>);

json::Record to_json(const ColumnReference& r);
json::Record to_json(const TableColumn& c);
json::Record to_json(const TableIndex& i);
json::Record to_json(const RedisKeyDetails& r);
json::Record to_json(const TableStructure& s);
json::Record to_json(const TableDdl& d);
json::Record to_json(const CellChanged& c);

}  // namespace remote::database_tables
