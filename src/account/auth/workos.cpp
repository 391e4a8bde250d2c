#include "src/account/auth/workos.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/text.hpp"
#include "src/settings/config.hpp"

namespace auth::workos {

namespace base = platform::base;
namespace http = platform::http;
namespace json = platform::json;
using refresh_error::RefreshError;

std::string url() { return config::setting(kUrlSetting, kDefaultUrl); }

boost::asio::awaitable<base::Result<WorkosTokens, RefreshError>> authenticate(const http::Client& client,
                                                                              std::string refresh_token) {
  json::Value body = json::Value::object();
  body["client_id"] = config::workos_client_id();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = std::move(refresh_token);
  http::Request request;
  request.method = "POST";
  request.url = url() + std::string(kAuthenticatePath);
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(body);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return base::unexpected(RefreshError::from_transport(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    std::string message(kRejectedPrefix);
    message += base::take_chars(answer->body, 200);
    co_return base::unexpected(RefreshError::from_status(static_cast<std::uint16_t>(answer->status), message));
  }
  std::optional<std::string> access_token, new_refresh_token;
  std::optional<json::Value> user;
  auto doc = json::parse_document(answer->body);
  if (!doc)
    co_return base::unexpected(
        RefreshError(RefreshError::Unreadable{refresh_error::decoding_failure(doc.error().message)}));
  auto ok = json::RecordReader("WorkosTokens", json::agent)
                .required("access_token", access_token)
                .required("refresh_token", new_refresh_token)
                .optional("user", user)
                .read(*doc);
  if (!ok)
    co_return base::unexpected(
        RefreshError(RefreshError::Unreadable{refresh_error::decoding_failure(ok.error().message)}));
  co_return WorkosTokens{std::move(*access_token), std::move(*new_refresh_token), std::move(user)};
}

std::optional<json::Value> jwt_claims(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  std::string_view middle = rest.substr(0, rest.find('.'));
  if (middle.find('=') != std::string_view::npos) return std::nullopt;
  auto bytes = base::base64url_decode(middle);
  if (!bytes) return std::nullopt;
  auto value = json::parse_value(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace auth::workos
