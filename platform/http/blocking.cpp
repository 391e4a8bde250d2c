/*
 * Runs an asynchronous client call to its end on the calling thread by driving a private
 * `io_context`. `send` starts the call and handles one event at a time until there is an outcome,
 * the deadline passes or `stop` is called. `stop` is final, because its flag is never cleared.
 */
#include "platform/http/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace platform::http {

namespace asio = boost::asio;

base::Result<Client, Error> bounded_client(std::chrono::milliseconds limit, std::string user_agent) {
  Options o;
  o.user_agent = std::move(user_agent);
  o.connect_timeout = limit;
  o.total_timeout = limit;
  o.body_limit = 1024 * 1024;
  return Client::build(std::move(o));
}

struct BlockingSender::Impl {
  asio::io_context context;
};

BlockingSender::BlockingSender(Client client) : client_(std::move(client)), impl_(std::make_unique<Impl>()) {}

BlockingSender::~BlockingSender() = default;

base::Result<Response, Error> BlockingSender::send(Request request, base::Instant deadline) {
  if (stopped_.load()) return base::unexpected(Error{"the sender was stopped"});
  // Shared with the call: a call abandoned at the deadline still finds its slot if it ever resumes.
  auto outcome = std::make_shared<std::optional<base::Result<Response, Error>>>();
  // A context that ran out of work or was stopped runs nothing more until restarted.
  impl_->context.restart();
  asio::co_spawn(impl_->context, client_.send(std::move(request)),
                 [outcome](std::exception_ptr e, base::Result<Response, Error> r) {
                   if (e)
                     *outcome = base::unexpected(Error{"the request failed unexpectedly"});
                   else
                     *outcome = std::move(r);
                 });
  while (!*outcome && !stopped_.load() && base::monotonic_now() < deadline) {
    // Zero means the deadline passed or the context stopped; only the latter needs the break.
    if (impl_->context.run_one_until(deadline) == 0 && impl_->context.stopped()) break;
  }
  // An answer already in wins over a deadline or stop that came meanwhile.
  if (*outcome) return std::move(**outcome);
  impl_->context.stop();
  return base::unexpected(Error{stopped_.load() ? "the sender was stopped" : "the request timed out"});
}

void BlockingSender::stop() noexcept {
  stopped_.store(true);
  impl_->context.stop();
}

}  // namespace platform::http
