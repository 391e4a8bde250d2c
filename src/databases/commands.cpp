/*
 * Builds the agent line for a database or session-process command and returns the task that will
 * send it and read the reply. The commands are plain functions, not coroutines: their checks and
 * the building of the line happen as soon as one is called, while a connection is touched only
 * once the returned task is awaited. A failed check comes back through refused, so the caller gets
 * the same task type either way. Database lines go to databases::run, which also passes on a
 * refusal found while the line was built; process lines go through in_background or interactive.
 */
#include "src/databases/commands.hpp"

#include <utility>

#include "platform/base/text.hpp"

namespace remote::database_commands {

namespace {

namespace base = platform::base;
using databases::FlagPair;
using databases::HostFailure;
using databases::invocation;
using databases::run;
using databases::with_directory;

// An absent name stays absent, which makes invocation leave the flag out instead of sending an
// empty value. The text is copied, so the pair doesn't depend on how long the name lives.
std::optional<std::string> text_of(const Name& name) {
  if (!name) return std::nullopt;
  return std::string(name->text());
}

// The table is always sent, while the database name and the schema drop out when absent. With no
// name, schema "public" and table "users", the line carries the schema pair and then the table
// pair.
std::vector<FlagPair> table_pairs(const TableAt& at) {
  return {{"name", text_of(at.name)}, {"schema", text_of(at.schema)}, {"table", std::string(at.table.text())}};
}

// Wraps a failed check as a task, since the commands are not coroutines and can't co_return it
// themselves. The failure is taken by value because the body runs only when awaited, after the
// caller's local is gone.
template <class T>
boost::asio::awaitable<databases::Outcome<T>> refused(HostFailure failure) {
  co_return base::unexpected(std::move(failure));
}

}  // namespace

// The one database command whose line carries no database id. The call identifier is handed on, so
// a running listing can be cancelled.
Task<databases::DatabaseList> list(Reach reach, std::string label, ids::WorkstationId ws, Directory directory,
                                   Call call) {
  // The window rule comes first, so a window that may not ask gets "forbidden" even when its other
  // arguments are bad too.
  if (auto f = databases::require_workbench(label)) return refused<databases::DatabaseList>(std::move(*f));
  auto line = with_directory(invocation("list", std::nullopt, {}, std::nullopt), directory);
  // The arguments are moved into the coroutine, which outlives this function; a reference to a
  // parameter here would dangle by the time the task runs.
  return run<databases::DatabaseList>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// The connection URL travels as the input document, so it does not appear among the words of the
// command line. No call identifier is passed, so a sign-in can't be cancelled by one.
Task<databases::WorkstationDatabase> sign_in(Reach reach, std::string label, ids::WorkstationId ws,
                                             ids::DatabaseId database, std::string url) {
  using R = databases::WorkstationDatabase;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  // The check only looks at the URL: what is sent below is the text as entered, with any
  // surrounding white space.
  if (auto f = databases::text_input(url, "connection URL")) return refused<R>(std::move(*f));
  auto line = invocation("sign-in", database, {}, host_call::stdin_json(url));
  return run<R>(std::move(line), std::nullopt, std::move(ws), std::move(reach));
}

// The database id says it all: there is no input document, and relay sends an empty input in its
// place.
Task<databases::SignedOut> sign_out(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database) {
  if (auto f = databases::require_workbench(label)) return refused<databases::SignedOut>(std::move(*f));
  auto line = invocation("sign-out", database, {}, std::nullopt);
  return run<databases::SignedOut>(std::move(line), std::nullopt, std::move(ws), std::move(reach));
}

// Name and pattern are both optional; with neither, the line holds the database id and, when
// given, the directory.
Task<databases::DatabaseCatalog> catalog(Reach reach, std::string label, ids::WorkstationId ws,
                                         ids::DatabaseId database, Name name, Name pattern, Directory directory,
                                         Call call) {
  if (auto f = databases::require_workbench(label)) return refused<databases::DatabaseCatalog>(std::move(*f));
  // The directory wraps the finished line, so it follows the flag pairs. If a name or pattern
  // begins with "-", the refusal passes through here untouched and run reports it without
  // connecting.
  auto line = with_directory(
      invocation("catalog", database, {{"name", text_of(name)}, {"pattern", text_of(pattern)}}, std::nullopt),
      directory);
  return run<databases::DatabaseCatalog>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// Addresses the table by flags alone, with no input document. A schema or table name that begins
// with "-" therefore ends in a refusal from invocation.
Task<database_tables::TableStructure> structure(Reach reach, std::string label, ids::WorkstationId ws,
                                                ids::DatabaseId database, TableAt at, Directory directory, Call call) {
  using R = database_tables::TableStructure;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = with_directory(invocation("structure", database, table_pairs(at), std::nullopt), directory);
  return run<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// Takes the same address flags as structure; the subcommand and the reply type are what differ.
Task<database_tables::TableDdl> ddl(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                    TableAt at, Directory directory, Call call) {
  using R = database_tables::TableDdl;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = with_directory(invocation("ddl", database, table_pairs(at), std::nullopt), directory);
  return run<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// The database name is the one flag pair here; the change itself travels as the input document. It
// takes no call identifier, so an update that has started is not cancelled by one.
Task<database_tables::CellChanged> update_cell(Reach reach, std::string label, ids::WorkstationId ws,
                                               ids::DatabaseId database, Name name, database_tables::CellChange change,
                                               Directory directory) {
  using R = database_tables::CellChanged;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  // Built once and kept, so the bytes measured by the size check are the bytes that are sent.
  std::string document = change.document();
  if (auto f = databases::record_input(document)) return refused<R>(std::move(*f));
  auto line =
      with_directory(invocation("update-cell", database, {{"name", text_of(name)}}, std::move(document)), directory);
  return run<R>(std::move(line), std::nullopt, std::move(ws), std::move(reach));
}

// The offset and sort go as flag pairs, the filter as the input document, and the two switches as
// bare words at the end. A page at offset 200 sorted descending with a filter ends in --descending
// --filtered, after the directory if there is one.
Task<databases::DatabaseGrid> rows(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                   TableAt at, RowsPage page, Directory directory, Call call) {
  using R = databases::DatabaseGrid;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  std::optional<std::string> document;
  // Without a filter the document stays absent, which later also keeps --filtered off the line.
  if (page.filter) {
    document = page.filter->document();
    if (auto f = databases::record_input(*document)) return refused<R>(std::move(*f));
  }
  auto pairs = table_pairs(at);
  // Sent even when it is 0. It is unsigned, so its text can't begin with "-" and be refused as an
  // option.
  pairs.push_back({"offset", std::to_string(page.offset)});
  pairs.push_back({"sort", text_of(page.sort)});
  // Noted before the document is moved into the line, so the later test doesn't read a moved-from
  // value.
  const bool filtered = document.has_value();
  auto line = with_directory(invocation("rows", database, pairs, std::move(document)), directory);
  // Bare words after the directory.
  if (line && page.descending) line->args.emplace_back("--descending");
  // The line may hold a refusal instead of an invocation, so it is tested before its words are
  // touched; run then returns that refusal.
  if (line && filtered) line->args.emplace_back("--filtered");
  return run<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// The statement travels as the input document, so the rule against values beginning with "-"
// doesn't apply to it: a query that opens with a "--" comment is accepted. The database name,
// being a flag value, is still held to that rule.
Task<databases::DatabaseGrid> query(Reach reach, std::string label, ids::WorkstationId ws, ids::DatabaseId database,
                                    Name name, std::string statement, Directory directory, Call call) {
  using R = databases::DatabaseGrid;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  if (auto f = databases::text_input(statement, "query")) return refused<R>(std::move(*f));
  auto line = with_directory(invocation("query", database, {{"name", text_of(name)}}, host_call::stdin_json(statement)),
                             directory);
  return run<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// Reads under the database id alone, and can be cancelled by its call identifier.
Task<database_queries::DatabaseQueries> saved_queries(Reach reach, std::string label, ids::WorkstationId ws,
                                                      ids::DatabaseId database, Call call) {
  using R = database_queries::DatabaseQueries;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = invocation("saved-queries", database, {}, std::nullopt);
  return run<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// Name and statement go together in one document, so there are two input checks: the name must not
// be blank, and the document must fit the limit.
Task<database_queries::SavedQuery> save_query(Reach reach, std::string label, ids::WorkstationId ws,
                                              ids::DatabaseId database, database_queries::QueryToSave query) {
  using R = database_queries::SavedQuery;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  // Trimming serves the test alone; the query keeps its name as given.
  if (platform::base::trim(query.name).empty())
    return refused<R>(HostFailure::invalid(std::string(database_queries::kNameTheQuery)));
  std::string document = query.document();
  if (auto f = databases::record_input(document)) return refused<R>(std::move(*f));
  auto line = invocation("save-query", database, {}, std::move(document));
  return run<R>(std::move(line), std::nullopt, std::move(ws), std::move(reach));
}

// The saved query's id is a flag value, so an id beginning with "-" is refused before any
// connection.
Task<database_queries::QueryRemoved> remove_query(Reach reach, std::string label, ids::WorkstationId ws,
                                                  ids::DatabaseId database, ids::SavedQueryId query) {
  using R = database_queries::QueryRemoved;
  if (auto f = databases::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = invocation("remove-query", database, {{"query", std::string(query.text())}}, std::nullopt);
  return run<R>(std::move(line), std::nullopt, std::move(ws), std::move(reach));
}

// ---- session processes ---------------------------------------------------------------------------------------------

namespace {

// The process counterpart of databases::run: the same cancellable relay, but the reply is read by
// session_processes::outcome. It takes a finished invocation, so there is no earlier refusal to
// pass on.
template <class T>
boost::asio::awaitable<databases::Outcome<T>> in_background(host_call::HostInvocation line, Call call,
                                                            ids::WorkstationId ws, Reach reach) {
  auto output = co_await databases::relay(std::move(line), std::move(call), std::move(ws), std::move(reach));
  if (!output) co_return base::unexpected(std::move(output).error());
  co_return session_processes::outcome<T>(*output);
}

// Dials through ensure_connection instead of relay, so no cancel guard is set up and the registry
// in reach is not used.
boost::asio::awaitable<databases::Outcome<session_processes::SessionProcess>> interactive(
    host_call::HostInvocation line, ids::WorkstationId ws, Reach reach) {
  auto calls = co_await connection::dial::ensure_connection(reach.at.emit, reach.at.account, reach.at.connections, ws);
  if (!calls) co_return base::unexpected(HostFailure::connection(std::move(calls).error().message));
  // The input is always empty; a line that needs an input document can't be sent this way.
  auto output = co_await calls->relayed(line.command_line(), std::string());
  // Only a call that couldn't be carried out fails here. Whatever the agent printed and its exit
  // status are left to outcome.
  if (!output) co_return base::unexpected(HostFailure::connection(std::move(output).error()));
  co_return session_processes::outcome<session_processes::SessionProcess>(*output);
}

}  // namespace

// No process id is given, so the line asks about the discussion as a whole.
Task<std::vector<session_processes::SessionProcess>> processes(Reach reach, std::string label, ids::WorkstationId ws,
                                                               ids::DiscussionId discussion, Call call) {
  using R = std::vector<session_processes::SessionProcess>;
  if (auto f = session_processes::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = session_processes::invocation("list", discussion, std::nullopt);
  return in_background<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// Names both the discussion and the process, and stays cancellable because it runs through
// in_background.
Task<session_processes::SessionProcess> process_read(Reach reach, std::string label, ids::WorkstationId ws,
                                                     ids::DiscussionId discussion, ids::ProcessId process, Call call) {
  using R = session_processes::SessionProcess;
  if (auto f = session_processes::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = session_processes::invocation("read", discussion, process);
  return in_background<R>(std::move(line), std::move(call), std::move(ws), std::move(reach));
}

// The action's word becomes the subcommand, so one function covers each process action. There is
// no call parameter because interactive has no way to cancel.
Task<session_processes::SessionProcess> process_change(Reach reach, std::string label, ids::WorkstationId ws,
                                                       ids::DiscussionId discussion, ids::ProcessId process,
                                                       session_processes::ProcessAction action) {
  using R = session_processes::SessionProcess;
  if (auto f = session_processes::require_workbench(label)) return refused<R>(std::move(*f));
  auto line = session_processes::invocation(host_vocabulary::word(action), discussion, process);
  return interactive(std::move(line), std::move(ws), std::move(reach));
}

}  // namespace remote::database_commands
