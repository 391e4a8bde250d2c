/*
 * Coroutine handlers that carry a command's typed arguments to the matching function in dc and
 * turn its result into an Outcome. Each one builds a Reach and a window label from its Call, moves
 * the arguments on, awaits the command and passes what comes back through answer. The handlers
 * keep nothing between calls and look into none of the arguments; the state they touch is the
 * application's, reached through the Call. A failure travels as a JSON value on the unexpected
 * side, a success as JSON text that is already written.
 */
#include "src/shell/database_commands.hpp"

#include "platform/json/fields.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib::database_handlers {

namespace {

namespace dc = remote::database_commands;

// Joins the agent context with the state's call_cancels. Both come out of the Call, so that Call
// has to outlive the command that uses the result.
dc::Reach reach(const Call& call) { return {agent_context(call.app, call.state()), call.state().call_cancels}; }

// Returns a copy: the command gets a string of its own and call.request keeps its label.
std::string label(const Call& call) { return call.request.window_label; }

// Written straight from the result (a page of rows can be megabytes), in a Value's key order, as always.
template <class T>
Outcome answer(const remote::databases::Outcome<T>& outcome) {
  // A failed outcome leaves here, so the dereference below runs only when there is a value.
  if (!outcome) return base::unexpected(json::Value(remote::host_reply::to_json(outcome.error())));
  json::Written out;
  // The writer fills out.text directly, so out is declared before it. The byte order is what makes
  // the keys come out as a Value would list them; another order would change the text the
  // interface receives.
  json::Writer w(out.text, json::Order::bytes);
  json::write_value_to(w, *outcome);
  return out;
}

}  // namespace

// Each handler keeps `call` (and with it the application's state) alive until its command has answered.

boost::asio::awaitable<Outcome> database_list(Call call, ids::WorkstationId ws, Directory directory, CallId call_id) {
  // The await and answer form one full expression, so the temporaries from reach and label live in
  // the coroutine frame until the command has finished. The other handlers here rely on the same
  // rule.
  co_return answer(
      co_await dc::list(reach(call), label(call), std::move(ws), std::move(directory), std::move(call_id)));
}

// The url goes on exactly as received; this handler neither parses nor rewrites it.
boost::asio::awaitable<Outcome> database_sign_in(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                 std::string url) {
  co_return answer(co_await dc::sign_in(reach(call), label(call), std::move(ws), std::move(database), std::move(url)));
}

// Workstation and database alone pick what to sign out of, so no url is needed here.
boost::asio::awaitable<Outcome> database_sign_out(Call call, ids::WorkstationId ws, ids::DatabaseId database) {
  co_return answer(co_await dc::sign_out(reach(call), label(call), std::move(ws), std::move(database)));
}

// name and pattern have the same optional type and stand side by side. Swapping them in the call
// below would still compile, so keep their order in step with dc::catalog.
boost::asio::awaitable<Outcome> database_catalog(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                                 Name pattern, Directory directory, CallId call_id) {
  co_return answer(co_await dc::catalog(reach(call), label(call), std::move(ws), std::move(database), std::move(name),
                                        std::move(pattern), std::move(directory), std::move(call_id)));
}

boost::asio::awaitable<Outcome> database_structure(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                   Name name, Name schema, ids::DatabaseObjectName table,
                                                   Directory directory, CallId call_id) {
  // The braces fill TableAt by position. name and schema share a type, so only their order tells
  // them apart. Either may be an empty optional and is passed on that way, while table must be
  // present.
  dc::TableAt at{std::move(name), std::move(schema), std::move(table)};
  co_return answer(co_await dc::structure(reach(call), label(call), std::move(ws), std::move(database), std::move(at),
                                          std::move(directory), std::move(call_id)));
}

// Takes the same arguments as database_structure and locates the table the same way; the two
// differ in the command they await.
boost::asio::awaitable<Outcome> database_ddl(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                             Name schema, ids::DatabaseObjectName table, Directory directory,
                                             CallId call_id) {
  dc::TableAt at{std::move(name), std::move(schema), std::move(table)};
  co_return answer(co_await dc::ddl(reach(call), label(call), std::move(ws), std::move(database), std::move(at),
                                    std::move(directory), std::move(call_id)));
}

// No TableAt is built here, because change names its own schema and table. Only the optional name
// still travels beside it.
boost::asio::awaitable<Outcome> database_update_cell(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                     Name name, remote::database_tables::CellChange change,
                                                     Directory directory) {
  co_return answer(co_await dc::update_cell(reach(call), label(call), std::move(ws), std::move(database),
                                            std::move(name), std::move(change), std::move(directory)));
}

// The page is described by where it starts and how it is ordered and filtered. How many rows it
// holds isn't set here.
boost::asio::awaitable<Outcome> database_rows(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                              Name schema, ids::DatabaseObjectName table, std::uint32_t offset,
                                              Name sort, bool descending,
                                              std::optional<remote::databases::RowFilter> filter, Directory directory,
                                              CallId call_id) {
  dc::TableAt at{std::move(name), std::move(schema), std::move(table)};
  // Filled by position, like TableAt. A call with offset 200, sort "id", descending true and no
  // filter gives {200, "id", true, empty}. From here on sort and filter are moved-from, so read
  // them through page.
  dc::RowsPage page{offset, std::move(sort), descending, std::move(filter)};
  co_return answer(co_await dc::rows(reach(call), label(call), std::move(ws), std::move(database), std::move(at),
                                     std::move(page), std::move(directory), std::move(call_id)));
}

// The statement is passed as one string, neither split nor changed. Its result may be large, which
// is why answer writes it as text instead of building a Value first.
boost::asio::awaitable<Outcome> database_query(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                               std::string statement, Directory directory, CallId call_id) {
  co_return answer(co_await dc::query(reach(call), label(call), std::move(ws), std::move(database), std::move(name),
                                      std::move(statement), std::move(directory), std::move(call_id)));
}

boost::asio::awaitable<Outcome> database_saved_queries(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                       CallId call_id) {
  co_return answer(
      co_await dc::saved_queries(reach(call), label(call), std::move(ws), std::move(database), std::move(call_id)));
}

// The query may arrive without an id, as its Wire schema allows; that case is left for
// dc::save_query to settle.
boost::asio::awaitable<Outcome> database_save_query(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                    remote::database_queries::QueryToSave query) {
  co_return answer(
      co_await dc::save_query(reach(call), label(call), std::move(ws), std::move(database), std::move(query)));
}

// The query is picked by its SavedQueryId, not by its name, and the distinct type keeps it from
// being mixed up with the database's id.
boost::asio::awaitable<Outcome> database_remove_query(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                      ids::SavedQueryId query) {
  co_return answer(
      co_await dc::remove_query(reach(call), label(call), std::move(ws), std::move(database), std::move(query)));
}

// From here on the handlers are keyed by a discussion instead of a database, but they use the same
// reach, label and answer.
boost::asio::awaitable<Outcome> session_processes(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                  CallId call_id) {
  co_return answer(
      co_await dc::processes(reach(call), label(call), std::move(ws), std::move(discussion), std::move(call_id)));
}

boost::asio::awaitable<Outcome> session_process_read(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                     ids::ProcessId process, CallId call_id) {
  co_return answer(co_await dc::process_read(reach(call), label(call), std::move(ws), std::move(discussion),
                                             std::move(process), std::move(call_id)));
}

// One handler covers both actions, so a further action needs a new spelling in the Wire schema and
// not another command. action is passed by plain copy, since moving an enum gains nothing.
boost::asio::awaitable<Outcome> session_process_change(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                       ids::ProcessId process,
                                                       remote::session_processes::ProcessAction action) {
  co_return answer(co_await dc::process_change(reach(call), label(call), std::move(ws), std::move(discussion),
                                               std::move(process), action));
}

}  // namespace lib::database_handlers
