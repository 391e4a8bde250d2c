#pragma once
// The thin handlers of the local editors' commands: the editor access report, the companion command's sign-in, and
// opening a workstation folder in an editor. Each copies the selected organization and lets it go before any run.

#include <optional>
#include <string>

#include "src/desktop/editors.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

boost::asio::awaitable<Answer> editor_access(Call call, bool sync);
boost::asio::awaitable<Answer> editor_setup(Call call);
boost::asio::awaitable<Answer> open_in_editor(Call call, std::string workstation, std::optional<editors::Editor> editor,
                                              std::optional<std::string> path);

}  // namespace lib
