/*
 * Declares coroutines that take a Call and typed arguments and give back an Outcome, and
 * specialises Wire for four argument types with the zod schema text the interface uses. The
 * schemas are strings written by hand, so the compiler can't notice when one drifts from its C++
 * type: change both together. Name, Directory and CallId are optionals, and a handler sees a value
 * that wasn't given as an empty one.
 */
#pragma once
// The thin handlers of the database and session-process commands, and the interface's spelling of their record
// arguments.

#include <optional>
#include <string>

#include "src/databases/commands.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// An explicit specialisation has to be declared before the first use that would instantiate Wire
// for its type, so code that registers these commands needs this header first.
template <>
struct Wire<remote::databases::RowFilter> {
  // value may be a string, null or absent, because is_null and is_not_null have nothing to compare
  // with. { column: 'age', operator: 'is_null' } passes, while an operator of 'between' is
  // refused. The two literals join into one string with nothing between them.
  static constexpr std::string_view zod =
      "z.object({ column: z.string(), operator: z.enum(['equals', 'not_equals', 'contains', 'starts_with', "
      "'greater', 'less', 'is_null', 'is_not_null']), value: z.string().nullable().optional() })";
};
template <>
struct Wire<remote::database_tables::CellChange> {
  // key is an open map from strings to a string or null, so a key of several columns fits: { a:
  // '1', b: null }. Values are text here too: a new value of 5 has to be sent as '5', since a
  // number fails the schema.
  static constexpr std::string_view zod =
      "z.object({ schema: z.string(), table: z.string(), column: z.string(), key: z.record(z.string().nullable()), "
      "value: z.string().nullable().optional() })";
};
template <>
struct Wire<remote::database_queries::QueryToSave> {
  // id may be absent or null. name and text are required, yet an empty string satisfies the
  // schema.
  static constexpr std::string_view zod =
      "z.object({ id: z.string().nullable().optional(), name: z.string(), text: z.string() })";
};
template <>
struct Wire<remote::session_processes::ProcessAction> {
  // The match is exact and case-sensitive: 'stop' passes and 'Stop' doesn't.
  static constexpr std::string_view zod = "z.enum(['stop', 'restart'])";
};

namespace database_handlers {

namespace ids = remote::ids;
using Name = std::optional<ids::DatabaseObjectName>;
using Directory = std::optional<ids::CheckoutDirectory>;
using CallId = std::optional<ids::CallId>;

// Arguments are taken by value on purpose: a coroutine copies them into its frame, where a
// reference could dangle once the caller has returned. Keep this for new handlers.
boost::asio::awaitable<Outcome> database_list(Call call, ids::WorkstationId ws, Directory directory, CallId call_id);
boost::asio::awaitable<Outcome> database_sign_in(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                 std::string url);
boost::asio::awaitable<Outcome> database_sign_out(Call call, ids::WorkstationId ws, ids::DatabaseId database);
boost::asio::awaitable<Outcome> database_catalog(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                                 Name pattern, Directory directory, CallId call_id);
// table is required while name and schema may be left out; database_ddl and database_rows follow
// the same pattern.
boost::asio::awaitable<Outcome> database_structure(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                   Name name, Name schema, ids::DatabaseObjectName table,
                                                   Directory directory, CallId call_id);
boost::asio::awaitable<Outcome> database_ddl(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                             Name schema, ids::DatabaseObjectName table, Directory directory,
                                             CallId call_id);
// Takes no CallId, unlike the handlers that read tables or run a statement.
boost::asio::awaitable<Outcome> database_update_cell(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                     Name name, remote::database_tables::CellChange change,
                                                     Directory directory);
// offset is unsigned, so a negative start can't be expressed; 0 is the beginning. descending is a
// plain bool and is passed on even when sort is empty.
boost::asio::awaitable<Outcome> database_rows(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                              Name schema, ids::DatabaseObjectName table, std::uint32_t offset,
                                              Name sort, bool descending,
                                              std::optional<remote::databases::RowFilter> filter, Directory directory,
                                              CallId call_id);
boost::asio::awaitable<Outcome> database_query(Call call, ids::WorkstationId ws, ids::DatabaseId database, Name name,
                                               std::string statement, Directory directory, CallId call_id);
boost::asio::awaitable<Outcome> database_saved_queries(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                       CallId call_id);
boost::asio::awaitable<Outcome> database_save_query(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                    remote::database_queries::QueryToSave query);
boost::asio::awaitable<Outcome> database_remove_query(Call call, ids::WorkstationId ws, ids::DatabaseId database,
                                                      ids::SavedQueryId query);

// The process handlers take a discussion where those above take a database.
boost::asio::awaitable<Outcome> session_processes(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                  CallId call_id);
boost::asio::awaitable<Outcome> session_process_read(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                     ids::ProcessId process, CallId call_id);
boost::asio::awaitable<Outcome> session_process_change(Call call, ids::WorkstationId ws, ids::DiscussionId discussion,
                                                       ids::ProcessId process,
                                                       remote::session_processes::ProcessAction action);

}  // namespace database_handlers

}  // namespace lib
