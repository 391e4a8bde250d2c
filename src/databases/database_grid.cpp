/*
 * Maps the row filter and the result grid to and from JSON through two constant field tables. A
 * grid is read, scanned and written with the same table, so a changed field is changed once and
 * the ways in and out can't drift apart.
 */
#include "src/databases/database_grid.hpp"

#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"

namespace remote::databases {

namespace {

// The order here is the key order of the document sent to the agent.
constexpr auto kFilter =
    json::fields<RowFilter>("RowFilter", json::interface_arguments,  //
                            json::required("column", &RowFilter::column), json::required("operator", &RowFilter::op),
                            json::optional("value", &RowFilter::value));

using G = DatabaseGrid;
// A reply without one of the required keys is refused; a missing optional one reads as none and is
// written back as null.
constexpr auto kGrid = json::fields<G>(
    "DatabaseGrid", json::agent,  //
    json::required("columns", &G::columns), json::required("rows", &G::rows),
    json::required("has_more_rows", &G::has_more_rows), json::required("has_cut_cells", &G::has_cut_cells),
    json::optional("affected_rows", &G::affected_rows), json::optional("command", &G::command),
    json::optional("total_rows", &G::total_rows), json::optional("history_error", &G::history_error));

}  // namespace

std::string RowFilter::document() const { return json::dump(json::write_record(*this, kFilter)); }

json::Read<RowFilter> read_json(const json::Node& n, json::As<RowFilter>) { return json::read_record(n, kFilter); }

json::Read<DatabaseGrid> read_json(const json::Node& n, json::As<DatabaseGrid>) { return json::read_record(n, kGrid); }

std::optional<DatabaseGrid> scan_json(json::Scanner& s, json::As<DatabaseGrid>) {
  return json::scan_record(s, kGrid);
}

json::Record to_json(const DatabaseGrid& g) { return json::write_record(g, kGrid); }
void write_json(json::Writer& w, const DatabaseGrid& g) { json::write_record_to(w, g, kGrid); }

}  // namespace remote::databases
