#pragma once
// The thin handlers of the account's commands: the session commands and the interface's service calls.

#include <cstddef>
#include <string>

#include "src/shell/dispatch.hpp"

namespace lib {

boost::asio::awaitable<Answer> auth_restore(Call call);
boost::asio::awaitable<Answer> sign_out(Call call);
boost::asio::awaitable<Answer> set_organization(Call call, std::optional<std::string> organization);
boost::asio::awaitable<Answer> api_call(Call call, std::string method, std::string path,
                                        std::optional<json::Value> body);
boost::asio::awaitable<Answer> api_upload(Call call);

inline constexpr std::size_t kUploadLimit = 10485760;  // 10 MiB
inline constexpr std::string_view kInvalidList = connection::kInvalidList;
inline constexpr std::string_view kOrganizationRefused = "That organization ID can't be sent to QuarnOS.";

// "The file is {n} MiB. Upload files of at most 10 MiB." for a body of `length` bytes.
std::string upload_too_large(std::size_t length);

}  // namespace lib
