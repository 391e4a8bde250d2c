/*
 * Forwards the interface's sign-in commands to remote::sign_in and turns the results into answers.
 * Status and sign-out need only a dial context, a start needs that and the shared sign-in
 * registry, and code and cancel work from the registry without a context.
 */
#include "src/shell/agent_sign_in_commands.hpp"

#include <utility>

#include "src/shell/agent_commands.hpp"

namespace lib {

namespace si = remote::sign_in;

namespace {

Answer answer(si::Answer got) {
  if (!got) return base::unexpected(json::Value(std::move(got).error()));
  return std::move(*got);
}
// Overload for operations that yield no value: success becomes a JSON null, a failure its text.
Answer answer(base::Result<void, std::string> done) {
  if (!done) return base::unexpected(json::Value(std::move(done).error()));
  return json::Value();
}

}  // namespace

boost::asio::awaitable<Answer> agent_sign_in_status(Call call, remote::ids::WorkstationId workstation) {
  co_return answer(co_await si::status(agent_context(call.app, call.state()), std::move(workstation)));
}

boost::asio::awaitable<Answer> agent_sign_out(Call call, remote::ids::WorkstationId workstation,
                                              si::SubscriptionTool tool) {
  co_return answer(co_await si::sign_out(agent_context(call.app, call.state()), std::move(workstation), tool));
}

boost::asio::awaitable<Answer> agent_sign_in_start(Call call, remote::ids::WorkstationId workstation,
                                                   si::SubscriptionTool tool) {
  // Stays valid across the await, because `call` lives in this coroutine's frame.
  AppState& state = call.state();
  co_return answer(co_await si::start(agent_context(call.app, state), state.sign_ins, std::move(workstation), tool));
}

boost::asio::awaitable<Answer> agent_sign_in_code(Call call, remote::ids::WorkstationId workstation, std::string code) {
  co_return answer(co_await si::code(call.state().sign_ins, std::move(workstation), std::move(code)));
}

boost::asio::awaitable<Answer> agent_sign_in_cancel(Call call, remote::ids::WorkstationId workstation) {
  // Nothing is read back from the cancel, so the answer is null whatever was running.
  co_await si::cancel(call.state().sign_ins, std::move(workstation));
  co_return json::Value();
}

}  // namespace lib
