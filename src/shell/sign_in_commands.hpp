#pragma once
// The browser sign-in's commands and the steps that need the whole application state: the finish and the
// replacement of the account's credential after a successful exchange.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/base/result.hpp"
#include "src/account/auth/browser_sign_in.hpp"
#include "src/shell/dispatch.hpp"

namespace auth {

// Waits for the browser and completes the sign-in; the browser gets its page before this ends.
boost::asio::awaitable<platform::base::Result<void, std::string>> finish_sign_in(
    lib::AppState& app, browser_sign_in::SharedPending pending);
// Runs the exchange and, on success, replaces the credential under the account lock.
boost::asio::awaitable<platform::base::Result<browser_sign_in::SignedInUser, std::string>> exchange_and_replace(
    lib::AppState& app, browser_sign_in::SharedPending pending, std::string code);

}  // namespace auth

namespace lib {

// Each runs only in the main window (the table's rule).
boost::asio::awaitable<Answer> sign_in_start(Call call, std::optional<std::string> organization);
boost::asio::awaitable<Answer> sign_in_finish(Call call);
boost::asio::awaitable<Answer> sign_in_cancel(Call call);

inline constexpr std::string_view kStartAgain = "Start the sign-in again.";
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled.";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out. Try again.";
inline constexpr std::string_view kCancelledInBrowser = "You cancelled the sign-in in the browser.";

}  // namespace lib
