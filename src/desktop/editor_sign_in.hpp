#pragma once
// Signing the companion command in: before an editor opens a workstation, and for the `editor_setup` command.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/desktop/editors.hpp"

namespace editor_sign_in {

inline constexpr std::string_view kCouldNotSignIn = "QuarnOS could not sign in. Try again from the app.";

std::vector<std::string> login_args(const std::optional<std::string>& organization);
// Set-up, then `login` when signed out, then set-up again.
boost::asio::awaitable<editors::Result<void>> set_up(std::optional<std::string> organization);
// Through the named program only: status, `login` when signed out, status again, then its set-up.
boost::asio::awaitable<editors::Result<void>> sign_in_configured(editors::fs::path program,
                                                                 std::optional<std::string> organization);
// Through the command the configuration names when it exists, else through the core's copy.
boost::asio::awaitable<editors::Result<void>> ready(std::optional<std::string> organization);

}  // namespace editor_sign_in
