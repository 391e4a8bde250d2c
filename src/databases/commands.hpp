/*
 * Declares commands that answer with a task holding either a reply record or a HostFailure, so an
 * expected failure arrives as a value to be tested. Arguments are taken by value because the work
 * goes on after the command has returned. Where a Call parameter is present, the running call can
 * be cancelled by that identifier; signing in or out, updating a cell, saving or removing a query
 * and changing a process have none. An absent Name or Directory means its flag is left off the
 * agent line.
 */
#pragma once
// The database and session-process commands, each from its checked arguments to its reply record or failure, in
// the order every one of them keeps: the window rule, its own input checks (before any connection), the agent
// line, the call, the reading of the reply.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/agent/ids.hpp"
#include "src/databases/database_call.hpp"
#include "src/databases/database_grid.hpp"
#include "src/databases/database_queries.hpp"
#include "src/databases/database_tables.hpp"
#include "src/databases/databases.hpp"
#include "src/databases/session_processes.hpp"

namespace remote::database_commands {

// Nothing is sent until the task is awaited; dropping it unawaited drops the call.
template <class T>
using Task = boost::asio::awaitable<databases::Outcome<T>>;
using databases::Reach;
using Name = std::optional<ids::DatabaseObjectName>;
using Directory = std::optional<ids::CheckoutDirectory>;
using Call = std::optional<ids::CallId>;

// Where a table is: the server's database, the schema, the table.
struct TableAt {
  // Left off the line when absent.
  Name name;
  // Left off the line when absent, independently of the database name.
  Name schema;
  // Required, unlike the other two, and so always on the line.
  ids::DatabaseObjectName table;
};

// A page of rows: where it starts and how it is sorted and narrowed.
struct RowsPage {
  // Always sent, even when it is 0.
  std::uint32_t offset = 0;
  // When absent, no sort flag is sent.
  Name sort;
  // Sent as a bare word when true, whether or not a sort is given.
  bool descending = false;
  // Travels as the input document and is refused when over the size limit; a bare word on the line
  // tells the agent that it is there.
  std::optional<databases::RowFilter> filter;
};

// Needs no database id.
Task<databases::DatabaseList> list(Reach reach, std::string label, ids::WorkstationId ws, Directory directory,
                                   Call call);
// The URL must not be blank; it is sent untrimmed, through the input and not the command line.
Task<databases::WorkstationDatabase> sign_in(Reach reach, std::string label, ids::WorkstationId ws,
                                             ids::DatabaseId database, std::string url);
Task<databases::SignedOut> sign_out(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database);
// Without a pattern, no pattern flag is sent.
Task<databases::DatabaseCatalog> catalog(Reach reach, std::string label, ids::WorkstationId ws,
                                         ids::DatabaseId database, Name name, Name pattern, Directory directory,
                                         Call call);
Task<database_tables::TableStructure> structure(Reach reach, std::string label, ids::WorkstationId ws,
                                                ids::DatabaseId database, TableAt at, Directory directory, Call call);
Task<database_tables::TableDdl> ddl(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                    TableAt at, Directory directory, Call call);
// The change is size-checked as a whole document before any connection.
Task<database_tables::CellChanged> update_cell(Reach reach, std::string label, ids::WorkstationId ws,
                                               ids::DatabaseId database, Name name, database_tables::CellChange change,
                                               Directory directory);
// Combines flags for the table and page with an optional filter document.
Task<databases::DatabaseGrid> rows(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                   TableAt at, RowsPage page, Directory directory, Call call);
// A blank statement is refused; one beginning with "-" is accepted, since it is not a flag value.
Task<databases::DatabaseGrid> query(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                    Name name, std::string statement, Directory directory, Call call);
Task<database_queries::DatabaseQueries> saved_queries(Reach reach, std::string label, ids::WorkstationId ws,
                                                      ids::DatabaseId database, Call call);
// A blank query name is refused before the size is looked at.
Task<database_queries::SavedQuery> save_query(Reach reach, std::string label, ids::WorkstationId ws,
                                              ids::DatabaseId database, database_queries::QueryToSave query);
Task<database_queries::QueryRemoved> remove_query(Reach reach, std::string label, ids::WorkstationId ws,
                                                  ids::DatabaseId database, ids::SavedQueryId query);

// Answers with a plain vector, which may be read again under a new call identifier.
Task<std::vector<session_processes::SessionProcess>> processes(Reach reach, std::string label, ids::WorkstationId ws,
                                                               ids::DiscussionId discussion, Call call);
Task<session_processes::SessionProcess> process_read(Reach reach, std::string label, ids::WorkstationId ws,
                                                     ids::DiscussionId discussion, ids::ProcessId process, Call call);
// On the interactive lane, never cancellable.
Task<session_processes::SessionProcess> process_change(Reach reach, std::string label, ids::WorkstationId ws,
                                                       ids::DiscussionId discussion, ids::ProcessId process,
                                                       session_processes::ProcessAction action);

}  // namespace remote::database_commands
