/*
 * Gets the companion command signed in and its SSH set-up run, by one of two routes that ready
 * picks. set_up uses the app's copy, whose set-up answer also carries the sign-in state;
 * sign_in_configured uses the given program and asks for the state separately. Both run login at
 * most once and then ask again, and the first failing step ends the route with its error.
 */
#include "src/desktop/editor_sign_in.hpp"

#include <system_error>
#include <utility>

namespace editor_sign_in {

namespace base = platform::base;
using editors::Result;
using editors::fs::path;

// cli_command also puts the organization in the child's environment, so login gets it both ways.
std::vector<std::string> login_args(const std::optional<std::string>& organization) {
  if (!organization) return {"login"};
  return {"login", "--org", *organization};
}

boost::asio::awaitable<Result<void>> set_up(std::optional<std::string> organization) {
  auto first = co_await editors::setup(organization);
  if (!first) co_return base::unexpected(std::move(first).error());
  if (first->signed_in) co_return Result<void>();
  std::vector<std::string> args = login_args(organization);
  auto login = co_await editors::run_cli(std::move(args), organization);
  if (!login) co_return base::unexpected(std::move(login).error());
  auto again = co_await editors::setup(organization);
  if (!again) co_return base::unexpected(std::move(again).error());
  // A login that ended with success isn't enough: the signed_in of the second answer decides.
  if (!again->signed_in) co_return base::unexpected(std::string(kCouldNotSignIn));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> sign_in_configured(path program, std::optional<std::string> organization) {
  auto first = co_await editors::is_signed_in(program, organization);
  if (!first) co_return base::unexpected(std::move(first).error());
  if (!*first) {
    std::vector<std::string> args = login_args(organization);
    auto login = co_await editors::run_cli_at(program, std::move(args), organization);
    if (!login) co_return base::unexpected(std::move(login).error());
    auto again = co_await editors::is_signed_in(program, organization);
    if (!again) co_return base::unexpected(std::move(again).error());
    if (!*again) co_return base::unexpected(std::string(kCouldNotSignIn));
  }
  // The set-up runs even when the program was signed in from the start. Its output isn't read;
  // only its success counts.
  std::vector<std::string> args{"ssh", "setup", "--json"};
  auto set = co_await editors::run_cli_at(program, std::move(args), organization);
  if (!set) co_return base::unexpected(std::move(set).error());
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> ready(std::optional<std::string> organization) {
  auto configured = editors::configured_cli_now();
  std::error_code ec;
  // With ec, exists doesn't throw: a path that can't be checked counts as missing and the app's
  // copy is used.
  if (configured && editors::fs::exists(*configured, ec))
    co_return co_await sign_in_configured(std::move(*configured), std::move(organization));
  co_return co_await set_up(std::move(organization));
}

}  // namespace editor_sign_in
