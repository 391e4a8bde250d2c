#pragma once
// A page of a table's rows and the answer of a statement: the result grid, passed through as the agent wrote it;
// and the row filter the interface narrows a page with, sent to the agent as its input document.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::databases {

namespace json = platform::json;

// Passed on uninterpreted: the agent decides what each matches and whether it takes a value.
enum class FilterOperator { equals, not_equals, contains, starts_with, greater, less, is_null, is_not_null };

using host_vocabulary::read_json;
using host_vocabulary::to_json;

struct RowFilter {
  ids::DatabaseObjectName column;
  FilterOperator op;
  std::optional<std::string> value;

  // {"column","operator","value"} compact, value null when none.
  std::string document() const;
};
// The interface's argument: unknown keys ignored.
json::Read<RowFilter> read_json(const json::Node& n, json::As<RowFilter>);

using Cell = std::optional<std::string>;

struct DatabaseGrid {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  // not checked against the columns' count
  bool has_more_rows = false;
  bool has_cut_cells = false;
  std::optional<std::int64_t> affected_rows;
  std::optional<std::string> command;
  std::optional<std::int64_t> total_rows;
  std::optional<std::string> history_error;
};
json::Read<DatabaseGrid> read_json(const json::Node& n, json::As<DatabaseGrid>);
// The same read straight from text (platform/json/scan.hpp): what read_json gives, or none.
std::optional<DatabaseGrid> scan_json(json::Scanner& s, json::As<DatabaseGrid>);
json::Record to_json(const DatabaseGrid& g);
void write_json(json::Writer& w, const DatabaseGrid& g);

}  // namespace remote::databases

namespace remote::host_vocabulary {
template <>
struct WordList<databases::FilterOperator> {
  static constexpr std::array<std::string_view, 8> words = {"equals",  "not_equals", "contains", "starts_with",
                                                            "greater", "less",       "is_null",  "is_not_null"};
};
}  // namespace remote::host_vocabulary
